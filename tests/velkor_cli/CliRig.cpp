/*
 * Runs velkor-cli either to its end through RunProgram, or as a live QProcess whose output a test
 * reads while it runs. Every live wait goes through Pump, which moves bytes into partial_, lines,
 * records and err. Next, WaitLine and Finish call Pump in slices of at most a second, under a 60 s
 * deadline. Next keeps a cursor into records, so each call moves forward through the output.
 */
#include "CliRig.h"

#include <signal.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QThread>

#include "ProgramRun.h"

namespace velkor::test {

namespace {

// Every wait of the rig is bounded; nothing here is a measure of speed.
constexpr int kWaitMs = 60000;

// A line that is not a JSON object, such as plain text or a bare array, gives nothing and stays
// out of records.
std::optional<QJsonObject> Parse(const QString& line) {
  const QJsonDocument doc = QJsonDocument::fromJson(line.toUtf8());
  if (!doc.isObject()) return std::nullopt;
  return doc.object();
}

}  // namespace

// Searches from the newest record back, so a type printed several times yields its latest; gives
// an empty object when no record has that type.
QJsonObject CliResult::Last(const QString& type) const {
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    if ((*it)[QStringLiteral("type")].toString() == type) return *it;
  }
  return {};
}

CliResult RunCli(const QStringList& args) {
  const zelnet::test::ProgramRun run = zelnet::test::RunProgram(
      QStringLiteral(VELKOR_CLI), args, QProcessEnvironment::systemEnvironment(), 120000);
  CliResult r;
  r.exit = run.exitCode;
  r.out = run.out.split('\n', Qt::SkipEmptyParts);
  r.err = run.err;
  for (const QString& line : r.out) {
    if (auto record = Parse(line)) r.records.push_back(*record);
  }
  return r;
}

CliProcess::CliProcess(const QStringList& args) {
  process_.start(QStringLiteral(VELKOR_CLI), args);
  EXPECT_TRUE(process_.waitForStarted(kWaitMs));
}

CliProcess::~CliProcess() {
  if (process_.state() != QProcess::NotRunning) {
    // Kill first, then wait, so QProcess is not destroyed while its process still runs.
    process_.kill();
    process_.waitForFinished(kWaitMs);
  }
}

void CliProcess::Send(const QString& line) {
  process_.write((line + '\n').toUtf8());
  process_.waitForBytesWritten(kWaitMs);
}

bool CliProcess::Pump(int ms) {
  // Returns whether data came within `ms`; both channels are drained either way.
  const bool more = process_.waitForReadyRead(ms);
  partial_ += process_.readAllStandardOutput();
  err += QString::fromUtf8(process_.readAllStandardError());
  // Only bytes up to a newline are decoded; a trailing part line waits in partial_ for the next
  // read, so a line or a UTF-8 character split between reads stays whole.
  for (qsizetype nl; (nl = partial_.indexOf('\n')) >= 0;) {
    const QString line = QString::fromUtf8(partial_.left(nl));
    partial_.remove(0, nl + 1);
    lines << line;
    if (auto record = Parse(line)) records.push_back(*record);
  }
  return more;
}

std::optional<QJsonObject> CliProcess::Next(const std::function<bool(const QJsonObject&)>& match) {
  QDeadlineTimer deadline(kWaitMs);
  for (;;) {
    // The cursor also moves past records that do not match, so a record skipped here is never
    // offered to a later Next.
    while (nextRecord_ < records.size()) {
      const QJsonObject& record = records[nextRecord_++];
      if (match(record)) return record;
    }
    if (deadline.hasExpired()) return std::nullopt;
    // Waits in slices of at most 1 s, so the deadline is checked often; with 400 ms left, the
    // slice is 400 ms.
    if (!Pump(static_cast<int>(std::min<qint64>(deadline.remainingTime(), 1000))) &&
        process_.state() == QProcess::NotRunning) {
      // The process has ended and this slice read nothing: one last drain. Only if that drain
      // brings no new record is there nothing left to wait for.
      Pump(0);
      if (nextRecord_ == records.size()) return std::nullopt;
    }
  }
}

std::optional<QJsonObject> CliProcess::Next(const QString& type, const QString& key,
                                            const QString& value) {
  return Next([&](const QJsonObject& r) {
    // Compared as text, so a number 5 in the record matches "5".
    return r["type"].toString() == type &&
           (key.isEmpty() || r[key].toVariant().toString() == value);
  });
}

bool CliProcess::WaitLine(const QString& line) {
  QDeadlineTimer deadline(kWaitMs);
  // Looks at every line read so far, not only lines that came after the previous call.
  while (!lines.contains(line)) {
    if (deadline.hasExpired()) return false;
    if (!Pump(1000) && process_.state() == QProcess::NotRunning) {
      Pump(0);
      return lines.contains(line);
    }
  }
  return true;
}

void CliProcess::Signal(int signal) {
  ::kill(static_cast<pid_t>(process_.processId()), signal);
}

bool CliProcess::WaitOpen(const QString& device) {
  // Resolves symbolic links, so a link name compares equal to the path the /proc fd links point
  // to.
  const QString target = QFileInfo(device).canonicalFilePath();
  const QString fds = QStringLiteral("/proc/%1/fd").arg(process_.processId());
  QDeadlineTimer deadline(kWaitMs);
  while (!deadline.hasExpired() && process_.state() != QProcess::NotRunning) {
    for (const QFileInfo& fd : QDir(fds).entryInfoList(QDir::System | QDir::NoDotAndDotDot)) {
      if (fd.symLinkTarget() == target) return true;
    }
    QThread::msleep(10);
  }
  return false;
}

int CliProcess::Finish() {
  QDeadlineTimer deadline(kWaitMs);
  while (process_.state() != QProcess::NotRunning && !deadline.hasExpired()) Pump(1000);
  Pump(0);
  // Still running after the deadline, or ended by a crash: -1, which no exit code equals.
  if (process_.state() != QProcess::NotRunning) return -1;
  return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
}

QString Hex(const std::vector<uint8_t>& bytes) {
  QStringList parts;
  for (const uint8_t b : bytes)
    parts << QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
  return parts.join(' ');
}

QStringList Frames(const std::vector<bvsim::Frame>& frames) {
  QStringList out;
  for (const bvsim::Frame& f : frames) out << Hex(f.bytes);
  return out;
}

QStringList Commands(const std::vector<bvsim::Frame>& frames) {
  QStringList out;
  for (const bvsim::Frame& f : frames) {
    // 0x00 and 0x33 are the command bytes of the ACK and Poll frames.
    if (f.Command() == 0x00 || f.Command() == 0x33) continue;
    out << QStringLiteral("%1").arg(f.Command(), 2, 16, QLatin1Char('0')).toUpper();
  }
  return out;
}

QStringList Strings(const QJsonValue& array) {
  QStringList out;
  for (const QJsonValue& v : array.toArray()) out << v.toString();
  return out;
}

std::vector<int> Numbers(const QJsonValue& array) {
  std::vector<int> out;
  for (const QJsonValue& v : array.toArray()) out.push_back(v.toInt());
  return out;
}

}  // namespace velkor::test
