// velkor-cli's session: commands from standard input, one per line, run one at a time and in
// their order on the port that stays open. Lines are read as they come, even while a command
// runs, so that a "stop" reaches the poll loop it follows; while the queue is full nothing more is
// read (the writer waits, no line is lost). The end of input lets the queued commands run as they
// were asked, then the session ends.
#include <errno.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <csignal>

#include "CliRun.h"

namespace velkor::cli {

namespace {

// Bounds of a session's input: one line, the lines waiting to run, one read.
constexpr qsizetype kMaxLineLength = 4096;
constexpr size_t kMaxQueued = 1000;
constexpr size_t kReadSize = 4096;

using Kind = CliCommand::Kind;

bool Is(const std::optional<CliCommand>& command, Kind kind) {
  return command && command->kind == kind;
}

}  // namespace

int TCliRun::Session() {
  session_ = true;
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  input_ = &input;
  QObject::connect(&input, &QSocketNotifier::activated, [this] { ReadInput(); });
  QTimer::singleShot(0, [this] { RunQueued(); });
  QCoreApplication::exec();
  input_ = nullptr;
  if (signal_) return kExitSignalBase + signal_;
  return outputBroken_ ? kExitSignalBase + SIGPIPE : kExitOk;
}

void TCliRun::ReadInput() {
  char buffer[kReadSize];
  const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  if (n <= 0) {
    inputEnded_ = true;
    input_->setEnabled(false);
    // No "stop" can come any more for a loop that only a "stop" would end.
    if (follow_.active && follow_.unbounded) console_.PollActive = 0;
  } else {
    unread_.append(buffer, n);
  }
  CutLines();
  if (!running_) QTimer::singleShot(0, [this] { RunQueued(); });
}

void TCliRun::CutLines() {
  qsizetype at = 0;
  for (; at < unread_.size() && queue_.size() < kMaxQueued; ++at) {
    const char ch = unread_[at];
    if (ch != '\n') {
      if (discarding_) continue;
      partial_ += ch;
      if (partial_.size() > kMaxLineLength) {
        discarding_ = true;
        partial_.clear();
        Queue({}, true);
      }
      continue;
    }
    if (discarding_) {
      discarding_ = false;
    } else {
      Queue(QString::fromUtf8(partial_), false);
    }
    partial_.clear();
  }
  unread_.remove(0, at);
  if (inputEnded_ && unread_.isEmpty() && !partial_.isEmpty() && !discarding_ &&
      queue_.size() < kMaxQueued) {
    Queue(QString::fromUtf8(partial_), false);
    partial_.clear();
  }
  // Read on only when every byte read so far has found its place.
  if (!inputEnded_) input_->setEnabled(unread_.isEmpty());
  StopLoopIfAsked();
}

void TCliRun::Queue(const QString& line, bool tooLong) {
  Queued entry{line.trimmed(), std::nullopt, QString()};
  if (tooLong) {
    entry.message = QStringLiteral("a line longer than %1 characters").arg(kMaxLineLength);
  } else if (ParseSessionLine(entry.line, entry.command, entry.message) && !entry.command) {
    return;  // empty, or a comment
  }
  queue_.push_back(std::move(entry));
}

void TCliRun::StopLoopIfAsked() {
  if (!follow_.active) return;
  for (const Queued& entry : queue_) {
    if (Is(entry.command, Kind::Stop) || Is(entry.command, Kind::Quit)) {
      console_.PollActive = 0;  // after the pass under way
      return;
    }
    if (Is(entry.command, Kind::Poll) && entry.command->follow) return;  // the next loop's
  }
}

void TCliRun::EndSession() {
  quit_ = true;
  if (!running_) QCoreApplication::exit(0);
}

void TCliRun::RunQueued() {
  if (running_) return;
  while (!queue_.empty() && !quit_) {
    const Queued entry = std::move(queue_.front());
    queue_.pop_front();
    CutLines();  // there is room again
    if (!entry.command) {
      out_.Error(QStringLiteral("session: ") + entry.message);
      if (out_.Json()) {
        out_.Record(QStringLiteral("error"), entry.line.section(QLatin1Char(' '), 0, 0),
                    {{QStringLiteral("error"), QStringLiteral("usage")},
                     {QStringLiteral("message"), entry.message},
                     {QStringLiteral("line"), entry.line},
                     {QStringLiteral("exit"), kExitUsage}});
      }
      continue;
    }
    if (entry.command->kind == Kind::Quit) {
      quit_ = true;
      break;
    }
    // A "stop" is answered by the summary of the loop it ended; with none to end it does nothing.
    if (entry.command->kind == Kind::Stop) continue;
    Execute(*entry.command);
  }
  if (quit_ || (inputEnded_ && queue_.empty() && unread_.isEmpty())) QCoreApplication::exit(0);
}

}  // namespace velkor::cli
