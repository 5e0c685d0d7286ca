// The lines a capture reads: two tapped lines (each read on a thread of its own, never written),
// or a proxy between a pseudo-terminal for a host program on this PC and the unit's line (every
// byte forwarded both ways at once, one queue per direction, and recorded). Each read is stamped
// the moment it returns, on a monotonic clock tied once to real time; the reads of both lines meet
// in one queue that the event loop drains.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "LineFramer.h"

namespace velkor::monitor {

// Real time in ns since the epoch, on a monotonic clock: the real time is read once.
Nanos CaptureClock();

// One read of a line.
struct LineRead {
  Direction direction = Direction::Host;
  Nanos time = 0;
  std::vector<uint8_t> bytes;
};

// Where the reads meet; the owner's `ready` runs on its thread when there is something to take.
class ReadQueue : public QObject {
 public:
  // The longest a read waits in the queue while reads keep coming.
  static constexpr int kBatchMs = 1;

  explicit ReadQueue(std::function<void()> ready);
  ~ReadQueue() override;
  void Put(LineRead read);
  // A line that ended (unplugged, hung up, its connection lost), with the reason.
  void Lost(const QString& why);
  std::vector<LineRead> Take();
  QString LostReason() const;

 private:
  mutable std::mutex mutex_;
  std::vector<LineRead> reads_;
  QString lost_;
  int wake_ = -1;  // an eventfd the event loop watches
  QTimer pause_;
  std::function<void()> ready_;
};

// What opening a line tells the operator beside its failure: the adapter whose latency timer holds
// bytes back, and what the line was resolved to.
struct LineInfo {
  QString port;     // as given: "COM5"
  QString target;   // what it opened: "/dev/ttyUSB0"
  QString warning;  // e.g. an adapter's 16 ms latency timer; empty when none
};

class LineSource {
 public:
  virtual ~LineSource() = default;
  // Ends the threads; no read is put after it returns.
  virtual void Stop() = 0;
  // Bytes forwarded and dropped (proxy only): a side that never reads loses what its queue cannot
  // hold, never the record.
  virtual uint64_t Dropped() const { return 0; }
};

// Opens PORT (COM<n>, a device path or a network target) at `baud` for reading only and reads it
// on its own thread. Null with the reason in `problem`.
std::unique_ptr<LineSource> OpenTap(const QString& port, uint32_t baud, Direction direction,
                                    ReadQueue& queue, LineInfo& info, QString& problem);

// Makes a pseudo-terminal whose slave `link` names (a symbolic link, replaced when it is one),
// opens the unit's line read-write, and forwards between them. Null with the reason.
std::unique_ptr<LineSource> OpenProxy(const QString& link, const QString& unitPort, uint32_t baud,
                                      ReadQueue& queue, LineInfo& hostInfo, LineInfo& unitInfo,
                                      QString& problem);

// Whether `baud` is a rate a serial port takes.
bool KnownBaud(uint32_t baud);

}  // namespace velkor::monitor
