// The record of updates: after every run, Velkup's window and velkup-batch append one JSON line
// per port to $XDG_DATA_HOME/Velkup/history.jsonl (~/.local/share/Velkup/history.jsonl), so that
// what was written into a unit, when, and whether it succeeded can be looked up later.
#pragma once

#include <QDateTime>
#include <QFile>
#include <QJsonObject>
#include <QString>
#include <optional>
#include <vector>

#include "UnitCheck.h"
#include "UpdateSequence.h"

namespace velkup {

// The short names of the images, as velkup-batch takes them: "encryption", "bvcontrol",
// "validation".
const char* ImageKey(TImage image);
// The images' names for people: "Encryption", "BV Control", "Validation".
QString ImageTitle(TImage image);
// Why an image failed, in words: "refused with code 30", "no answer", "port lost", ...
QString FailureText(const TImageReport& report);
// One image's outcome: "name", "blocks_written", "result" ("ok" or "failed") and, for a
// failure, "failed_block_address" and "reason".
QJsonObject ImageOutcomeJson(const TImageReport& report);
// What velkup-batch learned of a unit: "serial_number", "part_number" (before the update),
// "part_number_after" (when seen again), "asset_number" (decimal digits: seven bytes are more
// than a JSON number keeps exactly) and "came_back_s"; null where unknown.
void AddUnitFields(QJsonObject& object, const TUnitCheck& unit);
// "qa", "qb", or empty when no family was selected.
QString FamilyKey(int bvTypeIndex);

// One run on one port.
struct THistoryEntry {
  QDateTime time;   // when the run started
  QString program;  // "velkup" or "velkup-batch"
  QString port;
  QString fileName;
  TRunReport run;
  // velkup-batch: what it learned of the unit (AddUnitFields).
  std::optional<TUnitCheck> unit = std::nullopt;
  // The unit's result when it is more than its images': "ok", "failed" or "already done", and
  // why it failed beyond its images ("did not come back").
  QString result = {};
  QString reason = {};
  // The line's own id and the station that wrote it; a new UUID and this PC's name when empty.
  QString recordId = {};
  QString station = {};
  // Whether "already done" was judged from the line's records (true) or only from this PC's
  // (false); unset where it was not judged.
  std::optional<bool> lineChecked = std::nullopt;
  // Written again although already done, and why.
  QString rework = {};
};

// The name a PC gives its lines when none is configured: its host name.
QString DefaultStation();
// The id of a line written without one: a UUID (version 5 form) made from the line's bytes, the
// same however often it is derived.
QString StableRecordId(QByteArrayView line);

// The history read back as a stream, one line at a time, so that memory stays bounded however
// long the file has grown. Entries come oldest first: they are appended as runs end, so a long
// run may follow a shorter later one, and the reader puts them back in the order of their time
// within a window of kReorderEntries. A line that is not a history entry (cut short, another
// text, longer than any entry can be) is skipped and counted, the first kNamedDamaged by number.
class THistoryReader {
 public:
  static constexpr size_t kReorderEntries = 4096;
  static constexpr size_t kNamedDamaged = 10;

  // Only the lines of this serial number when it is not empty. inFileOrder: entries come as
  // they stand in the file, and a last line not yet ended (being written, or cut short) is left
  // unread, for a later pass from Offset().
  explicit THistoryReader(QString serialNumber = {}, bool inFileOrder = false);
  ~THistoryReader();
  THistoryReader(const THistoryReader&) = delete;
  THistoryReader& operator=(const THistoryReader&) = delete;

  // Opens the history at path, to be read from byte `from` up to byte `limit` when it is not
  // negative (where an earlier pass ended). A path that does not exist is an empty history; one
  // that is not a regular file is not read. False, with the reason in Error(), when it cannot be
  // read. A `from` beyond the file's end reads nothing.
  bool Open(const QString& path, qint64 limit = -1, qint64 from = 0);
  QString Error() const { return error_; }
  // The next entry, or nullopt at the end. Every entry has a "record_id": its own, or for a line
  // written without one, StableRecordId of the line.
  std::optional<QJsonObject> Next();
  // In file order: where the last entry given began, and where it (with its line end) ended.
  qint64 LineStart() const { return lineStart_; }
  qint64 LineEnd() const { return lineEnd_; }
  // Where reading has got to, in bytes.
  qint64 Offset() const;

  // The damaged lines met so far: how many, and the numbers (from 1) of the first ones.
  qint64 Damaged() const { return damaged_; }
  const std::vector<qint64>& NamedDamaged() const { return named_; }

 private:
  struct TPending;
  // Reads one more line into the window; false at the end.
  bool ReadOne();

  const QString serialNumber_;
  const bool inFileOrder_;
  qint64 lineStart_ = 0, lineEnd_ = 0;
  QFile file_;
  QByteArray buffer_;  // the line being read
  qint64 limit_ = -1;
  QString error_;
  qint64 lineNumber_ = 0;
  qint64 damaged_ = 0;
  std::vector<qint64> named_;
  std::vector<TPending> window_;  // a heap, oldest on top
};

// The unit's result of a history line: its "result", or for lines without one (the window's,
// older ones) "ok" when every chosen image was written, else "failed".
QString HistoryResult(const QJsonObject& entry);

class TUpdateHistory {
 public:
  // An empty path means the default one, looked up at every append.
  explicit TUpdateHistory(QString path = {}) : path_(std::move(path)) {}
  static QString DefaultPath();
  QString Path() const;

  // Appends one line per entry, each with one write; false with a one-line reason in error.
  bool Append(const std::vector<THistoryEntry>& entries, QString* error = nullptr) const;
  // Appends and, on failure, writes one line on standard error. Never disturbs the caller.
  void Record(const std::vector<THistoryEntry>& entries) const;

  static QJsonObject EntryJson(const THistoryEntry& entry);

 private:
  QString path_;
};

}  // namespace velkup
