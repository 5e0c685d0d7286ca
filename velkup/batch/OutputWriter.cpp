/*
 * Hands standard output from the ports' threads to one writer thread. Line and Frame queue text
 * under mu_ and wake Run. Run takes everything waiting, composes and writes it with the lock
 * released, so an output that does not read stalls only that thread. End asks for a last pass.
 * Finish also waits for the thread, and after it Line writes at once on the caller's thread.
 */
#include "OutputWriter.h"

#include <utility>

namespace velkup {

namespace {

QByteArray Up(int rows) {
  // The standard terminal escape that moves the cursor up `rows` lines.
  return "\x1b[" + QByteArray::number(rows) + "A";
}

}  // namespace

// thread_ is the last member declared, so every other member is initialised before Run starts.
TOutputWriter::TOutputWriter(std::FILE* out) : out_(out), thread_([this] { Run(); }) {}

TOutputWriter::~TOutputWriter() {
  Finish();
}

void TOutputWriter::Line(const QByteArray& text, bool keep) {
  std::unique_lock lock(mu_);
  // Once the writer's thread is gone nothing would drain lines_, so the line is written here, with
  // no bound.
  if (finished_ || ended_) {
    lock.unlock();
    Put(text + '\n');
    return;
  }
  // The bound counts the bytes already waiting plus this line, without its '\n'. A dropped line is
  // counted both in the running total and for the next notice.
  if (waiting_ + text.size() > (keep ? kKeepBytes : kProgressBytes)) {
    ++dropped_;
    ++droppedUntold_;
    return;
  }
  lines_.push_back(text);
  waiting_ += text.size();
  wake_.notify_one();
}

void TOutputWriter::Frame(const QByteArray& text, int rows) {
  std::lock_guard lock(mu_);
  if (finished_) return;
  frame_ = text;
  rows_ = rows;
  wake_.notify_one();
}

uint64_t TOutputWriter::Dropped() const {
  std::lock_guard lock(mu_);
  return dropped_;
}

void TOutputWriter::End(const QByteArray& last) {
  std::lock_guard lock(mu_);
  // A second End keeps the first one's `last`.
  if (finishing_) return;
  finishing_ = true;
  last_ = last;
  wake_.notify_one();
}

bool TOutputWriter::Ended() const {
  std::lock_guard lock(mu_);
  return ended_;
}

void TOutputWriter::Finish() {
  End();
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mu_);
  finished_ = true;
}

QByteArray TOutputWriter::Compose(const TPass& pass) {
  QByteArray bytes;
  // On a terminal whose lines are drawn in place, a line goes above them, clearing what it
  // passes over.
  const auto line = [&](const QByteArray& text) {
    // While no frame has ever been drawn, lines are written plainly.
    if (lastFrame_.isEmpty()) {
      bytes += text + '\n';
      return;
    }
    if (frameShown_) bytes += Up(shownRows_);
    frameShown_ = false;
    // After moving up over the frame, the carriage return and the clear-to-end-of-screen write the
    // line over its top. That wipes what is left of the old frame, which is then drawn again
    // below.
    bytes += '\r' + text + "\x1b[J\n";
  };
  for (const QByteArray& text : pass.lines) line(text);
  // The lines dropped came after those kept.
  if (pass.dropped > 0)
    line(QByteArray::number(pass.dropped) +
         " lines of output left out: the output was not read meanwhile");
  const bool wrote = !pass.lines.empty() || pass.dropped > 0;
  if (!pass.frame.isEmpty()) {
    lastFrame_ = pass.frame;
    lastRows_ = pass.rows;
  }
  // The frame is drawn again only when a new one came or lines pushed the old one away; otherwise
  // the screen is left untouched.
  if (!lastFrame_.isEmpty() && (!pass.frame.isEmpty() || wrote)) {
    // Up over the frame on the screen, which may have had fewer rows than the one drawn now.
    if (frameShown_) bytes += Up(shownRows_);
    bytes += lastFrame_;
    frameShown_ = true;
    shownRows_ = lastRows_;
  }
  // Below the last frame, which stays as it is.
  bytes += pass.last;
  return bytes;
}

void TOutputWriter::Put(const QByteArray& bytes) {
  // After one failed write or flush, all later output is thrown away.
  if (failed_ || bytes.isEmpty()) return;
  if (std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), out_) !=
          static_cast<size_t>(bytes.size()) ||
      std::fflush(out_) != 0)
    failed_ = true;
}

void TOutputWriter::Run() {
  std::unique_lock lock(mu_);
  for (;;) {
    wake_.wait(lock, [this] {
      return finishing_ || !lines_.empty() || !frame_.isEmpty() || droppedUntold_ > 0;
    });
    // `last` is read before unlocking. If more arrives while writing, the loop runs again, so
    // ended_ is set only once everything has drained.
    const bool last = finishing_;
    TPass pass;
    pass.lines.swap(lines_);
    waiting_ = 0;
    pass.frame = std::exchange(frame_, {});
    pass.rows = rows_;
    pass.dropped = std::exchange(droppedUntold_, 0);
    pass.last = std::exchange(last_, {});
    lock.unlock();
    Put(Compose(pass));
    lock.lock();
    if (last && lines_.empty() && frame_.isEmpty() && droppedUntold_ == 0) {
      ended_ = true;
      return;
    }
  }
}

}  // namespace velkup
