/*
 * Relays bytes between a host pseudo-terminal and a unit's line, copying each direction to its own
 * tap pseudo-terminal and recording what passed. The constructor opens the unit line raw, makes
 * the three pseudo-terminals and a stop pipe, and only then starts Run on its own thread. The
 * destructor writes one byte to the pipe to wake that thread, joins it, then closes every
 * descriptor. Run and the three getters share the recorded vectors under one mutex; the getters
 * return copies.
 */
#include "TapRelay.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>

namespace velkor::test {

namespace {

// Puts a terminal descriptor into raw mode with cfmakeraw; it returns false if either call fails,
// for example on a descriptor that is not a terminal.
bool Raw(int fd) {
  termios t{};
  if (::tcgetattr(fd, &t) != 0) return false;
  ::cfmakeraw(&t);
  return ::tcsetattr(fd, TCSANOW, &t) == 0;
}

// Returns only once all n bytes are out: a short write advances past what was taken, and a failed
// write waits up to 100 ms for POLLOUT before it retries the rest.
void WriteAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      pollfd out{fd, POLLOUT, 0};
      ::poll(&out, 1, 100);
      continue;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
}

}  // namespace

// Stops at the first failing step; descriptors already opened stay in pty, where the destructor
// closes them.
bool TapRelay::Make(Pty& pty) {
  pty.master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (pty.master < 0 || ::grantpt(pty.master) != 0 || ::unlockpt(pty.master) != 0) return false;
  char name[128] = {};
  if (::ptsname_r(pty.master, name, sizeof name) != 0) return false;
  pty.slavePath = name;
  pty.slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  return pty.slave >= 0 && Raw(pty.slave) && Raw(pty.master);
}

TapRelay::TapRelay(const std::string& unitPath) {
  unit_ = ::open(unitPath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  // The chain short-circuits, so nothing after a failure is created and the thread starts only
  // when every step succeeded.
  ok_ = unit_ >= 0 && Raw(unit_) && Make(host_) && Make(hostTap_) && Make(unitTap_) &&
        ::pipe2(stop_, O_CLOEXEC) == 0;
  if (ok_) thread_ = std::thread([this] { Run(); });
}

TapRelay::~TapRelay() {
  // The thread is joinable only if the constructor started it; the byte makes the stop pipe
  // readable, which ends Run.
  if (thread_.joinable()) {
    const char c = 0;
    [[maybe_unused]] const auto n = ::write(stop_[1], &c, 1);
    thread_.join();
  }
  // Descriptors that were never opened hold -1 and are skipped.
  for (const int fd : {unit_, host_.master, host_.slave, hostTap_.master, hostTap_.slave,
                       unitTap_.master, unitTap_.slave, stop_[0], stop_[1]}) {
    if (fd >= 0) ::close(fd);
  }
}

void TapRelay::Run() {
  uint8_t buffer[4096];
  for (;;) {
    pollfd fds[5] = {{host_.master, POLLIN, 0},
                     {unit_, POLLIN, 0},
                     {hostTap_.master, POLLIN, 0},
                     {unitTap_.master, POLLIN, 0},
                     {stop_[0], POLLIN, 0}};
    // The pollfd array is rebuilt on each pass, and a failed poll simply polls again.
    if (::poll(fds, 5, -1) < 0) continue;
    // Any event on the stop pipe ends the loop, even when data is still waiting on other
    // descriptors.
    if (fds[4].revents) return;
    for (int i = 0; i < 4; ++i) {
      if (!(fds[i].revents & POLLIN)) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      // End of file or a read error drops this pass only; the descriptor stays in the poll set.
      if (n <= 0) continue;
      const size_t count = static_cast<size_t>(n);
      // The lock covers the forwarding writes as well, so a getter waits until the chunk is both
      // recorded and delivered.
      const std::lock_guard lock(mutex_);
      if (i == 0) {  // the host program's bytes: to the unit, and a copy to the host's tap
        hostBytes_.insert(hostBytes_.end(), buffer, buffer + count);
        // The tap gets its copy before the unit does.
        WriteAll(hostTap_.master, buffer, count);
        WriteAll(unit_, buffer, count);
      } else if (i == 1) {  // the unit's: to the host program, and a copy to the unit's tap
        unitBytes_.insert(unitBytes_.end(), buffer, buffer + count);
        WriteAll(unitTap_.master, buffer, count);
        WriteAll(host_.master, buffer, count);
      } else {  // a monitor must never write to its taps
        // Indices 2 and 3 are the tap masters, so anything read there was written to a tap's
        // slave.
        tapWrites_.insert(tapWrites_.end(), buffer, buffer + count);
      }
    }
  }
}

// The copy is taken under the lock, so the caller can keep using it while Run appends.
std::vector<uint8_t> TapRelay::HostBytes() const {
  const std::lock_guard lock(mutex_);
  return hostBytes_;
}

std::vector<uint8_t> TapRelay::UnitBytes() const {
  const std::lock_guard lock(mutex_);
  return unitBytes_;
}

std::vector<uint8_t> TapRelay::WrittenToTaps() const {
  const std::lock_guard lock(mutex_);
  return tapWrites_;
}

}  // namespace velkor::test
