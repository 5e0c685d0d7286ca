// Standard output for the ports' threads: a port hands its text over and goes on at once; a
// thread of the writer's own writes it. An output that does not read (Ctrl-S on a terminal, a
// paused pager, a stalled ssh link) holds only that thread. While it is held, the redrawn lines
// of a terminal are coalesced into the latest, and lines beyond a bound are dropped and counted,
// then named by their number in one line once the output moves again. An output that fails (its
// reader gone) is given up: nothing more is written to it.
#pragma once

#include <QByteArray>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

namespace velkup {

class TOutputWriter {
 public:
  // Lines that tell progress are dropped once this much waits unwritten; lines that matter more
  // (a unit done, a failure) only beyond kKeepBytes.
  static constexpr qsizetype kProgressBytes = 64 * 1024;
  static constexpr qsizetype kKeepBytes = 4 * 1024 * 1024;

  explicit TOutputWriter(std::FILE* out);
  // Finishes.
  ~TOutputWriter();
  TOutputWriter(const TOutputWriter&) = delete;
  TOutputWriter& operator=(const TOutputWriter&) = delete;

  // A line (without its '\n'). keep: one that matters beyond progress. With the ports' lines
  // drawn on a terminal (Frame), it is written above them and they are drawn again below it.
  // After Finish it is written at once, on the caller's thread.
  void Line(const QByteArray& text, bool keep);
  // Terminal: the ports' lines, `rows` of them each ending with '\n', to be drawn in place of
  // those drawn last. Only the latest waiting is drawn.
  void Frame(const QByteArray& text, int rows);
  // The end: what waits is written, the latest frame drawn one last time, then `last` below it;
  // then the writer's thread ends. Returns at once; nothing is drawn after it.
  void End(const QByteArray& last = {});
  // Whether the writer's thread has written everything (or the output has failed) after End.
  bool Ended() const;
  // Ends (End) and waits for the writer's thread: blocks until the output has taken everything
  // or failed. Later lines are written by the caller's thread.
  void Finish();
  // Lines dropped so far.
  uint64_t Dropped() const;

 private:
  // What one pass of the writer's thread takes to write.
  struct TPass {
    std::deque<QByteArray> lines;
    QByteArray frame;
    int rows = 0;
    QByteArray last;  // End's
    uint64_t dropped = 0;
  };

  void Run();
  // The bytes of one pass: the lines, then the frame. On the writer's thread.
  QByteArray Compose(const TPass& pass);
  void Put(const QByteArray& bytes);

  std::FILE* const out_;
  mutable std::mutex mu_;
  std::condition_variable wake_;
  std::deque<QByteArray> lines_;
  qsizetype waiting_ = 0;  // bytes in lines_
  QByteArray frame_;       // the latest frame not drawn yet
  int rows_ = 0;
  uint64_t dropped_ = 0;
  uint64_t droppedUntold_ = 0;
  QByteArray last_;
  bool finishing_ = false;
  bool ended_ = false;
  bool finished_ = false;
  // The writer's thread alone (the caller's after Finish).
  QByteArray lastFrame_;     // the frame on the screen, drawn again below a line
  bool frameShown_ = false;  // lastFrame_ is right above the cursor
  int lastRows_ = 0;         // lastFrame_'s rows
  int shownRows_ = 0;        // the rows of the frame right above the cursor
  bool failed_ = false;
  std::thread thread_;
};

}  // namespace velkup
