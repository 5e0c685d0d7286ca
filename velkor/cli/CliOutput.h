// Where velkor-cli writes: standard output carries the data (the window's log lines, or JSON
// Lines), standard error the diagnostics. Every line is flushed as it is written, so a pipe reads
// each event as it happens.
//
// JSON Lines: one object per line, each with "type" (schema, result, event, progress, trace,
// error, summary), "command" and "time_ms" (milliseconds since the program started, from a
// monotonic clock); the first record is the schema record with its version.
#pragma once

#include <QElapsedTimer>
#include <QJsonObject>
#include <QString>
#include <cstdint>
#include <cstdio>
#include <functional>

namespace velkor::cli {

// The version of the records' schema. Fields are only ever added within a version.
inline constexpr int kSchemaVersion = 1;

class TCliOutput {
 public:
  TCliOutput(bool json, bool terminal, std::FILE* out = stdout, std::FILE* err = stderr);

  bool Json() const { return json_; }

  // Text: one line of the log.
  void Line(const QString& text);
  // JSON: one record of this type for this command, with the fields given.
  void Record(const QString& type, const QString& command, QJsonObject fields = {});
  // The first record: the schema's name and version, the program's version.
  void Schema(const QString& command);
  // One diagnostic line on standard error: "velkor-cli: ...".
  void Error(const QString& text);

  // The download's progress after each block: a record each (JSON); a bar redrawn in place (a
  // terminal); a line at each tenth (otherwise).
  void Progress(const QString& command, uint32_t done, uint32_t blocks);

  // Told once when standard output cannot be written any more (its reader went away).
  std::function<void()> OnBroken;

  qint64 ElapsedMs() const { return clock_.elapsed(); }

 private:
  void Write(const QByteArray& bytes);
  void EndBar();

  bool json_;
  bool terminal_;
  std::FILE* out_;
  std::FILE* err_;
  QElapsedTimer clock_;
  bool bar_ = false;  // a progress bar stands on the last line
  int lastTenth_ = -1;
  bool broken_ = false;
};

}  // namespace velkor::cli
