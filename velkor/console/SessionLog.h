// Velkor's session log: every line of the message log, byte traces included, also goes to a file
// of this run, each line behind a time stamp to the millisecond, so that nothing scrolled out of
// the window's 101 lines is lost. One file per run in $XDG_STATE_HOME/Velkor/logs
// (~/.local/state/Velkor/logs when unset), named velkor-YYYYMMDD-HHMMSS.log; the newest 50 are
// kept. A log that cannot be written says so once on standard error and is left off; the window
// never notices.
#pragma once

#include <QDateTime>
#include <QFile>
#include <QString>

#include <QSet>

namespace velkor {

class SessionLog {
 public:
  static constexpr int kKeepFiles = 50;

  // Opens a new log file in `folder` (created when missing) named after `started`, then removes
  // the oldest session logs beyond `keep`, this one included in the count.
  explicit SessionLog(const QString& folder = DefaultFolder(),
                      const QDateTime& started = QDateTime::currentDateTime(),
                      int keep = kKeepFiles);

  SessionLog(const SessionLog&) = delete;
  SessionLog& operator=(const SessionLog&) = delete;

  // $XDG_STATE_HOME/Velkor/logs, or ~/.local/state/Velkor/logs.
  static QString DefaultFolder();
  // "velkor-YYYYMMDD-HHMMSS.log" for a run started at `started`.
  static QString FileNameFor(const QDateTime& started);

  // True while lines go to the file.
  bool IsOpen() const { return file_.isOpen(); }
  QString FilePath() const { return file_.fileName(); }
  QString Folder() const { return folder_; }

  // Writes the text, one stamped line per line of it, straight through to the file.
  void Add(const QString& text);

  // What the device search leaves in the record beside the message log: one line per port name
  // it tries (its target and source), and why a port did not open, which is also told once per
  // run on standard error ("velkor: ..."), with its fix.
  void RecordPortAttempt(const QString& line) { Add(line); }
  void NoteOpenProblem(const QString& text);

  // Copies everything logged so far into `path`, replacing it. On failure returns false with the
  // reason in `error`.
  bool SaveAs(const QString& path, QString* error = nullptr);

 private:
  void Fail(const QString& what);
  void RemoveOldest(int keep);

  QString folder_;
  QFile file_;
  QSet<QString> notedProblems_;
};

}  // namespace velkor
