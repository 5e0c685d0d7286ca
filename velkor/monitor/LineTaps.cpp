/*
 * Captures the two directions of a serial line. A tap reads one side: a local device read on its
 * own thread, or a network line. A proxy sits between a host program and the unit. It forwards
 * bytes both ways through a pseudo-terminal and records each read. Every reader thread hands its
 * reads, stamped by CaptureClock, to a ReadQueue. The queue wakes the Qt event loop through an
 * eventfd, and the loop then collects the reads with Take. A failure reaches the loop through
 * Lost, which keeps only the first reason. Each source's Stop joins its thread before closing its
 * descriptors.
 */
#include "LineTaps.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>

#include "Discovery.h"
#include "LowLatency.h"
#include "OpenTarget.h"
#include "PortMap.h"

namespace velkor::monitor {

namespace {

// The most bytes one read call takes.
constexpr size_t kReadSize = 4096;
// What the proxy holds for a side that does not read, per direction.
constexpr size_t kForwardLimit = 1 << 20;
// A network line's read waits at most this long, so that a stop is seen.
constexpr int kNetReadWaitMs = 100;

// Gives nanoseconds of `clock`. For example, tv_sec 2 and tv_nsec 5 give 2000000005.
Nanos Read(clockid_t clock) {
  timespec t{};
  ::clock_gettime(clock, &t);
  return Nanos{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

// Maps a baud rate to its termios constant. B0 marks a rate outside the table, which KnownBaud
// relies on.
speed_t Speed(uint32_t baud) {
  switch (baud) {
    case 1200:
      return B1200;
    case 2400:
      return B2400;
    case 4800:
      return B4800;
    case 9600:
      return B9600;
    case 19200:
      return B19200;
    case 38400:
      return B38400;
    case 57600:
      return B57600;
    case 115200:
      return B115200;
    case 230400:
      return B230400;
    case 460800:
      return B460800;
    case 921600:
      return B921600;
    default:
      return B0;
  }
}

// Must be called before any other call can change errno. This is why the error paths below build
// their message before close.
QString Errno() {
  return QString::fromLocal8Bit(::strerror(errno));
}

// Opens a device raw at `baud`, asking its driver to pass bytes on at once.
int OpenDevice(const QString& path, uint32_t baud, int mode, zelnet_ports::LowLatency& low,
               QString& problem) {
  // O_NONBLOCK keeps the open from waiting on modem lines. It also lets a read return EAGAIN
  // instead of blocking after a spurious wake from poll.
  const int fd =
      ::open(QFile::encodeName(path).constData(), mode | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    problem = path + QStringLiteral(": ") + Errno();
    return -1;
  }
  termios t{};
  // tcgetattr fails on a descriptor that is not a terminal.
  if (::tcgetattr(fd, &t) != 0) {
    problem = path + QStringLiteral(" is no serial line: ") + Errno();
    ::close(fd);
    return -1;
  }
  ::cfmakeraw(&t);
  // CLOCAL ignores the modem control lines, and CREAD enables the receiver.
  t.c_cflag |= CLOCAL | CREAD;
  // With VMIN 1 and VTIME 0, a read returns as soon as one byte is there, so each read's time
  // stays close to when its bytes arrived.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  ::cfsetispeed(&t, Speed(baud));
  ::cfsetospeed(&t, Speed(baud));
  if (::tcsetattr(fd, TCSANOW, &t) != 0) {
    problem = path + QStringLiteral(": cannot set %1 baud: ").arg(baud) + Errno();
    ::close(fd);
    return -1;
  }
  // The caller keeps `low`, so the driver's setting can be restored before the descriptor is
  // closed.
  low.Request(fd);
  return fd;
}

// An adapter that holds received bytes back longer than 1 ms.
QString LatencyWarning(const QString& path) {
  // No warning when the path is not a known adapter, or when its latency timer is at most 1 ms. A
  // 16 ms timer gives a message naming 16 ms.
  const auto adapters = zelnet_ports::DiscoverPorts();
  const zelnet_ports::Adapter* a = zelnet_ports::FindAdapter(adapters, path);
  if (!a || a->latencyTimerMs <= 1) return {};
  return QStringLiteral(
             "%1 (%2): the adapter's latency timer is %3 ms, so its bytes arrive up "
             "to %3 ms late (set it to 1: echo 1 > "
             "/sys/bus/usb-serial/devices/%4/latency_timer)")
      .arg(path, a->driver)
      .arg(a->latencyTimerMs)
      .arg(a->kernelName);
}

// A pipe whose read end a reader thread polls. Raise makes that end readable, which wakes the
// thread's poll so it can return.
class StopPipe {
 public:
  StopPipe() { ok_ = ::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) == 0; }
  ~StopPipe() {
    if (!ok_) return;
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  bool Ok() const { return ok_; }
  int Fd() const { return fds_[0]; }
  void Raise() {
    const char c = 0;
    // One byte is enough, since the thread ends at any readiness of the pipe. The write is
    // non-blocking and its result is ignored.
    [[maybe_unused]] const auto n = ::write(fds_[1], &c, 1);
  }

 private:
  int fds_[2] = {-1, -1};
  bool ok_ = false;
};

// A local line read on its own thread.
class DeviceTap final : public LineSource {
 public:
  DeviceTap(int fd, Direction direction, ReadQueue& queue, zelnet_ports::LowLatency low)
      : fd_(fd), direction_(direction), queue_(queue), low_(low) {
    // The thread starts only after every member is initialised, because it is created in the
    // constructor's body.
    thread_ = std::thread([this] { Run(); });
  }
  ~DeviceTap() override { Stop(); }
  // Returns at once when there is no running thread. Restoring and closing the descriptor come
  // only after the join, so the thread never reads a closed descriptor.
  void Stop() override {
    if (!thread_.joinable()) return;
    stop_.Raise();
    thread_.join();
    low_.Restore(fd_);
    ::close(fd_);
  }

 private:
  void Run() {
    uint8_t buffer[kReadSize];
    for (;;) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_.Fd(), POLLIN, 0}};
      // Waits with no time-out. A signal interruption retries the poll, and any other poll failure
      // ends the tap as lost.
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return queue_.Lost(QStringLiteral("poll: ") + Errno());
      }
      // The stop is checked before the read, so a stop wins even when the line has bytes waiting.
      if (fds[1].revents) return;
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      // The time is taken as the read returns, which is what a record's first and last times mean.
      const Nanos time = CaptureClock();
      if (n > 0) {
        queue_.Put({direction_, time, std::vector<uint8_t>(buffer, buffer + n)});
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        return queue_.Lost(QStringLiteral("the %1 line has gone (%2)")
                               .arg(direction_ == Direction::Host ? "host" : "unit",
                                    n == 0 ? QStringLiteral("hung up") : Errno()));
      }
    }
  }

  int fd_;
  Direction direction_;
  ReadQueue& queue_;
  zelnet_ports::LowLatency low_;
  StopPipe stop_;
  std::thread thread_;
};

// A line on another machine read on its own thread.
class NetTap final : public LineSource {
 public:
  NetTap(std::unique_ptr<zelnet_ports::NetLine> line, Direction direction, ReadQueue& queue)
      : line_(std::move(line)), direction_(direction), queue_(queue) {
    thread_ = std::thread([this] { Run(); });
  }
  ~NetTap() override { Stop(); }
  void Stop() override {
    if (!thread_.joinable()) return;
    // The thread sees the flag within one read's wait of kNetReadWaitMs.
    stop_ = true;
    thread_.join();
  }

 private:
  void Run() {
    uint8_t buffer[kReadSize];
    while (!stop_) {
      const size_t n = line_->Read(buffer, sizeof buffer, kNetReadWaitMs);
      const Nanos time = CaptureClock();
      if (n > 0) queue_.Put({direction_, time, std::vector<uint8_t>(buffer, buffer + n)});
      // Bytes read in the same pass as the loss are queued before the loss is reported.
      if (line_->Lost()) return queue_.Lost(line_->LostReason());
    }
  }

  std::unique_ptr<zelnet_ports::NetLine> line_;
  Direction direction_;
  ReadQueue& queue_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Bytes on their way to one side.
class Forward {
 public:
  // Takes what fits; returns how many bytes did not.
  size_t Add(const uint8_t* p, size_t n) {
    // Room is the limit less what is still pending. For example, with 1,048,000 bytes pending and
    // n = 1000, room is 576, 576 bytes are taken, and 424 are returned as not taken.
    const size_t room = kForwardLimit - std::min(kForwardLimit, bytes_.size() - head_);
    const size_t taken = std::min(room, n);
    bytes_.insert(bytes_.end(), p, p + taken);
    return n - taken;
  }
  bool Empty() const { return head_ == bytes_.size(); }
  // Writes what the side takes now; false when the side is gone.
  bool Flush(int fd) {
    while (!Empty()) {
      const ssize_t n = ::write(fd, bytes_.data() + head_, bytes_.size() - head_);
      // A full side (EAGAIN) keeps the rest for the next pass. Any other error reports the side as
      // gone.
      if (n < 0) return errno == EAGAIN || errno == EINTR;
      head_ += static_cast<size_t>(n);
    }
    // The vector is reset only once everything was written. Until then, written bytes stay before
    // head_.
    bytes_.clear();
    head_ = 0;
    return true;
  }

 private:
  std::vector<uint8_t> bytes_;
  size_t head_ = 0;
};

// Holds the pseudo-terminal master, which the host program reaches through the slave and the
// symbolic link, and the unit's device.
class Proxy final : public LineSource {
 public:
  Proxy(int master, int slave, int unit, QString link, ReadQueue& queue,
        zelnet_ports::LowLatency low)
      : master_(master),
        slave_(slave),
        unit_(unit),
        link_(std::move(link)),
        queue_(queue),
        low_(low) {
    thread_ = std::thread([this] { Run(); });
  }
  ~Proxy() override { Stop(); }
  // Joins first, then restores and closes every descriptor and removes the symbolic link.
  void Stop() override {
    if (!thread_.joinable()) return;
    stop_.Raise();
    thread_.join();
    low_.Restore(unit_);
    ::close(unit_);
    ::close(slave_);
    ::close(master_);
    ::unlink(QFile::encodeName(link_).constData());
  }
  // Bytes not forwarded because a side's queue was full. They are still in the capture.
  uint64_t Dropped() const override { return dropped_; }

 private:
  // One side's bytes: recorded, then queued for the other side.
  bool Take(int fd, Direction direction, Forward& to) {
    uint8_t buffer[kReadSize];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    const Nanos time = CaptureClock();
    if (n > 0) {
      // Recorded before forwarding, so the capture holds bytes even when Add drops them.
      queue_.Put({direction, time, std::vector<uint8_t>(buffer, buffer + n)});
      dropped_ += to.Add(buffer, static_cast<size_t>(n));
      return true;
    }
    // EIO on the master is not a failure, but on the unit line it is. A read of 0 also counts as
    // failure.
    return n < 0 && (errno == EAGAIN || errno == EINTR || (fd == master_ && errno == EIO));
  }

  void Run() {
    for (;;) {
      // POLLOUT is asked for only while a side has pending bytes. Otherwise the always-writable
      // descriptors would wake poll without end.
      pollfd fds[3] = {{master_, static_cast<short>(POLLIN | (toHost_.Empty() ? 0 : POLLOUT)), 0},
                       {unit_, static_cast<short>(POLLIN | (toUnit_.Empty() ? 0 : POLLOUT)), 0},
                       {stop_.Fd(), POLLIN, 0}};
      if (::poll(fds, 3, -1) < 0) {
        if (errno == EINTR) continue;
        return queue_.Lost(QStringLiteral("poll: ") + Errno());
      }
      if (fds[2].revents) return;
      if ((fds[0].revents & POLLIN) && !Take(master_, Direction::Host, toUnit_))
        return queue_.Lost(QStringLiteral("the proxy's pseudo-terminal failed: ") + Errno());
      // POLLHUP and POLLERR lead to a read, whose result tells whether the unit line has gone.
      if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) && !Take(unit_, Direction::Unit, toHost_))
        return queue_.Lost(QStringLiteral("the unit line has gone (%1)").arg(Errno()));
      // Both sides are flushed on every pass. Only a failure on the unit side ends the proxy.
      if (!toUnit_.Flush(unit_))
        return queue_.Lost(QStringLiteral("the unit line has gone (%1)").arg(Errno()));
      // The host program may close its end and open it again: what it does not take waits.
      toHost_.Flush(master_);
    }
  }

  int master_;
  int slave_;
  int unit_;
  QString link_;
  ReadQueue& queue_;
  zelnet_ports::LowLatency low_;
  StopPipe stop_;
  Forward toUnit_;
  Forward toHost_;
  std::atomic<uint64_t> dropped_{0};
  std::thread thread_;
};

// Records the name as given and its resolved target in `info`. An empty target means the name
// resolved to nothing.
QString ResolvedTarget(const QString& port, LineInfo& info) {
  info.port = port;
  info.target = zelnet_ports::Resolve(port).target;
  return info.target;
}

}  // namespace

Nanos CaptureClock() {
  // The offset is computed once, on the first call. Times then read like real time but follow the
  // monotonic clock. For example, real 1000 s and monotonic 40 s give an offset of 960 s, so
  // monotonic 41 s becomes 1001 s.
  static const Nanos offset = Read(CLOCK_REALTIME) - Read(CLOCK_MONOTONIC);
  return Read(CLOCK_MONOTONIC) + offset;
}

bool KnownBaud(uint32_t baud) {
  return Speed(baud) != B0;
}

ReadQueue::ReadQueue(std::function<void()> ready) : ready_(std::move(ready)) {
  // An eventfd counter. Any number of writes leave it readable until one read clears it.
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // The notifier is a child of the queue, so it is deleted with the queue.
  auto* notifier = new QSocketNotifier(wake_, QSocketNotifier::Read, this);
  pause_.setSingleShot(true);
  pause_.setTimerType(Qt::PreciseTimer);
  connect(&pause_, &QTimer::timeout, notifier, [notifier] { notifier->setEnabled(true); });
  // Runs on the event loop's thread. ready_ is called there, never on a reader thread.
  connect(notifier, &QSocketNotifier::activated, this, [this, notifier] {
    uint64_t n = 0;
    [[maybe_unused]] const auto r = ::read(wake_, &n, sizeof n);
    ready_();
    // While reads keep coming, they are taken in batches at most every kBatchMs.
    notifier->setEnabled(false);
    pause_.start(kBatchMs);
  });
}

ReadQueue::~ReadQueue() {
  ::close(wake_);
}

void ReadQueue::Put(LineRead read) {
  {
    const std::lock_guard lock(mutex_);
    reads_.push_back(std::move(read));
    // The event loop is told once per batch.
    if (reads_.size() > 1) return;
  }
  // Written only when this read made the queue non-empty. For example, three Puts before one Take
  // write the eventfd once.
  const uint64_t one = 1;
  [[maybe_unused]] const auto n = ::write(wake_, &one, sizeof one);
}

void ReadQueue::Lost(const QString& why) {
  {
    const std::lock_guard lock(mutex_);
    // Only the first reason is kept, even when several threads fail.
    if (lost_.isEmpty()) lost_ = why;
  }
  const uint64_t one = 1;
  // Lost always wakes the loop, so a loss is seen even with no reads pending.
  [[maybe_unused]] const auto n = ::write(wake_, &one, sizeof one);
}

std::vector<LineRead> ReadQueue::Take() {
  const std::lock_guard lock(mutex_);
  std::vector<LineRead> reads;
  // Leaves the queue empty, so the next Put wakes the loop again.
  reads.swap(reads_);
  return reads;
}

QString ReadQueue::LostReason() const {
  const std::lock_guard lock(mutex_);
  return lost_;
}

std::unique_ptr<LineSource> OpenTap(const QString& port, uint32_t baud, Direction direction,
                                    ReadQueue& queue, LineInfo& info, QString& problem) {
  const QString target = ResolvedTarget(port, info);
  // A name that resolves to nothing fails before anything is opened.
  if (target.isEmpty()) {
    problem = port + QStringLiteral(" names no port");
    return nullptr;
  }
  zelnet_ports::NetOpenOptions options;
  options.baud = baud;
  // While a network line is being opened, window events keep being processed.
  options.idle = [] { QCoreApplication::processEvents(); };
  return zelnet_ports::OpenTarget<LineSource>(
      target, options, problem,
      {[&](const QString& path) -> std::unique_ptr<LineSource> {
         zelnet_ports::LowLatency low;
         // Opened read-only, since a tap never writes to the line it watches.
         const int fd = OpenDevice(path, baud, O_RDONLY, low, problem);
         if (fd < 0) return nullptr;
         // Only a local device can carry the latency warning.
         info.warning = LatencyWarning(path);
         return std::make_unique<DeviceTap>(fd, direction, queue, low);
       },
       [&](std::unique_ptr<zelnet_ports::NetLine> line) -> std::unique_ptr<LineSource> {
         return std::make_unique<NetTap>(std::move(line), direction, queue);
       }});
}

std::unique_ptr<LineSource> OpenProxy(const QString& link, const QString& unitPort, uint32_t baud,
                                      ReadQueue& queue, LineInfo& hostInfo, LineInfo& unitInfo,
                                      QString& problem) {
  const QString target = ResolvedTarget(unitPort, unitInfo);
  const auto parsed = zelnet_ports::ParseTarget(target);
  // The proxy needs a local device to forward to. A network target, or a name that does not parse,
  // is refused.
  if (target.isEmpty() || !parsed || zelnet_ports::IsNetwork(*parsed)) {
    problem = unitPort + QStringLiteral(" is no local port (the proxy forwards to a device)");
    return nullptr;
  }
  const QByteArray linkPath = QFile::encodeName(link);
  struct stat st {};
  // A file at the link path that is not a symbolic link is refused, so it is never replaced. A
  // missing path or an old link is accepted.
  if (::lstat(linkPath.constData(), &st) == 0 && !S_ISLNK(st.st_mode)) {
    problem = link + QStringLiteral(" exists and is no symbolic link");
    return nullptr;
  }
  zelnet_ports::LowLatency low;
  // Opened read-write, since the proxy writes the host program's requests to the unit.
  const int unit = OpenDevice(target, baud, O_RDWR, low, problem);
  if (unit < 0) return nullptr;
  unitInfo.warning = LatencyWarning(target);
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  char name[128] = {};
  // If any step fails, what is open so far is closed, with the unit's latency setting restored
  // first.
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
      ::ptsname_r(master, name, sizeof name) != 0) {
    problem = QStringLiteral("cannot make a pseudo-terminal: ") + Errno();
    if (master >= 0) ::close(master);
    low.Restore(unit);
    ::close(unit);
    return nullptr;
  }
  // The proxy holds the slave open, raw, so the line stays while the host program closes and
  // opens it again; it never reads it.
  zelnet_ports::LowLatency none;
  QString slaveProblem;
  const int slave = OpenDevice(QString::fromLocal8Bit(name), baud, O_RDWR, none, slaveProblem);
  ::unlink(linkPath.constData());
  if (slave < 0 || ::symlink(name, linkPath.constData()) != 0) {
    problem = slave < 0 ? slaveProblem : link + QStringLiteral(": ") + Errno();
    if (slave >= 0) ::close(slave);
    ::close(master);
    low.Restore(unit);
    ::close(unit);
    return nullptr;
  }
  hostInfo.port = link;
  // The host side's target is the pseudo-terminal's own name, and its port is the link.
  hostInfo.target = QString::fromLocal8Bit(name);
  return std::make_unique<Proxy>(master, slave, unit, link, queue, low);
}

}  // namespace velkor::monitor
