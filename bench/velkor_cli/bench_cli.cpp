// velkor-cli against bvsim, as a real process:
//  1. identify with --port, from process start to exit, against the line time of its exchange
//     (bvsim paced at 9600 baud); goal: no more than 50 ms above it;
//  2. poll --follow for S seconds (60 by default) against bvsim's event stream (a bill every
//     second), beside the window's poll loop for as long against the same stream: passes per
//     second (goal: the window's +-2 %), the process's CPU (goal <= 2 % of a core) and its memory
//     from the first tenth of the run to its end (goal: no growth);
//  3. download of a 32 KB file at 19200 baud against the line time of every byte plus the
//     procedure's own waits; goal: <= 1.03 x that floor.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "DownloadBench.h"
#include "Mainunit.h"
#include "QuietDialogs.h"
#include "bvsim.h"

extern char** environ;

namespace {

double NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// velkor-cli with these arguments, its standard output and error to /dev/null.
pid_t Spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::string program = VELKOR_CLI;
  argv.push_back(program.data());
  std::vector<std::string> copy = args;
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  if (posix_spawn(&pid, VELKOR_CLI, &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

struct Ended {
  int exit = -1;
  double cpuMs = 0;
};
Ended Wait(pid_t pid) {
  int status = 0;
  rusage usage{};
  Ended e;
  if (wait4(pid, &status, 0, &usage) != pid) return e;
  e.exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  e.cpuMs = usage.ru_utime.tv_sec * 1e3 + usage.ru_utime.tv_usec / 1e3 +
            usage.ru_stime.tv_sec * 1e3 + usage.ru_stime.tv_usec / 1e3;
  return e;
}

long RssKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  long value = 0;
  while (status >> key) {
    if (key == "VmRSS:") {
      status >> value;
      return value;
    }
    status.ignore(1 << 12, '\n');
  }
  return -1;
}

bvsim::Config Paced(unsigned baud) {
  bvsim::Config config;
  config.baud = baud;
  return config;
}

int Polls(const bvsim::Simulator& sim) {
  int n = 0;
  for (const bvsim::Frame& f : sim.ReceivedFrames()) n += f.Command() == 0x33;
  return n;
}

// A bill at the bezel every second while it runs.
class BillFeeder {
 public:
  explicit BillFeeder(bvsim::Simulator& sim)
      : thread_([this, &sim] {
          for (int i = 0; !stop_; ++i) {
            sim.InsertBill(i % 4);
            for (int t = 0; t < 10 && !stop_; ++t)
              std::this_thread::sleep_for(std::chrono::milliseconds(100));
          }
        }) {}
  ~BillFeeder() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

bool Identify() {
  constexpr unsigned kBaud = 9600;
  constexpr int kRuns = 20;
  bvsim::Simulator sim(Paced(kBaud));
  if (!sim.Start()) return false;
  std::vector<double> walls;
  for (int i = 0; i < kRuns; ++i) {
    const double start = NowMs();
    const pid_t pid = Spawn({"--port", sim.SlavePath(), "identify"});
    if (pid < 0 || Wait(pid).exit != 0) {
      std::fprintf(stderr, "velkor-cli identify failed\n");
      return false;
    }
    walls.push_back(NowMs() - start);
  }
  size_t bytes = 0;
  for (const bvsim::Frame& f : sim.ReceivedFrames()) bytes += f.bytes.size();
  for (const bvsim::Frame& f : sim.SentFrames()) bytes += f.bytes.size();
  const double lineMs = static_cast<double>(bytes) / kRuns * 10.0 * 1000.0 / kBaud;
  std::sort(walls.begin(), walls.end());
  const double median = walls[walls.size() / 2];
  std::printf("1. identify --port, process start to exit, %d runs, bvsim paced at %u baud\n", kRuns,
              kBaud);
  std::printf("  line time of the exchange %7.1f ms  (%zu bytes)\n", lineMs, bytes / kRuns);
  std::printf("  wall: min %7.1f  median %7.1f  max %7.1f ms\n", walls.front(), median,
              walls.back());
  std::printf("  median above the line time %7.1f ms (goal <= 50)  %s\n", median - lineMs,
              median - lineMs <= 50 ? "MET" : "MISSED");
  return median - lineMs <= 50;
}

// The window's poll loop for `seconds` against the stream; its passes per second.
double WindowLoop(int seconds) {
  bvsim::Simulator sim(Paced(9600));
  if (!sim.Start()) return 0;
  qputenv("ZELNET_COM1", QByteArray::fromStdString(sim.SlavePath()));
  for (int n = 2; n <= 4; ++n)
    qputenv(("ZELNET_COM" + std::to_string(n)).c_str(), "/nonexistent/zelnet-com");
  QuietDialogs dialogs;
  velkor::TMainForm form(velkor::TMainForm::Setup{&dialogs, {}});
  auto* start = form.findChild<QPushButton*>(QStringLiteral("BtnStartPoll"));
  auto* stop = form.findChild<QPushButton*>(QStringLiteral("BtnStopPoll"));
  if (!start || !stop) return 0;
  BillFeeder feeder(sim);
  sim.ClearReceived();
  const double t0 = NowMs();
  QTimer::singleShot(seconds * 1000, [stop] { stop->click(); });
  start->click();
  const double wall = NowMs() - t0;
  return Polls(sim) * 1000.0 / wall;
}

bool Follow(int seconds) {
  const double window = WindowLoop(seconds);
  bvsim::Simulator sim(Paced(9600));
  if (!sim.Start()) return false;
  BillFeeder feeder(sim);
  const double t0 = NowMs();
  const pid_t pid =
      Spawn({"--port", sim.SlavePath(), "poll", "--follow", "--seconds", std::to_string(seconds)});
  if (pid < 0) return false;
  long early = -1;
  long middle = -1;
  long late = -1;
  while (NowMs() - t0 < seconds * 1000.0 - 500) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    const long rss = RssKb(pid);
    if (early < 0 && NowMs() - t0 >= seconds * 100.0) early = rss;
    if (middle < 0 && NowMs() - t0 >= seconds * 500.0) middle = rss;
    if (rss > 0) late = rss;
  }
  const Ended e = Wait(pid);
  const double wall = NowMs() - t0;
  const double passes = Polls(sim) * 1000.0 / wall;
  const double ratio = window > 0 ? passes / window : 0;
  const double cpu = 100.0 * e.cpuMs / wall;
  std::printf("2. poll --follow %d s against bvsim (9600 baud, a bill every second)\n", seconds);
  std::printf("  passes/s: velkor-cli %.2f, the window's loop %.2f = %.4f (goal 1 +- 0.02)  %s\n",
              passes, window, ratio, std::abs(ratio - 1) <= 0.02 ? "MET" : "MISSED");
  std::printf("  CPU of velkor-cli %.1f ms = %.2f %% of a core (goal <= 2)  %s\n", e.cpuMs, cpu,
              cpu <= 2 ? "MET" : "MISSED");
  // A page or two comes and goes with the allocator; a leak grows with every pass.
  constexpr long kPageNoiseKb = 64;
  std::printf(
      "  memory (VmRSS) %ld kB after a tenth of the run, %ld kB at half, %ld kB at its "
      "end: %+ld kB (goal: no growth beyond %ld kB of page noise)  %s\n",
      early, middle, late, late - early, kPageNoiseKb,
      late - early <= kPageNoiseKb ? "MET" : "MISSED");
  std::printf("  exit status %d\n", e.exit);
  return e.exit == 0 && std::abs(ratio - 1) <= 0.02 && cpu <= 2 && late - early <= kPageNoiseKb;
}

bool Download(const QString& file) {
  constexpr unsigned kBaud = 19200;
  bvsim::Simulator sim(Paced(kBaud));
  if (!sim.Start()) return false;
  const double t0 = NowMs();
  const pid_t pid = Spawn(
      {"--port", sim.SlavePath(), "--baud", std::to_string(kBaud), "download", file.toStdString()});
  if (pid < 0) return false;
  const Ended e = Wait(pid);
  const double wall = NowMs() - t0;
  std::printf("3. ");
  return ReportDownload("download of a 32 KB file at 19200 baud, process start to exit", wall,
                        e.cpuMs, "velkor-cli CPU", CountTraffic(sim), e.exit == 0, kBaud);
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const int seconds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 60;
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("firmware.hex"));
  QFile out(file);
  if (!dir.isValid() || !out.open(QIODevice::WriteOnly)) return 1;
  const std::string hex = HexOfRandomImage(32 * 1024);
  out.write(hex.data(), static_cast<qint64>(hex.size()));
  out.close();

  const bool identify = Identify();
  std::printf("\n");
  const bool follow = Follow(seconds);
  std::printf("\n");
  const bool download = Download(file);
  return identify && follow && download ? 0 : 1;
}
