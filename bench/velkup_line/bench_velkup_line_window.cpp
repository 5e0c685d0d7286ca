// Velkup Line over a busy line: 10 stations (velkup-batch --watch processes) x 16 fixtures of
// simulators paced at 19200 baud, two units per fixture one after the other, all publishing at
// once to one private PostgreSQL cluster, with the window open on it (offscreen); Encryption and
// BV Control, 256 blocks per unit. It prints:
// from a fixture's change (when its station saw it) to the window drawing that tile, p50/p99/max
// (target p99 <= 2 s); the window's CPU (its own thread and its reader's) in % of a core (target
// <= 3 %); and the statements each station sent per second on average, as the server counted
// them (pg_stat_statements; target <= 2).
#include <signal.h>
#include <sys/wait.h>
#include <time.h>

#include <QApplication>
#include <QDir>
#include <QJsonArray>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <map>

#include "HexWriter.h"
#include "LineWindow.h"
#include "PgCluster.h"
#include "WatchBenchKit.h"

namespace {

using namespace watchbench;

constexpr unsigned kBaud = 19200;
constexpr int kStations = 10;
constexpr int kPorts = 16;
constexpr int kUnitsPerPort = 2;

// User + system CPU of one of this process's threads (by its name), in seconds.
double ThreadCpu(const QString& name) {
  const long tick = sysconf(_SC_CLK_TCK);
  for (const QString& tid : QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile comm("/proc/self/task/" + tid + "/comm");
    if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != name.toUtf8()) continue;
    QFile stat("/proc/self/task/" + tid + "/stat");
    if (!stat.open(QIODevice::ReadOnly)) return 0;
    const QByteArray s = stat.readAll();
    const QList<QByteArray> f = s.mid(s.lastIndexOf(')') + 2).split(' ');
    return (f[11].toDouble() + f[12].toDouble()) / static_cast<double>(tick);
  }
  return 0;
}

double MainThreadCpu() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  zelnet::test::PgCluster pg;
  if (!pg.Ok()) {
    std::fprintf(stderr, "no cluster: %s\n", pg.Problem().toLocal8Bit().constData());
    return 1;
  }
  // The server counts each role's statements.
  pg.Sql("ALTER SYSTEM SET shared_preload_libraries = 'pg_stat_statements'");
  pg.Kill();
  pg.Start();
  pg.Sql("CREATE DATABASE line");
  pg.Sql("CREATE EXTENSION pg_stat_statements", "line");
  for (int s = 0; s < kStations; ++s)
    pg.Sql(QStringLiteral("CREATE ROLE station%1 LOGIN SUPERUSER").arg(s));
  char dirTemplate[] = "/tmp/bench_velkup_line_window_XXXXXX";
  if (!mkdtemp(dirTemplate)) return 1;
  const std::string dir = dirTemplate;
  const std::string url = pg.Url("line").toStdString();
  const std::string file = dir + "/firmware.vkf";
  std::ofstream(file) << zelnet::test::HexImage(0xB000, 0x1B000);
  {
    int status = 0;
    waitpid(Spawn({VELKUP_BATCH, "records", "init", "--records", url}, {}, dir + "/init.txt"),
            &status, 0);
  }
  std::vector<pid_t> stations;
  std::vector<std::string> ports;
  for (int s = 0; s < kStations; ++s) {
    const std::string name = "station" + std::to_string(s);
    std::vector<std::string> args = {
        VELKUP_BATCH, "--watch",
        "--baud",     "19200",
        "--images",   "encryption,bvcontrol",
        "--records",  pg.Url("line", QString::fromStdString(name)).toStdString(),
        "--station",  name};
    for (int p = 0; p < kPorts; ++p) {
      ports.push_back(dir + "/s" + std::to_string(s) + "p" + std::to_string(p));
      args.insert(args.end(), {"--port", ports.back()});
    }
    args.push_back(file);
    stations.push_back(Spawn(args, {"XDG_DATA_HOME=" + dir + "/home" + std::to_string(s)},
                             dir + "/out" + std::to_string(s) + ".txt"));
  }
  std::printf("%d stations x %d fixtures, simulators paced at %u baud, %d units per fixture\n",
              kStations, kPorts, kBaud, kUnitsPerPort);
  std::fflush(stdout);

  velkup::TRecordsConfig config;
  config.url = QString::fromStdString(url);
  velkup::TLineWindow window(config, {});
  window.show();
  // Each fixture's change, by its station's time, once the window has drawn it.
  std::map<QString, QString> seen;  // station/port -> time of the change last drawn
  std::vector<double> latencies;
  int loads = 0;
  QObject::connect(
      window.Reader(), &velkup::TLineReader::Loaded, &window, [&](const velkup::TLineLoad& load) {
        ++loads;
        const QDateTime now = QDateTime::currentDateTimeUtc();
        for (const velkup::TStationRow& row : load.stations)
          for (const auto& f : row.fixtures) {
            const QJsonObject o = f.toObject();
            QString& last = seen[row.station + '/' + o["port"].toString()];
            const QString time = o["time"].toString();
            if (time == last) continue;
            last = time;
            latencies.push_back(
                static_cast<double>(QDateTime::fromString(time, Qt::ISODateWithMs).msecsTo(now)) /
                1000);
          }
      });
  const auto statements = [&] {
    return pg
        .Sql(
            "SELECT coalesce(sum(calls), 0) FROM pg_stat_statements s JOIN pg_roles r ON "
            "r.oid = s.userid WHERE r.rolname LIKE 'station%'",
            "line")
        .toLongLong();
  };
  // Settle: every station connected and publishing its empty fixtures.
  QEventLoop settle;
  QTimer::singleShot(8000, &settle, &QEventLoop::quit);
  settle.exec();
  latencies.clear();

  const long long before = statements();
  const int loadsBefore = loads;
  const double mainBefore = MainThreadCpu(), readerBefore = ThreadCpu("line-reader");
  const auto start = Clock::now();
  std::atomic<bool> plugged = false;
  std::vector<UnitTimes> times;
  std::thread plug([&] {
    times = PlugUnits(ports, kUnitsPerPort, kBaud, "LW");
    plugged = true;
  });
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &app, [&] {
    if (plugged) app.quit();
  });
  poll.start(200);
  app.exec();
  plug.join();
  // The last changes reach the window.
  QEventLoop drain;
  QTimer::singleShot(3000, &drain, &QEventLoop::quit);
  drain.exec();
  const double span = Seconds(Clock::now() - start);
  const double windowCpu = MainThreadCpu() - mainBefore + ThreadCpu("line-reader") - readerBefore;
  const long long sent = statements() - before;
  const int ok = static_cast<int>(
      std::count_if(times.begin(), times.end(), [](const UnitTimes& t) { return t.ok; }));

  const double p99 = Percentile(latencies, 0.99);
  std::printf("  %d of %zu units updated in %.0f s; the window loaded the line %d times\n", ok,
              times.size(), span, loads - loadsBefore);
  std::printf(
      "  change to tile drawn: %zu changes, p50 %.2f s, p99 %.2f s, max %.2f s "
      "(target p99 <= 2 s)  %s\n",
      latencies.size(), Percentile(latencies, 0.5), p99, Percentile(latencies, 1.0),
      Verdict(p99 <= 2));
  const double cpu = 100 * windowCpu / span;
  std::printf("  the window's CPU: %.2f %% of a core (target <= 3 %%)  %s\n", cpu,
              Verdict(cpu <= 3));
  const double perStation = static_cast<double>(sent) / kStations / span;
  std::printf("  statements per station: %.2f a second on average (target <= 2)  %s\n", perStation,
              Verdict(perStation <= 2));
  for (pid_t pid : stations) kill(pid, SIGINT);
  for (pid_t pid : stations) waitpid(pid, nullptr, 0);
  std::filesystem::remove_all(dir);
  return ok == static_cast<int>(times.size()) ? 0 : 1;
}
