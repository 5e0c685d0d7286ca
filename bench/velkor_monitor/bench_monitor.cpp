// velkor-cli monitor as a real process:
//  1. two tap pseudo-terminals, each direction paced at 115200 baud for S seconds (60 by
//     default): requests on the host's tap, answers on the unit's, back to back. Goals: every
//     byte in a packet (none lost), the monitor's CPU <= 2 % of a core, and from a frame's last
//     byte written to its packet read from `-w -` a median <= 2 ms;
//  2. --proxy: a Poll written to the proxy's link and answered at once by a unit on a
//     pseudo-terminal, against the same exchange without the proxy; goal: the proxy adds <= 1 ms
//     to the median exchange.
//   bench_velkor_monitor [SECONDS]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Crc.h"
#include "LineFramer.h"

// Handed to posix_spawn so the monitor starts with this process's whole environment.
extern char** environ;

namespace {

using Bytes = std::vector<uint8_t>;
using velkor::monitor::Nanos;

// Sets the pacing in LineTime and matches the --baud given to the monitor, so frames are written
// no faster than such a line could carry them.
constexpr unsigned kBaud = 115200;

// A frame with its check code appended.
Bytes WithCrc(Bytes frame) {
  // Two zero bytes are appended first and the check code is computed over the frame with them in
  // place, then stored over them low byte first.
  frame.resize(frame.size() + 2);
  const uint16_t crc = velkor::CalcCrc(frame.data(), frame.size());
  frame[frame.size() - 2] = static_cast<uint8_t>(crc & 0xFF);
  frame[frame.size() - 1] = static_cast<uint8_t>(crc >> 8);
  return frame;
}

// Monotonic nanoseconds: the same clock SleepUntil waits on, so a deadline built from Now() can be
// handed to it directly.
Nanos Now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return Nanos{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

void SleepUntil(Nanos t) {
  // An absolute deadline, so time lost to a late wake-up is not carried into the next frame;
  // clock_nanosleep returns its error number rather than setting errno, hence the direct compare
  // with EINTR.
  timespec at{static_cast<time_t>(t / 1'000'000'000), static_cast<long>(t % 1'000'000'000)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
  }
}

struct Pty {
  int master = -1;
  int slave = -1;
  std::string path;
  // Returns false at the first failing step; descriptors opened by then are closed by the
  // destructor. Both ends are set raw so frame bytes pass through unchanged, with no echo or
  // line-ending translation.
  bool Make() {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return false;
    char name[128] = {};
    if (ptsname_r(master, name, sizeof name) != 0) return false;
    path = name;
    slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t{};
    if (slave < 0 || tcgetattr(slave, &t) != 0) return false;
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    tcgetattr(master, &t);
    cfmakeraw(&t);
    return tcsetattr(master, TCSANOW, &t) == 0;
  }
  ~Pty() {
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
  }
};

struct Child {
  // Stays -1 when the spawn failed; `out` is still set in that case.
  pid_t pid = -1;
  int out = -1;  // its standard output
};

// argv[0] must be a path, since posix_spawn does not search PATH. The dup2 gives the child a
// standard output without close-on-exec, and the parent closes the write end so that reading `out`
// ends once the child exits.
Child Spawn(const std::vector<std::string>& args) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  Child child;
  if (posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
    child.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  child.out = fds[0];
  return child;
}

// For an even count this is the upper middle: four values give index 2.
double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}
double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  // The index is floor(p × size), clamped to the last element: 500 values at 0.99 give index 495.
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// Reads pcapng from `fd` as it comes: each enhanced packet's interface and length, with the time
// it was read. Returns when the stream ends.
struct Arrival {
  int iface;
  size_t length;
  Nanos time;
};
// Walks pcapng blocks: type at offset 0, total length at 4. For an enhanced packet block (type 6),
// the interface is at 8 and the captured length at 20. Other blocks are skipped, and a partial
// block waits in `buffer` for the next read. All packets decoded from one read share that read's
// time.
std::vector<Arrival> ReadPackets(int fd) {
  std::vector<Arrival> arrivals;
  std::vector<uint8_t> buffer;
  uint8_t chunk[65536];
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    const Nanos t = Now();
    if (n <= 0) return arrivals;
    buffer.insert(buffer.end(), chunk, chunk + n);
    size_t at = 0;
    while (buffer.size() - at >= 12) {
      uint32_t type, length;
      memcpy(&type, buffer.data() + at, 4);
      memcpy(&length, buffer.data() + at + 4, 4);
      if (buffer.size() - at < length) break;
      if (type == 6) {
        uint32_t iface, captured;
        memcpy(&iface, buffer.data() + at + 8, 4);
        memcpy(&captured, buffer.data() + at + 20, 4);
        arrivals.push_back({static_cast<int>(iface), captured, t});
      }
      at += length;
    }
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(at));
  }
}

// Loops until every byte has been taken, since a pseudo-terminal may accept only part of a write.
void WriteAll(int fd, const Bytes& b) {
  size_t done = 0;
  while (done < b.size()) {
    const ssize_t n = write(fd, b.data() + done, b.size() - done);
    if (n > 0) done += static_cast<size_t>(n);
  }
}

Nanos LineTime(size_t bytes) {
  // Ten bits a byte (start, eight data, stop): six bytes at 115200 baud take 60 × 1e9 / 115200 ≈
  // 520,833 ns.
  return static_cast<Nanos>(bytes) * 10 * 1'000'000'000 / kBaud;
}

int Taps(double seconds) {
  Pty host;
  Pty unit;
  if (!host.Make() || !unit.Make()) return std::fprintf(stderr, "no pty\n"), 1;
  // The monitor runs one second longer than the writing, so it sees the last frames before it
  // exits and closes its output.
  const std::string duration = std::to_string(seconds + 1);
  Child monitor = Spawn({VELKOR_CLI, "monitor", "--host-line", host.path, "--unit-line", unit.path,
                         "--baud", "115200", "-w", "-", "--seconds", duration});
  if (monitor.pid < 0) return std::fprintf(stderr, "cannot start velkor-cli\n"), 1;
  std::vector<Arrival> arrivals;
  // Reads the monitor's output while it runs, so the pipe never fills and stalls it; the thread
  // ends when the monitor exits.
  std::thread reader([&] { arrivals = ReadPackets(monitor.out); });
  usleep(300000);  // the monitor opens its lines

  // A 6-byte request; the answer is 7 bytes once its check code is added.
  const Bytes request = {0x02, 0x03, 0x06, 0x33, 0xDA, 0x81};
  const Bytes answer = WithCrc({0x02, 0x03, 0x07, 0x80, 0x02});
  // Each direction at line speed: the next frame leaves when the last one's bytes would have.
  std::vector<Nanos> sent[2];
  size_t bytes[2] = {0, 0};
  const Nanos start = Now();
  const Nanos end = start + static_cast<Nanos>(seconds * 1e9);
  // The answers start half a request's line time later (≈ 260 µs), so the two directions are not
  // written at the same instant.
  Nanos next[2] = {start, start + LineTime(request.size()) / 2};
  for (;;) {
    // The direction due first goes next; on a tie the host goes first.
    const int d = next[0] <= next[1] ? 0 : 1;
    if (next[d] >= end) break;
    SleepUntil(next[d]);
    const Bytes& frame = d == 0 ? request : answer;
    WriteAll(d == 0 ? host.master : unit.master, frame);
    sent[d].push_back(Now());
    bytes[d] += frame.size();
    // Advanced from the scheduled time, not from Now(), so late wake-ups do not lower the rate.
    next[d] += LineTime(frame.size());
  }
  rusage usage{};
  int status = 0;
  // Blocks until the monitor has exited; the usage it fills in is the monitor's own CPU time.
  wait4(monitor.pid, &status, 0, &usage);
  reader.join();
  close(monitor.out);

  std::vector<double> latency;
  size_t index[2] = {0, 0};
  size_t got[2] = {0, 0};
  // The k-th packet on an interface is timed against the k-th frame written in that direction;
  // interface 0 is taken as the host's tap, and packets beyond the frames written are counted but
  // not timed.
  for (const Arrival& a : arrivals) {
    const int d = a.iface == 0 ? 0 : 1;
    got[d] += a.length;
    if (index[d] < sent[d].size())
      latency.push_back(static_cast<double>(a.time - sent[d][index[d]]) / 1e6);
    ++index[d];
  }
  const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  std::printf(
      "taps at %u baud for %.0f s: host %zu frames (%zu bytes), unit %zu frames (%zu bytes)\n",
      kBaud, seconds, sent[0].size(), bytes[0], sent[1].size(), bytes[1]);
  // Lost is bytes written minus bytes captured, signed, so a surplus shows as a negative number.
  std::printf("  bytes in packets: host %zu, unit %zu (lost %zd) [goal: none lost]\n", got[0],
              got[1],
              static_cast<ssize_t>(bytes[0] + bytes[1]) - static_cast<ssize_t>(got[0] + got[1]));
  std::printf("  monitor CPU: %.2f %% of a core [goal <= 2 %%]\n", 100.0 * cpu / (seconds + 1));
  std::printf(
      "  last byte written to packet read: median %.3f ms, 99th %.3f ms [goal: median <= 2 ms]\n",
      Median(latency), Percentile(latency, 0.99));
  return 0;
}

// Round trips of a Poll through `path`, answered by the unit on `unitMaster` as soon as it is
// read.
std::vector<double> Exchanges(const std::string& path, int unitMaster, int count) {
  std::atomic<bool> stop{false};
  // The unit writes one 6-byte answer for each 6 bytes it reads; the 50 ms poll lets it notice
  // `stop`.
  std::thread unitThread([&] {
    const Bytes answer = WithCrc({0x02, 0x03, 0x06, 0x14});
    uint8_t b[256];
    size_t have = 0;
    while (!stop) {
      pollfd p{unitMaster, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const ssize_t n = read(unitMaster, b, sizeof b);
      if (n <= 0) continue;
      have += static_cast<size_t>(n);
      while (have >= 6) {
        WriteAll(unitMaster, answer);
        have -= 6;
      }
    }
  });
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios t{};
  tcgetattr(fd, &t);
  cfmakeraw(&t);
  tcsetattr(fd, TCSANOW, &t);
  const Bytes poll6 = {0x02, 0x03, 0x06, 0x33, 0xDA, 0x81};
  std::vector<double> times;
  for (int i = 0; i < count; ++i) {
    const Nanos t0 = Now();
    WriteAll(fd, poll6);
    size_t got = 0;
    uint8_t b[64];
    // Blocks until the whole 6-byte answer is in, which may come in several reads.
    while (got < 6) {
      const ssize_t n = read(fd, b, sizeof b);
      if (n > 0) got += static_cast<size_t>(n);
    }
    times.push_back(static_cast<double>(Now() - t0) / 1e6);
    // A 2 ms pause separates exchanges so that each one starts on an idle line.
    usleep(2000);
  }
  stop = true;
  unitThread.join();
  close(fd);
  return times;
}

int Proxy() {
  constexpr int kExchanges = 500;
  Pty direct;
  if (!direct.Make()) return 1;
  // The baseline: the pseudo-terminal's master plays the unit, and the exchange goes straight to
  // its slave.
  const double without = Median(Exchanges(direct.path, direct.master, kExchanges));

  Pty unit;
  if (!unit.Make()) return 1;
  // mkdtemp gives a fresh directory for the proxy's link name.
  char link[] = "/tmp/bench-monitor-proxy-XXXXXX";
  if (!mkdtemp(link)) return 1;
  const std::string path = std::string(link) + "/bv";
  Child monitor = Spawn({VELKOR_CLI, "monitor", "--proxy", path, "--unit-line", unit.path, "--baud",
                         "115200", "-w", "/dev/null"});
  // Output goes to /dev/null with -w, but standard output is still drained so the monitor cannot
  // block on it.
  std::thread drain([&] { ReadPackets(monitor.out); });
  // Waits up to 2 s (100 × 20 ms) for the monitor to create its link.
  for (int i = 0; i < 100 && access(path.c_str(), F_OK) != 0; ++i) usleep(20000);
  const double with = Median(Exchanges(path, unit.master, kExchanges));
  // Started without --seconds, the monitor runs until interrupted.
  kill(monitor.pid, SIGINT);
  int status = 0;
  waitpid(monitor.pid, &status, 0);
  drain.join();
  close(monitor.out);
  rmdir(link);
  std::printf(
      "proxy: median exchange %.3f ms through it, %.3f ms without: it adds %.3f ms "
      "[goal <= 1 ms]\n",
      with, without, with - without);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A non-numeric argument reads as 0 and is refused below.
  const double seconds = argc > 1 ? std::atof(argv[1]) : 60;
  if (seconds <= 0) return std::fprintf(stderr, "usage: bench_velkor_monitor [SECONDS]\n"), 2;
  const int taps = Taps(seconds);
  // Proxy runs only after Taps has succeeded; otherwise Taps' failing code is returned.
  return taps != 0 ? taps : Proxy();
}
