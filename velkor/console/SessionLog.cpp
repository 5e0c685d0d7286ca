/*
 * Writes each run's log lines to a file of its own and keeps only the newest files. The
 * constructor opens a new file, retrying a numbered suffix when the name is taken, and only then
 * prunes the older logs. Add stamps each line and flushes it. Any failure goes through Fail, which
 * closes the file; IsOpen then stays false, so later Add and SaveAs calls do nothing. SaveAs
 * copies the file so far to another path.
 */
#include "SessionLog.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <algorithm>
#include <cstdio>
#include <utility>

namespace velkor {

namespace {

// A run started within the same second as another gets a suffix: velkor-...-HHMMSS_2.log.
constexpr int kMaxSameSecond = 99;

// Only names of exactly this form are pruned, so other files matching velkor-*.log in the folder
// are left alone.
const QRegularExpression& SessionFileName() {
  static const QRegularExpression re(QStringLiteral(R"(^velkor-\d{8}-\d{6}(_\d{1,2})?\.log$)"));
  return re;
}

}  // namespace

QString SessionLog::DefaultFolder() {
  QString state = qEnvironmentVariable("XDG_STATE_HOME");
  // A relative XDG path is invalid and ignored, as the base directory rules say.
  if (state.isEmpty() || QDir::isRelativePath(state)) {
    state = QDir::homePath() + QStringLiteral("/.local/state");
  }
  return state + QStringLiteral("/Velkor/logs");
}

QString SessionLog::FileNameFor(const QDateTime& started) {
  return started.toString(QStringLiteral("'velkor-'yyyyMMdd-HHmmss'.log'"));
}

SessionLog::SessionLog(const QString& folder, const QDateTime& started, int keep)
    : folder_(folder) {
  if (!QDir().mkpath(folder_)) {
    Fail(QStringLiteral("cannot create the folder %1").arg(folder_));
    return;
  }
  const QString name = FileNameFor(started);
  // Pass 1 tries the plain name. Pass n inserts "_n" before ".log" (size - 4), giving for example
  // velkor-YYYYMMDD-HHMMSS_2.log. NewOnly makes open fail on an existing file, which moves the
  // loop to the next suffix.
  for (int n = 1; n <= kMaxSameSecond && !file_.isOpen(); ++n) {
    QString candidate = name;
    if (n > 1) candidate.insert(candidate.size() - 4, QStringLiteral("_%1").arg(n));
    file_.setFileName(QDir(folder_).filePath(candidate));
    if (file_.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Text)) break;
    if (!file_.exists()) break;  // not a name clash: the folder refuses the file
  }
  // This is reached when all 99 names were taken or the folder refused the file; the log stays
  // off.
  if (!file_.isOpen()) {
    Fail(QStringLiteral("cannot create %1: %2").arg(file_.fileName(), file_.errorString()));
    return;
  }
  // Pruning runs only once the new file exists, so it is counted among the files kept.
  RemoveOldest(keep);
}

void SessionLog::Fail(const QString& what) {
  std::fprintf(stderr, "velkor: session log off: %s\n", qPrintable(what));
  if (file_.isOpen()) file_.close();
}

void SessionLog::RemoveOldest(int keep) {
  QDir dir(folder_);
  QStringList logs = dir.entryList({QStringLiteral("velkor-*.log")}, QDir::Files, QDir::Name);
  logs = logs.filter(SessionFileName());
  // Names sort by their time stamps, then by the suffix of a run in the same second.
  const auto key = [](const QString& name) {
    // The first underscore is the suffix's, because the stamped part contains none. For
    // "..._12.log", chopped(4) leaves "12"; a name without a suffix counts as 1.
    const qsizetype underscore = name.indexOf(QLatin1Char('_'));
    const int suffix = underscore < 0 ? 1 : name.mid(underscore + 1).chopped(4).toInt();
    // The first 22 characters are "velkor-", 8 date digits, "-" and 6 time digits. Suffixes
    // compare as numbers, so _10 sorts after _2 although the names sort the other way.
    return std::pair(name.left(22), suffix);
  };
  std::sort(logs.begin(), logs.end(),
            [&key](const QString& a, const QString& b) { return key(a) < key(b); });
  const QString own = QFileInfo(file_.fileName()).fileName();
  // This removes the first size - keep entries: with 52 logs and keep 50, entries 0 and 1 go. The
  // run's own file is never removed.
  for (qsizetype i = 0; i + keep < logs.size(); ++i) {
    if (logs[i] != own) dir.remove(logs[i]);
  }
}

void SessionLog::Add(const QString& text) {
  if (!file_.isOpen()) return;
  const QByteArray stamp =
      QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz ")).toUtf8();
  QByteArray out;
  // Every line of a multi-line text gets the same stamp, so "a\nb" becomes two stamped lines.
  for (const QStringView line : QStringView(text).split(QLatin1Char('\n'))) {
    out += stamp;
    out += line.toUtf8();
    out += '\n';
  }
  // A short write or failed flush turns the log off for the rest of the run.
  if (file_.write(out) != out.size() || !file_.flush()) {
    Fail(QStringLiteral("cannot write %1: %2").arg(file_.fileName(), file_.errorString()));
  }
}

void SessionLog::NoteOpenProblem(const QString& text) {
  Add(text);
  // The text always goes into the file; standard error gets it only the first time it occurs.
  if (notedProblems_.contains(text)) return;
  notedProblems_.insert(text);
  std::fprintf(stderr, "velkor: %s\n", qPrintable(text));
}

bool SessionLog::SaveAs(const QString& path, QString* error) {
  const auto fail = [error](const QString& why) {
    if (error) *error = why;
    return false;
  };
  if (!IsOpen()) return fail(QStringLiteral("the session log is off"));
  // The flush makes the copy include lines that are still buffered.
  file_.flush();
  const QFileInfo target(path);
  if (target.exists() && target.canonicalFilePath() == QFileInfo(file_).canonicalFilePath()) {
    return true;  // already there
  }
  QFile source(file_.fileName());
  if (!source.open(QIODevice::ReadOnly)) return fail(source.errorString());
  // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed copy
  // leaves an existing target as it was.
  QSaveFile copy(path);
  if (!copy.open(QIODevice::WriteOnly)) return fail(copy.errorString());
  while (!source.atEnd()) {
    const QByteArray chunk = source.read(64 * 1024);
    // An empty chunk is a failure only when the source reports an error; otherwise atEnd ends the
    // loop.
    if (chunk.isEmpty() && source.error() != QFileDevice::NoError)
      return fail(source.errorString());
    if (copy.write(chunk) != chunk.size()) return fail(copy.errorString());
  }
  if (!copy.commit()) return fail(copy.errorString());
  return true;
}

}  // namespace velkor
