// A production line on the line's records: 8 stations (velkup-batch --watch processes, each with
// its own history) x 8 ports of simulators paced at 19200 baud, one unit per port at once,
// Encryption and BV Control (256 blocks), pointed at one private PostgreSQL cluster; three rounds:
// the server up, killed (away) and frozen with SIGSTOP (hung). It prints, per round, each unit's
// plug-in to DownloadFinish against the line time of its update's own bytes (target <= 1.05x), and
// at the end whether the server holds every journal's record exactly once.
#include <signal.h>
#include <sys/wait.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSet>
#include <QThread>
#include <algorithm>

#include "HexWriter.h"
#include "PgCluster.h"
#include "UpdateHistory.h"
#include "WatchBenchKit.h"

namespace {

using namespace watchbench;

constexpr unsigned kBaud = 19200;
constexpr int kStations = 8;
constexpr int kPorts = 8;

QSet<QString> JournalIds(const std::string& home) {
  velkup::THistoryReader read({}, true);
  read.Open(QString::fromStdString(home) + "/Velkup/history.jsonl");
  QSet<QString> ids;
  while (const auto line = read.Next()) ids << (*line)["record_id"].toString();
  return ids;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  zelnet::test::PgCluster pg;
  if (!pg.Ok()) {
    std::fprintf(stderr, "no cluster: %s\n", pg.Problem().toLocal8Bit().constData());
    return 1;
  }
  pg.Sql("CREATE DATABASE line");
  char dirTemplate[] = "/tmp/bench_velkup_line_XXXXXX";
  if (!mkdtemp(dirTemplate)) return 1;
  const std::string dir = dirTemplate;
  const std::string url = pg.Url("line").toStdString();
  const std::string file = dir + "/firmware.vkf";
  std::ofstream(file) << zelnet::test::HexImage(0xB000, 0x1B000);
  {
    const pid_t init =
        Spawn({VELKUP_BATCH, "records", "init", "--records", url}, {}, dir + "/init.txt");
    int status = 0;
    waitpid(init, &status, 0);
  }

  std::vector<pid_t> stations;
  std::vector<std::string> ports, homes;
  for (int s = 0; s < kStations; ++s) {
    homes.push_back(dir + "/station" + std::to_string(s));
    std::vector<std::string> args = {
        VELKUP_BATCH,           "--watch",   "--baud", "19200",     "--images",
        "encryption,bvcontrol", "--records", url,      "--station", "station" + std::to_string(s)};
    for (int p = 0; p < kPorts; ++p) {
      ports.push_back(dir + "/s" + std::to_string(s) + "p" + std::to_string(p));
      args.insert(args.end(), {"--port", ports.back()});
    }
    args.push_back(file);
    stations.push_back(
        Spawn(args, {"XDG_DATA_HOME=" + homes.back()}, dir + "/out" + std::to_string(s) + ".txt"));
  }
  std::printf("%d stations x %d ports, simulators paced at %u baud, 256 blocks per unit\n",
              kStations, kPorts, kBaud);
  std::this_thread::sleep_for(2s);

  bool allOk = true;
  const auto round = [&](const char* name, const std::string& tag) {
    const std::vector<UnitTimes> times = PlugUnits(ports, 1, kBaud, tag);
    double worst = 0, sum = 0;
    for (const UnitTimes& t : times) {
      allOk = allOk && t.ok;
      const double ratio = Seconds(t.finished - t.plugged) / t.lineSeconds;
      worst = std::max(worst, ratio);
      sum += ratio;
    }
    std::printf(
        "  server %-6s %zu units: plug-in to finish / line time: mean %.4f, worst %.4f "
        "(target <= 1.05)  %s\n",
        name, times.size(), sum / static_cast<double>(times.size()), worst, Verdict(worst <= 1.05));
    std::fflush(stdout);
  };
  round("up", "UP");
  pg.Kill();
  round("away", "AW");
  pg.Start();
  pg.Freeze();
  round("hung", "HG");
  pg.Thaw();

  // Every journal's records on the server, none twice.
  QSet<QString> journals;
  QDeadlineTimer deadline(120000);
  const auto count = [&] { return pg.Sql("SELECT count(*) FROM velkup_records", "line").toInt(); };
  const int expected = 3 * kStations * kPorts;
  while (count() < expected && !deadline.hasExpired()) QThread::msleep(500);
  std::printf("  caught up after the rounds in %.1f s\n",
              static_cast<double>(120000 - deadline.remainingTime()) / 1000);
  for (pid_t pid : stations) kill(pid, SIGINT);
  for (pid_t pid : stations) waitpid(pid, nullptr, 0);
  for (const std::string& home : homes) journals += JournalIds(home);
  const int distinct =
      pg.Sql("SELECT count(DISTINCT record_id) FROM velkup_records", "line").toInt();
  std::printf("  journals: %lld lines; server: %d records, %d distinct  %s\n",
              static_cast<long long>(journals.size()), count(), distinct,
              Verdict(count() == journals.size() && distinct == journals.size() &&
                      journals.size() == expected));
  std::filesystem::remove_all(dir);
  return allOk ? 0 : 1;
}
