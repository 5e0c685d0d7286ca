// What the production line's benchmarks share: the CPU of a process, a unit (a paced simulator
// whose observer notes when its update's first block and DownloadFinish answer passed and how
// many bytes its update put on the line), plugging a unit in behind a port's name, and starting a
// program with extra environment variables.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bvsim.h"

extern char** environ;

namespace watchbench {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

inline double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// User + system CPU of a process so far, in seconds.
inline double ProcessCpu(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string f;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> f; ++i) {
    if (i == 14) utime = std::stoull(f);
    if (i == 15) stime = std::stoull(f);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The share of a core a process used over `span`.
inline double CpuPercentOver(pid_t pid, std::chrono::seconds span) {
  const double before = ProcessCpu(pid);
  const auto start = Clock::now();
  std::this_thread::sleep_for(span);
  return (ProcessCpu(pid) - before) / Seconds(Clock::now() - start) * 100;
}

// One unit: a simulator whose observer notes the first block and the DownloadFinish answer.
struct Unit {
  Unit(const std::string& serial, unsigned baud) {
    bvsim::Config c;
    c.firmwareSize = 0x80000;
    c.baud = baud;
    c.serialNumber = serial;
    sim = std::make_unique<bvsim::Simulator>(c);
    sim->SetObserver([this](bool sent, const bvsim::Frame& f) {
      std::lock_guard lock(mu);
      // The update's own bytes begin with the first Poll after the identification.
      if (!sent && f.Command() == 0x37) identified = true;
      if (!sent && f.Command() == 0x33 && identified && !updating) updating = true;
      if (updating && !finishSeen) lineBytes += f.bytes.size();
      if (!sent && f.Command() == 0x50 && f.SubCommand() == 0x02 && !blockSeen) {
        blockSeen = true;
        firstBlock = f.first;
      }
      if (!sent && f.Command() == 0x50 && f.SubCommand() == 0x03) finishRequested = true;
      if (sent && finishRequested && !finishSeen) {
        finishSeen = true;
        finished = f.t;
      }
      if (!sent && finishSeen && f.Command() == 0x37) checked = true;
    });
  }
  bool Wait(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      {
        std::lock_guard lock(mu);
        if (done()) return true;
      }
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  std::unique_ptr<bvsim::Simulator> sim;
  std::mutex mu;
  bool identified = false, updating = false, blockSeen = false, finishRequested = false,
       finishSeen = false;
  bool checked = false;
  size_t lineBytes = 0;
  Clock::time_point firstBlock, finished;
};

// Puts target behind the name port (a unit plugged in).
inline void Link(const std::string& port, const std::string& target) {
  std::filesystem::remove(port);
  std::filesystem::create_symlink(target, port);
}

// Starts args[0] with args and the environment plus `extra` ("NAME=value"), its standard
// output into outFile; 0 when it could not be started.
inline pid_t Spawn(std::vector<std::string> args, const std::vector<std::string>& extra,
                   const std::string& outFile) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env(extra);
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, outFile.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) {
    std::perror("posix_spawn");
    pid = 0;
  }
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// When one unit was plugged in, wrote its first block and had DownloadFinish answered, and the
// line time of its update's own bytes.
struct UnitTimes {
  int port = 0;
  Clock::time_point plugged, firstBlock, finished;
  double lineSeconds = 0;
  bool ok = false;  // identified again after its update
};

// Plugs unitsPerPort units (serial numbers tag, port and number) into every port at once, one
// after the other on each port: each is taken away once it has been identified again after its
// update, and the next one is plugged in at once.
inline std::vector<UnitTimes> PlugUnits(const std::vector<std::string>& ports, int unitsPerPort,
                                        unsigned baud, const std::string& tag) {
  std::mutex mu;
  std::vector<UnitTimes> times;
  std::vector<std::thread> benches;
  for (int p = 0; p < static_cast<int>(ports.size()); ++p)
    benches.emplace_back([&, p] {
      for (int u = 0; u < unitsPerPort; ++u) {
        Unit unit(tag + std::to_string(p) + "-U" + std::to_string(u), baud);
        if (!unit.sim->Start()) return;
        UnitTimes t;
        t.port = p;
        t.plugged = Clock::now();
        Link(ports[static_cast<size_t>(p)], unit.sim->SlavePath());
        t.ok = unit.Wait([&] { return unit.checked; }, 600s);
        t.firstBlock = unit.firstBlock;
        t.finished = unit.finished;
        t.lineSeconds = static_cast<double>(unit.lineBytes) * 10 / baud;
        // Its name first: were the simulator stopped first, its pseudo-terminal's number could
        // be given to another port's next unit while this name still led to it.
        std::filesystem::remove(ports[static_cast<size_t>(p)]);
        unit.sim->Stop();
        std::lock_guard lock(mu);
        times.push_back(t);
      }
    });
  for (auto& b : benches) b.join();
  return times;
}

inline const char* Verdict(bool ok) {
  return ok ? "OK" : "MISSED";
}

}  // namespace watchbench
