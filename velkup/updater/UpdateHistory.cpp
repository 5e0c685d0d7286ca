/*
 * Writes and reads the update history. EntryJson turns one run into a JSON object and Append
 * writes each as one compact line at the file's end. THistoryReader streams the lines back: it
 * skips and counts damaged ones, keeps only one serial number when asked, adds a record_id where a
 * line lacks a valid one, and, unless in file order, puts entries in time order through a heap of
 * at most kReorderEntries. ImageKey, FailureText and FamilyKey give the words and keys the lines
 * use.
 */
#include "UpdateHistory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QSysInfo>
#include <QUuid>
#include <algorithm>
#include <cstdio>

namespace velkup {

const char* ImageKey(TImage image) {
  switch (image) {
    case TImage::Encryption:
      return "encryption";
    case TImage::BVControl:
      return "bvcontrol";
    case TImage::Validation:
      return "validation";
  }
  // Reached only for a value outside the three images.
  return "";
}

QString ImageTitle(TImage image) {
  switch (image) {
    case TImage::Encryption:
      return QStringLiteral("Encryption");
    case TImage::BVControl:
      return QStringLiteral("BV Control");
    case TImage::Validation:
      return QStringLiteral("Validation");
  }
  return {};
}

QString FailureText(const TImageReport& r) {
  switch (r.failure) {
    case TImageFailure::None:
      return {};
    case TImageFailure::Refused:
      // The code as two upper-case hex digits: 0x3 gives "03", 0x1a gives "1A".
      return QStringLiteral("refused with code ") +
             QStringLiteral("%1").arg(r.refusedCode, 2, 16, QLatin1Char('0')).toUpper();
    case TImageFailure::NoAnswer:
      return QStringLiteral("no answer");
    case TImageFailure::PortLost:
      return QStringLiteral("port lost");
    case TImageFailure::PortNotOpen:
      return r.problem.isEmpty() ? QStringLiteral("port cannot be opened")
                                 : QStringLiteral("port cannot be opened: ") + r.problem;
    case TImageFailure::Stopped:
      return QStringLiteral("stopped");
  }
  return {};
}

QJsonObject ImageOutcomeJson(const TImageReport& r) {
  QJsonObject o;
  o["name"] = ImageKey(r.image);
  o["blocks_written"] = static_cast<qint64>(r.blocksWritten);
  o["result"] = r.Written() ? "ok" : "failed";
  if (!r.Written()) {
    o["failed_block_address"] = static_cast<qint64>(r.failedBlockAddress);
    o["reason"] = FailureText(r);
  }
  return o;
}

void AddUnitFields(QJsonObject& o, const TUnitCheck& unit) {
  const auto& before = unit.before;
  const auto& after = unit.after;
  o["serial_number"] = before ? QJsonValue(before->serialNumber) : QJsonValue();
  o["part_number"] = before ? QJsonValue(before->partNumber) : QJsonValue();
  o["part_number_after"] = after.identity ? QJsonValue(after.identity->partNumber) : QJsonValue();
  // Seven bytes reach beyond what a JSON number keeps exactly: decimal digits in a string.
  o["asset_number"] = before ? QJsonValue(QString::number(before->assetNumber)) : QJsonValue();
  // Null unless the check ran and the unit answered; a unit that never came back has no time.
  o["came_back_s"] = unit.verified && after.back ? QJsonValue(after.seconds) : QJsonValue();
}

QString FamilyKey(int bvTypeIndex) {
  // 0 gives "qa", 1 gives "qb"; any other index, such as -1 when the family text matches no item,
  // gives empty, which EntryJson writes as null.
  return bvTypeIndex == 0 ? QStringLiteral("qa") : bvTypeIndex == 1 ? QStringLiteral("qb") : "";
}

QString DefaultStation() {
  return QSysInfo::machineHostName();
}

QString StableRecordId(QByteArrayView line) {
  // The namespace of Velkup's history lines.
  static const QUuid kNamespace(QStringLiteral("{6f1c3a52-8d0e-4b7a-9c55-2e4d1f0b7a93}"));
  // Trimmed first, so the same entry with or without its line end gets the same id, on every pass
  // over the file.
  return QUuid::createUuidV5(kNamespace, line.trimmed().toByteArray())
      .toString(QUuid::WithoutBraces);
}

QString TUpdateHistory::DefaultPath() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
         QStringLiteral("/Velkup/history.jsonl");
}

QString TUpdateHistory::Path() const {
  return path_.isEmpty() ? DefaultPath() : path_;
}

QJsonObject TUpdateHistory::EntryJson(const THistoryEntry& e) {
  QJsonObject o;
  // UTC and one fixed format, so the reader can order entries by comparing these strings as text.
  o["time"] = e.time.toUTC().toString(Qt::ISODateWithMs);
  o["program"] = e.program;
  o["port"] = e.port;
  if (!e.run.target.isEmpty() && e.run.target != e.port) o["target"] = e.run.target;
  const QString family = FamilyKey(e.run.bvTypeIndex);
  o["family"] = family.isEmpty() ? QJsonValue() : QJsonValue(family);
  o["baud"] = static_cast<qint64>(e.run.baud);
  o["file"] = e.fileName;
  o["sha256"] = e.run.sha256;
  QJsonArray chosen, outcome;
  for (const TImageReport& r : e.run.images) {
    // Images not chosen go into neither array, so images[i] and outcome[i] always name the same
    // image.
    if (!r.chosen) continue;
    chosen.append(ImageKey(r.image));
    outcome.append(ImageOutcomeJson(r));
  }
  o["images"] = chosen;
  o["outcome"] = outcome;
  o["seconds"] = e.run.seconds;
  if (!e.result.isEmpty()) o["result"] = e.result;
  if (!e.reason.isEmpty()) o["reason"] = e.reason;
  if (e.unit) AddUnitFields(o, *e.unit);
  o["record_id"] =
      e.recordId.isEmpty() ? QUuid::createUuid().toString(QUuid::WithoutBraces) : e.recordId;
  o["station"] = e.station.isEmpty() ? DefaultStation() : e.station;
  if (e.lineChecked) o["line_checked"] = *e.lineChecked;
  if (!e.rework.isEmpty()) o["rework"] = e.rework;
  return o;
}

bool TUpdateHistory::Append(const std::vector<THistoryEntry>& entries, QString* error) const {
  const QString path = Path();
  auto fail = [&](const QString& why) {
    if (error) *error = QStringLiteral("cannot write the update history %1: %2").arg(path, why);
    return false;
  };
  if (!QDir().mkpath(QFileInfo(path).absolutePath()))
    return fail(QStringLiteral("cannot create its folder"));
  QFile f(path);
  // ReadWrite so the last byte can be read back; Unbuffered so each write below reaches the file
  // as one call.
  if (!f.open(QIODevice::ReadWrite | QIODevice::Append | QIODevice::Unbuffered))
    return fail(f.errorString());
  // A line cut short (its writer killed mid-write) is ended first, so that the next line is not
  // joined to it and lost with it.
  if (const qint64 size = f.size(); size > 0) {
    // Starts as a line end, so a seek or read that fails adds nothing.
    char last = '\n';
    if (f.seek(size - 1) && f.read(&last, 1) == 1 && last != '\n' && f.write("\n", 1) != 1)
      return fail(f.errorString());
  }
  for (const THistoryEntry& e : entries) {
    // One write per line, so that lines of programs appending at once never interleave.
    const QByteArray line = QJsonDocument(EntryJson(e)).toJson(QJsonDocument::Compact) + '\n';
    if (f.write(line) != line.size()) return fail(f.errorString());
  }
  return true;
}

void TUpdateHistory::Record(const std::vector<THistoryEntry>& entries) const {
  QString error;
  if (!Append(entries, &error)) {
    std::fprintf(stderr, "%s\n", error.toLocal8Bit().constData());
    std::fflush(stderr);
  }
}

namespace {

// Far beyond any entry: a longer line is no entry.
constexpr qint64 kHistoryLineMax = 64 * 1024;

}  // namespace

QString HistoryResult(const QJsonObject& entry) {
  if (entry["result"].isString()) return entry["result"].toString();
  const QJsonArray outcome = entry["outcome"].toArray();
  // An empty outcome counts as failed; otherwise every image must be "ok".
  bool ok = !outcome.isEmpty();
  for (const auto& v : outcome) ok = ok && v.toObject()["result"].toString() == "ok";
  return ok ? QStringLiteral("ok") : QStringLiteral("failed");
}

struct THistoryReader::TPending {
  QString time;
  qint64 line = 0;
  QJsonObject entry;
  // The heap's order: the oldest on top, by time and then by line.
  bool operator<(const TPending& o) const { return time != o.time ? time > o.time : line > o.line; }
};

// QIODevice::readLine stores at most size-1 bytes and a terminating zero, so lines of up to
// kHistoryLineMax bytes fit whole.
THistoryReader::THistoryReader(QString serialNumber, bool inFileOrder)
    : serialNumber_(std::move(serialNumber)),
      inFileOrder_(inFileOrder),
      buffer_(kHistoryLineMax + 1, Qt::Uninitialized) {}

THistoryReader::~THistoryReader() = default;

bool THistoryReader::Open(const QString& path, qint64 limit, qint64 from) {
  limit_ = limit;
  const QFileInfo info(path);
  // The file stays closed, so ReadOne ends at once and Next gives nullopt.
  if (!info.exists()) return true;  // no update recorded yet
  if (!info.isFile()) {
    error_ = QStringLiteral("%1 is not a regular file").arg(path);
    return false;
  }
  file_.setFileName(path);
  if (!file_.open(QIODevice::ReadOnly)) {
    error_ = QStringLiteral("cannot read %1: %2").arg(path, file_.errorString());
    return false;
  }
  // A failed seek closes the file: Open still succeeds and nothing is read.
  if (from > 0 && !file_.seek(std::min(from, file_.size()))) file_.close();
  lineStart_ = lineEnd_ = file_.isOpen() ? file_.pos() : 0;
  return true;
}

qint64 THistoryReader::Offset() const {
  return file_.isOpen() ? file_.pos() : 0;
}

bool THistoryReader::ReadOne() {
  const auto atEnd = [this] {
    // The limit is checked only between lines, so a line starting before it is read whole even
    // when it ends past it.
    return !file_.isOpen() || file_.atEnd() || (limit_ >= 0 && file_.pos() >= limit_);
  };
  while (!atEnd()) {
    ++lineNumber_;
    const qint64 start = file_.pos();
    // One buffer for every line: no allocation of the longest line's size per line.
    const auto readLine = [this] {
      const qint64 n = file_.readLine(buffer_.data(), buffer_.size());
      // The bytes alias buffer_, so the line is valid only until the next readLine; it is parsed
      // and given its stable id before that.
      return QByteArray::fromRawData(buffer_.constData(), n > 0 ? n : 0);
    };
    const QByteArray line = readLine();
    // The unended last line is rewound, so Offset() points at its start for the next pass.
    if (inFileOrder_ && !line.endsWith('\n') && file_.atEnd()) {
      // Not ended yet: left for a later pass.
      file_.seek(start);
      return false;
    }
    bool damaged = false;
    // The buffer filled without a line end before the file's end: the line is longer than
    // kHistoryLineMax, and the rest is read and dropped up to its line end.
    if (!line.endsWith('\n') && !file_.atEnd()) {
      // Too long: skip to its end.
      damaged = true;
      while (!file_.atEnd() && !readLine().endsWith('\n')) {
      }
    }
    const auto noteDamaged = [this] {
      // Only the first kNamedDamaged line numbers are kept; the count keeps growing.
      if (named_.size() < kNamedDamaged) named_.push_back(lineNumber_);
      ++damaged_;
    };
    if (damaged) {
      noteDamaged();
      continue;
    }
    // Blank lines are skipped and not counted as damaged.
    if (QByteArrayView(line).trimmed().isEmpty()) continue;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
    QJsonObject o = doc.object();
    // A non-const QJsonObject's operator[] adds a missing key, so every lookup goes through this
    // const view.
    const QJsonObject& read = o;  // looked at without a copy
    if (error.error != QJsonParseError::NoError || !doc.isObject() || !read["time"].isString() ||
        !read["port"].isString()) {
      noteDamaged();
      continue;
    }
    if (!serialNumber_.isEmpty() && read["serial_number"].toString() != serialNumber_) continue;
    // A missing or malformed record_id is replaced by the line's stable id.
    if (QUuid::fromString(read["record_id"].toString()).isNull())
      o["record_id"] = StableRecordId(line);
    lineStart_ = start;
    lineEnd_ = file_.pos();
    window_.push_back({read["time"].toString(), lineNumber_, std::move(o)});
    std::push_heap(window_.begin(), window_.end());
    return true;
  }
  return false;
}

std::optional<QJsonObject> THistoryReader::Next() {
  // In file order each entry is given as soon as it is read; otherwise up to 4096 are held, so a
  // line of 10:05 followed by one of 10:01 comes out 10:01 first.
  const size_t window = inFileOrder_ ? 1 : kReorderEntries;
  while (window_.size() < window && ReadOne()) {
  }
  if (window_.empty()) return std::nullopt;
  // TPending's reversed order puts the oldest on top; pop_heap moves it to the back, where it is
  // taken.
  std::pop_heap(window_.begin(), window_.end());
  QJsonObject entry = std::move(window_.back().entry);
  window_.pop_back();
  return entry;
}

}  // namespace velkup
