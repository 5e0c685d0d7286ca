// Velkup Station against velkup-batch --watch doing the same work: eight ports against
// simulators paced at 19200 baud, two units per port plugged in one after the other, Encryption
// and BV Control (256 blocks) each. It prints:
//   1. CPU of each program from the first plug-in to the last unit checked, and the window's
//      above velkup-batch's                                                 (<= 5 % of a core)
//   2. per unit and program: plug-in to DownloadFinish answered, against the line time of the
//      update's own bytes                                                   (<= 1.05x)
//   3. the delay from an engine event to the tile showing it: the engine, the queue to the
//      window's thread, the tiles and their widgets, in this process; eight ports, two units
//      of Encryption each; when the tile's widget holds it, and when it is next painted
//                                                                           (<= 100 ms)
// With --quick, Encryption alone in 1 and 2 as well (about a minute less per program); with
// --tiles, 3 alone.
#include <signal.h>
#include <sys/wait.h>

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QGridLayout>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>

#include "BatchEngine.h"
#include "HexWriter.h"
#include "QueuedEvents.h"
#include "StationTiles.h"
#include "TileWidget.h"
#include "WatchBenchKit.h"

namespace {

using namespace watchbench;
using namespace velkup;

constexpr unsigned kBaud = 19200;
constexpr int kPorts = 8;
constexpr int kUnitsPerPort = 2;

struct LineRun {
  double cpu = 0;  // seconds of CPU from the first plug-in to the last unit checked
  double wall = 0;
  std::vector<UnitTimes> units;
  int status = -1;
};

// One program watching the ports while the units are plugged in; stopped with SIGTERM after.
LineRun RunLine(const std::vector<std::string>& args, const std::vector<std::string>& env,
                const std::vector<std::string>& ports, const std::string& out,
                const std::string& tag) {
  LineRun run;
  const pid_t pid = Spawn(args, env, out);
  if (pid == 0) return run;
  std::this_thread::sleep_for(3s);  // started and watching
  const double cpu0 = ProcessCpu(pid);
  const auto start = Clock::now();
  run.units = PlugUnits(ports, kUnitsPerPort, kBaud, tag);
  run.cpu = ProcessCpu(pid) - cpu0;
  run.wall = Seconds(Clock::now() - start);
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

double Worst(const LineRun& run, bool& allOk) {
  double worst = 0;
  for (const UnitTimes& t : run.units) {
    allOk = allOk && t.ok;
    worst = std::max(worst, Seconds(t.finished - t.plugged) / t.lineSeconds);
  }
  return worst;
}

void PrintUnits(const char* name, const LineRun& run) {
  std::printf("  %s, per unit: port, plug-in to finish, line time, ratio\n", name);
  std::vector<UnitTimes> units = run.units;
  std::sort(units.begin(), units.end(),
            [](const UnitTimes& a, const UnitTimes& b) { return a.port < b.port; });
  for (const UnitTimes& t : units)
    std::printf("    %d  %8.3f s  %8.3f s  %.4f%s\n", t.port, Seconds(t.finished - t.plugged),
                t.lineSeconds, Seconds(t.finished - t.plugged) / t.lineSeconds,
                t.ok ? "" : "  (failed)");
}

// ---- 3: the delay from an engine event to the tile showing it ----

// Told first by the engine, on the ports' threads: when each event happened.
struct EventTimes : TPortEvents {
  std::mutex mu;
  std::vector<std::deque<Clock::time_point>> pending{kPorts};
  void Note(int port) {
    std::lock_guard lock(mu);
    pending[static_cast<size_t>(port)].push_back(Clock::now());
  }
  Clock::time_point Take(int port) {
    std::lock_guard lock(mu);
    const Clock::time_point t = pending[static_cast<size_t>(port)].front();
    pending[static_cast<size_t>(port)].pop_front();
    return t;
  }
  void UnitStarted(int p) override { Note(p); }
  void StateChanged(int p, TPortState) override { Note(p); }
  void AdapterPresent(int p, bool, const QString&) override { Note(p); }
  void Identified(int p, const TUnitCheck&) override { Note(p); }
  void PhaseChanged(int p, TPhase) override { Note(p); }
  void Progress(int p, const TImageReport&) override { Note(p); }
  void Checked(int p, const TUnitCheck&) override { Note(p); }
  void UnitDone(int p, const TUnitRecord&) override { Note(p); }
  void PortEnded(int p) override { Note(p); }
};

// The tiles, on the window's thread: each event's delay once its tile's widget holds it, and,
// for an event that changes what the tile says, once the tile (or a part of it) is next painted.
struct TimedTiles : TStationTiles {
  EventTimes& times;
  std::vector<double> applied, painted;
  std::map<int, std::vector<Clock::time_point>> unpainted;  // by tile
  explicit TimedTiles(EventTimes& t) : times(t) {}

  // `shown`: an event the tile shows (a phase or the check's text it does not).
  template <typename F>
  void Timed(int port, bool shown, F base) {
    const Clock::time_point t0 = times.Take(port);
    const QString before = Tile(port).AccessibleText();
    // Awaiting its paint from now on: the tile's widget is drawn from it in base() (TileChanged),
    // and may be painted there too.
    std::vector<Clock::time_point>& waiting = unpainted[port];
    waiting.push_back(t0);
    const size_t paintedBefore = painted.size();
    base();
    if (!shown || Tile(port).AccessibleText() == before) {
      // Nothing new to see: not counted.
      if (painted.size() > paintedBefore)
        painted.pop_back();
      else
        waiting.pop_back();
    }
    if (shown) applied.push_back(Seconds(Clock::now() - t0) * 1000);
  }
  void Painted(int tile) {
    const auto now = Clock::now();
    for (const Clock::time_point t0 : unpainted[tile]) painted.push_back(Seconds(now - t0) * 1000);
    unpainted[tile].clear();
  }
  void UnitStarted(int p) override {
    Timed(p, true, [&] { TStationTiles::UnitStarted(p); });
  }
  void StateChanged(int p, TPortState s) override {
    Timed(p, true, [&] { TStationTiles::StateChanged(p, s); });
  }
  void AdapterPresent(int p, bool b, const QString& target) override {
    Timed(p, true, [&] { TStationTiles::AdapterPresent(p, b, target); });
  }
  void Identified(int p, const TUnitCheck& c) override {
    Timed(p, true, [&] { TStationTiles::Identified(p, c); });
  }
  void PhaseChanged(int p, TPhase f) override {
    Timed(p, false, [&] { TStationTiles::PhaseChanged(p, f); });
  }
  void Progress(int p, const TImageReport& r) override {
    Timed(p, true, [&] { TStationTiles::Progress(p, r); });
  }
  void Checked(int p, const TUnitCheck& c) override {
    Timed(p, false, [&] { TStationTiles::Checked(p, c); });
  }
  void UnitDone(int p, const TUnitRecord& r) override {
    Timed(p, true, [&] { TStationTiles::UnitDone(p, r); });
  }
  void PortEnded(int p) override {
    Timed(p, false, [&] { TStationTiles::PortEnded(p); });
  }
};

// Tells the tiles when a tile's widget is painted.
struct PaintWatch : QObject {
  TimedTiles& tiles;
  std::map<QObject*, int> tileOf;
  explicit PaintWatch(TimedTiles& t) : tiles(t) {}
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::Paint) tiles.Painted(tileOf[o]);
    return false;
  }
};

double Percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1))];
}

bool TileDelays(const std::vector<std::string>& ports, const std::string& file) {
  TBatchOptions o;
  o.program = "velkup-station";
  o.watch = true;
  o.baud = kBaud;
  o.images = {true, false, false};
  o.imageFile = QString::fromStdString(file);
  for (const std::string& p : ports) o.ports << QString::fromStdString(p);
  TRunImage image;
  QString message;
  if (!LoadRunImage(o.imageFile, image, message)) return false;

  EventTimes times;
  TimedTiles tiles(times);
  tiles.SetPorts(o.ports);
  std::vector<int> run;
  QWidget window;
  auto* grid = new QGridLayout(&window);
  PaintWatch paints(tiles);
  std::vector<TTileWidget*> widgets;
  for (int t = 0; t < kPorts; ++t) {
    run.push_back(t);
    auto* w = new TTileWidget(&window);
    grid->addWidget(w, t / 4, t % 4);
    // The tile and every part of it: a new text repaints its label alone.
    w->installEventFilter(&paints);
    paints.tileOf[w] = t;
    for (QWidget* part : w->findChildren<QWidget*>()) {
      part->installEventFilter(&paints);
      paints.tileOf[part] = t;
    }
    widgets.push_back(w);
  }
  QObject::connect(&tiles, &TStationTiles::TileChanged,
                   [&](int t) { widgets[static_cast<size_t>(t)]->Show(tiles.Tile(t)); });
  window.resize(1280, 800);
  window.show();
  tiles.BeginRun(run);

  TBatchEngine engine(o, image);
  TQueuedEvents queued(tiles, &tiles);
  engine.Observe(times);
  engine.Observe(queued);
  engine.Start();
  std::atomic<bool> plugged = false;
  std::vector<UnitTimes> units;
  std::thread bench([&] {
    std::this_thread::sleep_for(2s);
    units = PlugUnits(ports, kUnitsPerPort, kBaud, "T");
    plugged = true;
  });
  QEventLoop loop;
  QTimer check;
  QObject::connect(&check, &QTimer::timeout, [&] {
    if (plugged) loop.quit();
  });
  check.start(50);
  loop.exec();
  bench.join();
  engine.Stop();
  if (!engine.HasEnded()) {
    QObject::connect(&engine, &TBatchEngine::Ended, &loop, &QEventLoop::quit);
    loop.exec();
  }
  QCoreApplication::processEvents();

  bool allOk = true;
  for (const UnitTimes& t : units) allOk = allOk && t.ok;
  const double p99 = Percentile(tiles.painted, 0.99);
  std::printf("3. engine event to tile, 8 ports, %d units of Encryption each (%s)\n", kUnitsPerPort,
              allOk ? "every unit checked" : "NOT every unit checked");
  std::printf(
      "  tile's widget holds it:       %zu events, median %.2f ms, p99 %.2f ms, max %.2f ms\n",
      tiles.applied.size(), Percentile(tiles.applied, 0.5), Percentile(tiles.applied, 0.99),
      Percentile(tiles.applied, 1));
  std::printf(
      "  tile painted with what it says: %zu events, median %.2f ms, p99 %.2f ms, max %.2f ms "
      "(target <= 100 ms)  %s\n",
      tiles.painted.size(), Percentile(tiles.painted, 0.5), p99, Percentile(tiles.painted, 1),
      Verdict(Percentile(tiles.painted, 1) <= 100));
  return allOk && Percentile(tiles.painted, 1) <= 100;
}

// 1 and 2: both programs doing the same work; false when a unit was not checked or the window
// used more than 5 % of a core above velkup-batch.
bool LineFigures(const std::vector<std::string>& ports, const std::string& file,
                 const std::string& images, const std::string& dir) {
  bool allOk = true;

  std::vector<std::string> batchArgs = {VELKUP_BATCH, "--watch",  "--baud",
                                        "19200",      "--images", images};
  std::vector<std::string> stationArgs = {VELKUP_STATION, "--image",  file,   "--baud",
                                          "19200",        "--images", images, "--start"};
  for (const std::string& p : ports) {
    batchArgs.insert(batchArgs.end(), {"--port", p});
    stationArgs.insert(stationArgs.end(), {"--port", p});
  }
  batchArgs.push_back(file);
  const LineRun batch =
      RunLine(batchArgs, {"XDG_DATA_HOME=" + dir + "/batch"}, ports, dir + "/batch.txt", "B");
  const LineRun station =
      RunLine(stationArgs,
              {"XDG_DATA_HOME=" + dir + "/station", "XDG_CONFIG_HOME=" + dir + "/config",
               "QT_QPA_PLATFORM=offscreen"},
              ports, dir + "/station.txt", "S");

  const double batchCpu = batch.cpu / batch.wall * 100;
  const double stationCpu = station.cpu / station.wall * 100;
  std::printf("1. CPU from the first plug-in to the last unit checked\n");
  std::printf("  velkup-batch --watch: %.2f s of CPU in %.1f s: %.2f %% of a core\n", batch.cpu,
              batch.wall, batchCpu);
  std::printf("  velkup-station:       %.2f s of CPU in %.1f s: %.2f %% of a core\n", station.cpu,
              station.wall, stationCpu);
  std::printf("  the window above velkup-batch: %.2f %% of a core (target <= 5 %%)  %s\n",
              stationCpu - batchCpu, Verdict(stationCpu - batchCpu <= 5));
  const double batchWorst = Worst(batch, allOk);
  const double stationWorst = Worst(station, allOk);
  std::printf(
      "2. plug-in to finish / line time, worst: velkup-batch %.4f, velkup-station %.4f "
      "(target <= 1.05)  %s\n",
      batchWorst, stationWorst, Verdict(std::max(batchWorst, stationWorst) <= 1.05));
  PrintUnits("velkup-batch", batch);
  PrintUnits("velkup-station", station);
  std::printf(
      "  exit status after SIGTERM: velkup-batch %d, velkup-station %d; every unit "
      "checked: %s\n",
      batch.status, station.status, allOk ? "yes" : "no");
  return allOk && stationCpu - batchCpu <= 5;
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  const bool tilesOnly = argc > 1 && std::strcmp(argv[1], "--tiles") == 0;
  char dirTemplate[] = "/tmp/bench_velkup_station_XXXXXX";
  if (!mkdtemp(dirTemplate)) return 1;
  const std::string dir = dirTemplate;
  const std::string file = dir + "/firmware.vkf";
  std::ofstream(file) << zelnet::test::HexImage(0xB000, 0x1B000);
  std::vector<std::string> ports;
  for (int i = 0; i < kPorts; ++i) ports.push_back(dir + "/port" + std::to_string(i));
  const std::string images = quick ? "encryption" : "encryption,bvcontrol";
  std::printf(
      "Velkup Station and velkup-batch --watch, %d ports, simulators paced at %u baud, "
      "%d units per port, images %s\n",
      kPorts, kBaud, kUnitsPerPort, images.c_str());

  bool ok = tilesOnly || LineFigures(ports, file, images, dir);

  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("XDG_DATA_HOME", QByteArray::fromStdString(dir + "/tiles"));
  QApplication app(argc, argv);
  ok = TileDelays(ports, file) && ok;
  std::filesystem::remove_all(dir);
  return ok ? 0 : 1;
}
