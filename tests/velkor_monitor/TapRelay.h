// The wiring of a tapped line, played by a test: the host program's pseudo-terminal, the unit's
// line (a simulator's), and two tap pseudo-terminals that get a copy of each direction, as a
// Y-cable's two adapters would. A thread of its own copies every byte the moment it arrives and
// keeps what each direction carried; whatever the monitor writes to a tap is kept too.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velkor::test {

class TapRelay {
 public:
  // `unitPath`: the unit's line (the slave of the simulator's pseudo-terminal).
  explicit TapRelay(const std::string& unitPath);
  ~TapRelay();
  TapRelay(const TapRelay&) = delete;
  TapRelay& operator=(const TapRelay&) = delete;

  bool Ok() const { return ok_; }
  // What the host program opens, and the two taps the monitor reads.
  const std::string& HostPath() const { return host_.slavePath; }
  const std::string& HostTapPath() const { return hostTap_.slavePath; }
  const std::string& UnitTapPath() const { return unitTap_.slavePath; }

  // The bytes each direction carried so far, and the bytes written to either tap.
  std::vector<uint8_t> HostBytes() const;
  std::vector<uint8_t> UnitBytes() const;
  std::vector<uint8_t> WrittenToTaps() const;

 private:
  struct Pty {
    int master = -1;
    int slave = -1;  // held open, raw, so that nothing echoes before the program sets its line
    std::string slavePath;
  };
  static bool Make(Pty& pty);
  void Run();

  Pty host_;
  Pty hostTap_;
  Pty unitTap_;
  int unit_ = -1;
  int stop_[2] = {-1, -1};
  bool ok_ = false;
  mutable std::mutex mutex_;
  std::vector<uint8_t> hostBytes_;
  std::vector<uint8_t> unitBytes_;
  std::vector<uint8_t> tapWrites_;
  std::thread thread_;
};

}  // namespace velkor::test
