/*
 * Builds the JSON of velkup-batch's report and writes it to its file as units finish.
 * BatchReportJson and WatchReportJson turn the units into one object. TReportFile either replaces
 * the whole file through QSaveFile, or, after Begin, appends each unit over the trailing closing
 * bytes of a file it holds open. TBatchReport picks between these by watch mode and by whether the
 * path is a regular file, and one mutex serializes the ports' threads.
 */
#include "BatchReport.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <algorithm>
#include <cstdio>

#include "UpdateHistory.h"

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace velkup {

namespace {

// One unit in a report: "port", "result" ("reason" when it did not come back), "images",
// "seconds" and what was learned of the unit.
QJsonObject UnitJson(const QString& port, const TUnitRecord& u) {
  QJsonArray images;
  for (const TImageReport& r : u.run.images)
    if (r.chosen) images.append(ImageOutcomeJson(r));
  QJsonObject p;
  p["port"] = port;
  // An empty target is written as JSON null, not as an empty string.
  p["target"] = u.run.target.isEmpty() ? QJsonValue() : QJsonValue(u.run.target);
  p["result"] = u.result;
  if (!u.reason.isEmpty()) p["reason"] = u.reason;
  p["images"] = images;
  p["seconds"] = u.run.seconds;
  AddUnitFields(p, u.check);
  return p;
}

// --watch: a unit with its time.
QJsonObject WatchUnitJson(const QString& port, const TUnitRecord& u) {
  QJsonObject o = UnitJson(port, u);
  o["time"] = u.started.toUTC().toString(Qt::ISODateWithMs);
  return o;
}

QJsonObject Head(const QString& file, const QString& sha256) {
  QJsonObject o;
  o["file"] = file;
  o["sha256"] = sha256;
  return o;
}

// The four bytes that close the units array and the object; each append writes them again after
// its units, so the file stays one whole object.
constexpr char kClosing[] = "\n]}\n";

// What was written to the file is on the disk.
bool SyncToDisk([[maybe_unused]] QFile& file) {
#ifdef Q_OS_UNIX
  // The data must reach the disk before an append counts as written; on other platforms the flush
  // before this is all that is done.
  return ::fdatasync(file.handle()) == 0;
#else
  return true;
#endif
}

}  // namespace

QJsonObject BatchReportJson(const QString& file, const QString& sha256, const QStringList& ports,
                            std::vector<TUnitRecord> units) {
  // Stable, so units of the same port keep the order they were done in, while the ports come out
  // by index.
  std::stable_sort(units.begin(), units.end(),
                   [](const TUnitRecord& a, const TUnitRecord& b) { return a.port < b.port; });
  QJsonArray portsJson;
  for (const TUnitRecord& u : units) portsJson.append(UnitJson(ports[u.port], u));
  QJsonObject o;
  o["file"] = file;
  o["sha256"] = sha256;
  o["ports"] = portsJson;
  return o;
}

QJsonObject WatchReportJson(const QString& file, const QString& sha256, const QStringList& ports,
                            const std::vector<TUnitRecord>& units) {
  QJsonArray unitsJson;
  for (const TUnitRecord& u : units) unitsJson.append(WatchUnitJson(ports[u.port], u));
  QJsonObject o = Head(file, sha256);
  o["units"] = unitsJson;
  return o;
}

TReportFile::TReportFile(QString path)
    : path_(std::move(path)), replaced_(!QFileInfo::exists(path_) || QFileInfo(path_).isFile()) {}

namespace {

QString CannotWrite(const QString& path, const QString& why) {
  return QStringLiteral("cannot write the report %1: %2").arg(path, why);
}

}  // namespace

bool TReportFile::Write(const QJsonObject& report, bool last, QString* error) {
  // A report that is no regular file is written just once, by the last call.
  if (!replaced_ && !last) return true;
  const QByteArray text = QJsonDocument(report).toJson(QJsonDocument::Indented);
  QSaveFile file(path_);
  // A path that is no regular file cannot be swapped in by rename, so it is written in place.
  file.setDirectWriteFallback(!replaced_);
  if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
    if (error) *error = CannotWrite(path_, file.errorString());
    return false;
  }
  return true;
}

bool TReportFile::Begin(const QJsonObject& head, QString* error) {
  QJsonObject o = head;
  o["units"] = QJsonArray();
  // The object ends with its empty "units": `..."units":[]}`.
  QByteArray text = QJsonDocument(o).toJson(QJsonDocument::Compact);
  // Compact output ends in "[]}"; dropping two bytes leaves the text ending at "[", and end_
  // points just past it, where units go.
  text.chop(2);
  end_ = text.size();
  QSaveFile file(path_);
  // end_ + 4 counts the closing written after the head.
  if (!file.open(QIODevice::WriteOnly) || file.write(text + kClosing) != end_ + 4 ||
      !file.commit()) {
    if (error) *error = CannotWrite(path_, file.errorString());
    return false;
  }
  appended_.setFileName(path_);
  // Reopened read-write rather than write-only so that the content just committed is kept for the
  // appends.
  if (!appended_.open(QIODevice::ReadWrite)) {
    if (error) *error = CannotWrite(path_, appended_.errorString());
    return false;
  }
  return true;
}

bool TReportFile::Append(const QJsonObject& unit, QString* error) {
  // The first unit gets only a line break before it, every later one a comma as well. A failed
  // unit keeps its separator in unwritten_, so a unit queued after it gets a comma.
  unwritten_ += (none_ && unwritten_.isEmpty() ? "\n" : ",\n") +
                QJsonDocument(unit).toJson(QJsonDocument::Compact);
  return WriteUnwritten(error);
}

bool TReportFile::WriteUnwritten(QString* error) {
  if (unwritten_.isEmpty()) return true;
  // One write: the units and the closing after them, over the old closing.
  const QByteArray text = unwritten_ + kClosing;
  // For example, with end_ at 40 and 21 bytes unwritten, the text goes in from offset 40 and the
  // file is cut to 65 bytes: 61 up to the units' end plus the 4 of the closing.
  const qint64 end = end_ + unwritten_.size();
  if (!appended_.seek(end_) || appended_.write(text) != text.size() || !appended_.flush() ||
      !appended_.resize(end + 4) || !SyncToDisk(appended_)) {
    if (error) *error = CannotWrite(path_, appended_.errorString());
    return false;
  }
  // The position moves and the buffer empties only once the write reached the disk; a failure
  // leaves the units for the next Append or for End.
  end_ = end;
  none_ = false;
  unwritten_.clear();
  return true;
}

TBatchReport::TBatchReport(const TBatchOptions& options, QString sha256,
                           std::function<void(const QString&)> warn)
    : imageFile_(options.imageFile),
      ports_(options.ports),
      watch_(options.watch),
      sha256_(std::move(sha256)),
      file_(options.reportFile),
      warn_(std::move(warn)) {}

bool TBatchReport::WriteLocked(bool last, QString* error) {
  // In append mode every unit went in as it was done, so there is nothing to rewrite.
  if (watch_ && file_.Appends()) return true;  // every unit is in it as soon as it is done
  const QJsonObject json = watch_ ? WatchReportJson(imageFile_, sha256_, ports_, units_)
                                  : BatchReportJson(imageFile_, sha256_, ports_, units_);
  return file_.Write(json, last, error);
}

bool TBatchReport::Begin(QString* error) {
  std::lock_guard lock(mu_);
  if (watch_ && file_.Appends()) return file_.Begin(Head(imageFile_, sha256_), error);
  return WriteLocked(false, error);
}

bool TBatchReport::End(QString* error) {
  std::lock_guard lock(mu_);
  // A unit that could not be added during the run is tried once more.
  if (watch_ && file_.Appends()) return file_.WriteUnwritten(error);
  return WriteLocked(true, error);
}

// Called from every port's thread; the mutex keeps writes to the file and to units_ one at a time.
void TBatchReport::UnitDone(int, const TUnitRecord& record) {
  std::lock_guard lock(mu_);
  QString error;
  bool written;
  if (watch_ && file_.Appends()) {
    written = file_.Append(WatchUnitJson(ports_[record.port], record), &error);
  } else {
    units_.push_back(record);
    written = WriteLocked(false, &error);
  }
  if (written) {
    lastError_.clear();
  } else if (error != lastError_) {
    lastError_ = error;
    if (warn_) {
      warn_(error);
    } else {
      std::fprintf(stderr, "velkup-batch: %s\n", error.toLocal8Bit().constData());
      std::fflush(stderr);
    }
  }
}

}  // namespace velkup
