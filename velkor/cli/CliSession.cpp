// velkor-cli's session: commands from standard input, one per line, run one at a time on the
// port that stays open; the lines are read as they come, even while a command runs, so that "stop"
// reaches a poll loop under way and the end of input ends it.
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include "CliRun.h"

namespace velkor::cli {

namespace {

// Bounds of a session's input: one line, and the lines waiting to run.
constexpr qsizetype kMaxLineLength = 4096;
constexpr size_t kMaxQueued = 1000;

using Kind = CliCommand::Kind;

}  // namespace

int TCliRun::Session() {
  session_ = true;
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, [this, &input] {
    ReadInput();
    if (inputEnded_) input.setEnabled(false);
  });
  QTimer::singleShot(0, [this] { RunQueued(); });
  QCoreApplication::exec();
  return signal_ ? kExitSignalBase + signal_ : kExitOk;
}

void TCliRun::ReadInput() {
  char buffer[4096];
  const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
  if (n <= 0) {
    inputEnded_ = true;
    if (follow_.active) console_.PollActive = 0;
  } else {
    for (ssize_t i = 0; i < n; ++i) {
      const char ch = buffer[i];
      if (ch != '\n') {
        if (discarding_) continue;
        partial_ += ch;
        if (partial_.size() > kMaxLineLength) {
          discarding_ = true;
          partial_.clear();
          queue_.push_back(QString());  // marks the line that was too long
        }
        continue;
      }
      if (discarding_) {
        discarding_ = false;
        continue;
      }
      const QString line = QString::fromUtf8(partial_).trimmed();
      partial_.clear();
      // "stop" ends a poll loop under way after its pass.
      if (follow_.active && line == QLatin1String("stop")) {
        console_.PollActive = 0;
        continue;
      }
      if (queue_.size() >= kMaxQueued) {
        out_.Error(QStringLiteral("session: too many commands waiting; \"%1\" dropped").arg(line));
        continue;
      }
      queue_.push_back(line);
    }
  }
  if (inputEnded_ && !partial_.isEmpty() && !discarding_) {
    queue_.push_back(QString::fromUtf8(partial_).trimmed());
    partial_.clear();
  }
  if (!running_) QTimer::singleShot(0, [this] { RunQueued(); });
}

void TCliRun::RunQueued() {
  if (running_) return;
  while (!queue_.empty() && !quit_) {
    const QString line = queue_.front();
    queue_.pop_front();
    std::optional<CliCommand> command;
    QString message;
    if (line.isNull()) {
      message = QStringLiteral("a line longer than %1 characters").arg(kMaxLineLength);
    } else if (ParseSessionLine(line, command, message) && !command) {
      continue;  // blank or a comment
    }
    if (!command) {
      out_.Error(QStringLiteral("session: ") + message);
      if (out_.Json()) {
        out_.Record(QStringLiteral("error"), line.section(QLatin1Char(' '), 0, 0),
                    {{QStringLiteral("error"), QStringLiteral("usage")},
                     {QStringLiteral("message"), message},
                     {QStringLiteral("line"), line},
                     {QStringLiteral("exit"), kExitUsage}});
      }
      continue;
    }
    if (command->kind == Kind::Quit) {
      quit_ = true;
      break;
    }
    Execute(*command);
  }
  if (quit_ || (inputEnded_ && queue_.empty())) QCoreApplication::exit(0);
}

}  // namespace velkor::cli
