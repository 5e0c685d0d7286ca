// velkup-batch --watch on four ports against simulators paced at 19200 baud, Encryption and BV
// Control (256 blocks), three units per port plugged in one after the other. It prints:
//   1. CPU of the velkup-batch process while the four ports wait empty, with no adapter and
//      with adapters but no unit answering                                (<= 1 % of a core)
//   2. per unit: plug-in to first block                                    (<= 2 s)
//   3. per unit: plug-in to DownloadFinish answered, against the line time of the update's own
//      bytes (first Poll to DownloadFinish, both directions; the check after is excluded)
//                                                                          (<= 1.05x)
//   4. units per hour for the four ports
// A unit is "plugged in" when its simulator's pty appears behind the port's name.
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>

#include "HexWriter.h"
#include "WatchBenchKit.h"

namespace {

using namespace watchbench;

constexpr unsigned kBaud = 19200;
constexpr int kPorts = 4;
constexpr int kUnitsPerPort = 3;

}  // namespace

int main() {
  char dirTemplate[] = "/tmp/bench_velkup_watch_XXXXXX";
  if (!mkdtemp(dirTemplate)) return 1;
  const std::string dir = dirTemplate;
  const std::string file = dir + "/firmware.vkf";
  std::ofstream(file) << zelnet::test::HexImage(0xB000, 0x1B000);
  setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);  // the history stays out of the way
  std::vector<std::string> ports;
  for (int i = 0; i < kPorts; ++i) ports.push_back(dir + "/port" + std::to_string(i));

  std::vector<std::string> args = {VELKUP_BATCH, "--watch",  "--baud",
                                   "19200",      "--images", "encryption,bvcontrol"};
  for (const std::string& p : ports) args.insert(args.end(), {"--port", p});
  args.push_back(file);
  const pid_t pid = Spawn(args, {}, dir + "/out.txt");
  if (pid == 0) return 1;

  std::printf("velkup-batch --watch, %d ports, simulators paced at %u baud, 256 blocks per unit\n",
              kPorts, kBaud);
  std::this_thread::sleep_for(1s);
  const double idleMissing = CpuPercentOver(pid, 20s);
  std::printf(
      "  CPU, four ports without adapters:          %.3f %% of a core (target <= 1 %%)  %s\n",
      idleMissing, Verdict(idleMissing <= 1));
  {
    // Adapters there, no unit answering: one Poll a second on each.
    std::vector<std::unique_ptr<bvsim::Simulator>> empty;
    for (int i = 0; i < kPorts; ++i) {
      empty.push_back(std::make_unique<bvsim::Simulator>());
      empty.back()->SetSilent(true);
      if (!empty.back()->Start()) return 1;
      Link(ports[static_cast<size_t>(i)], empty.back()->SlavePath());
    }
    std::this_thread::sleep_for(2s);
    const double idleEmpty = CpuPercentOver(pid, 20s);
    std::printf(
        "  CPU, four adapters with no unit answering: %.3f %% of a core (target <= 1 %%)  %s\n",
        idleEmpty, Verdict(idleEmpty <= 1));
    for (size_t i = 0; i < empty.size(); ++i) {
      empty[i]->Stop();
      std::filesystem::remove(ports[i]);
    }
    std::this_thread::sleep_for(1s);
  }

  // Three units per port, one after the other; the four ports at once.
  const auto start = Clock::now();
  std::vector<UnitTimes> times = PlugUnits(ports, kUnitsPerPort, kBaud, "P");
  const double total = Seconds(Clock::now() - start);

  kill(pid, SIGINT);
  int status = 0;
  waitpid(pid, &status, 0);

  std::sort(times.begin(), times.end(), [](const UnitTimes& a, const UnitTimes& b) {
    return a.port != b.port ? a.port < b.port : a.plugged < b.plugged;
  });
  std::printf("  %-4s %-5s %-14s %-22s %-12s %s\n", "port", "unit", "plug-in→block",
              "plug-in→finish", "line time", "ratio");
  double worstBlock = 0, worstRatio = 0;
  bool allOk = true;
  int n = 0;
  for (const UnitTimes& t : times) {
    allOk = allOk && t.ok;
    const double toBlock = Seconds(t.firstBlock - t.plugged);
    const double toFinish = Seconds(t.finished - t.plugged);
    const double ratio = toFinish / t.lineSeconds;
    worstBlock = std::max(worstBlock, toBlock);
    worstRatio = std::max(worstRatio, ratio);
    std::printf("  %-4d %-5d %8.3f s     %10.3f s           %8.3f s   %.4f%s\n", t.port,
                n++ % kUnitsPerPort, toBlock, toFinish, t.lineSeconds, ratio,
                t.ok ? "" : "  (failed)");
  }
  std::printf("  plug-in to first block, worst:      %.3f s   (target <= 2 s)  %s\n", worstBlock,
              Verdict(worstBlock <= 2));
  std::printf("  plug-in to finish / line time, worst: %.4f  (target <= 1.05)  %s\n", worstRatio,
              Verdict(worstRatio <= 1.05));
  std::printf("  %zu units in %.1f s on %d ports: %.1f units per hour\n", times.size(), total,
              kPorts, static_cast<double>(times.size()) / total * 3600);
  std::printf("  velkup-batch exit status after Ctrl-C: %d, every unit checked: %s\n",
              WIFEXITED(status) ? WEXITSTATUS(status) : -1, allOk ? "yes" : "no");
  std::ifstream out(dir + "/out.txt");
  std::string line, summary;
  for (bool in = false; std::getline(out, line);) {
    if (line.rfind("PORT", 0) == 0) in = true;
    if (in) summary += "    " + line + "\n";
  }
  std::printf("  its summary:\n%s", summary.c_str());
  std::filesystem::remove_all(dir);
  return allOk && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
