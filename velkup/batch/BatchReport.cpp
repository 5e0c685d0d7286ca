#include "BatchReport.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <algorithm>
#include <cstdio>

#include "UpdateHistory.h"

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
  p["target"] = u.run.target.isEmpty() ? QJsonValue() : QJsonValue(u.run.target);
  p["result"] = u.result;
  if (!u.reason.isEmpty()) p["reason"] = u.reason;
  p["images"] = images;
  p["seconds"] = u.run.seconds;
  AddUnitFields(p, u.check);
  return p;
}

}  // namespace

QJsonObject BatchReportJson(const QString& file, const QString& sha256, const QStringList& ports,
                            std::vector<TUnitRecord> units) {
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
  for (const TUnitRecord& u : units) {
    QJsonObject o = UnitJson(ports[u.port], u);
    o["time"] = u.started.toUTC().toString(Qt::ISODateWithMs);
    unitsJson.append(o);
  }
  QJsonObject o;
  o["file"] = file;
  o["sha256"] = sha256;
  o["units"] = unitsJson;
  return o;
}

TReportFile::TReportFile(QString path)
    : path_(std::move(path)), replaced_(!QFileInfo::exists(path_) || QFileInfo(path_).isFile()) {}

bool TReportFile::Write(const QJsonObject& report, bool last, QString* error) {
  if (!replaced_ && !last) return true;
  const QByteArray text = QJsonDocument(report).toJson(QJsonDocument::Indented);
  QSaveFile file(path_);
  file.setDirectWriteFallback(!replaced_);
  if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
    if (error)
      *error = QStringLiteral("cannot write the report %1: %2").arg(path_, file.errorString());
    return false;
  }
  return true;
}

TBatchReport::TBatchReport(const TBatchOptions& options, QString sha256)
    : imageFile_(options.imageFile),
      ports_(options.ports),
      watch_(options.watch),
      sha256_(std::move(sha256)),
      file_(options.reportFile) {}

bool TBatchReport::WriteLocked(bool last, QString* error) {
  const QJsonObject json = watch_ ? WatchReportJson(imageFile_, sha256_, ports_, units_)
                                  : BatchReportJson(imageFile_, sha256_, ports_, units_);
  return file_.Write(json, last, error);
}

bool TBatchReport::Begin(QString* error) {
  std::lock_guard lock(mu_);
  return WriteLocked(false, error);
}

bool TBatchReport::End(QString* error) {
  std::lock_guard lock(mu_);
  return WriteLocked(true, error);
}

void TBatchReport::UnitDone(int, const TUnitRecord& record) {
  std::lock_guard lock(mu_);
  units_.push_back(record);
  QString error;
  if (WriteLocked(false, &error)) {
    lastError_.clear();
  } else if (error != lastError_) {
    lastError_ = error;
    std::fprintf(stderr, "velkup-batch: %s\n", error.toLocal8Bit().constData());
    std::fflush(stderr);
  }
}

}  // namespace velkup
