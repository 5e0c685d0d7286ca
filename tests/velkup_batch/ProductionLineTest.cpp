// velkup-batch on a production line, as a real process against bvsim units with serial numbers
// of their own: every unit named in the table, the report and the history; a unit that gives no
// identification; the check that each unit comes back, and one that never does; --watch with
// units plugged in, taken away and plugged in again, a port with no adapter, and Ctrl-C with its
// summary; reading the history back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <thread>

#include "BatchRig.h"
#include "HexWriter.h"
#include "ScopedEnv.h"

using namespace velkup::test;
using zelnet::test::HexImage;

namespace {

using namespace std::chrono_literals;

bvsim::Config Unit(const std::string& serial, int restartMs = 0) {
  bvsim::Config c = VelkupValidator();
  c.serialNumber = serial;
  c.restartAfterUpdateMs = restartMs;
  return c;
}

bvsim::Fault NoIdentification() {
  bvsim::Fault f;
  f.kind = bvsim::Fault::Silent;
  f.command = 0x37;
  f.count = bvsim::kForever;
  return f;
}

// What was sent after DownloadFinish: the come-back check's Polls and identification.
Cmds AfterFinish(const std::vector<bvsim::Frame>& frames) {
  const Cmds all = Commands(frames);
  auto finish = std::find(all.begin(), all.end(), "50 03");
  return finish == all.end() ? Cmds{} : Cmds(finish + 1, all.end());
}

long PollsAfterFinish(const std::vector<bvsim::Frame>& frames) {
  const Cmds after = AfterFinish(frames);
  return std::count(after.begin(), after.end(), "33");
}

struct ProductionLine : BatchRig {
  void SetUp() override { std::ofstream(image.toStdString()) << HexImage(0xB000, 0xB800); }
  QStringList Args() {
    return PortArgs() << "--images"
                      << "encryption" << image;
  }
  // A named pipe nobody reads, full already (a standard output that takes nothing). The test
  // holds it open for reading and writing (the descriptor returned); `filler` bytes wait in it.
  int FullPipe(const QString& path, qint64& filler) {
    EXPECT_EQ(::mkfifo(path.toLocal8Bit().constData(), 0600), 0);
    const int held = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NONBLOCK);
    EXPECT_GE(held, 0);
    const QByteArray x(4096, 'x');
    filler = 0;
    for (ssize_t n; (n = ::write(held, x.constData(), x.size())) > 0;) filler += n;
    EXPECT_GT(filler, 0);
    return held;
  }
};

TEST_F(ProductionLine, EveryUnitIsNamedCheckedAndRecordedInTableReportAndHistory) {
  bvsim::Config restarts = Unit("SN-0001", 2000);
  restarts.partNumber = "ZBV-700-EUR";
  restarts.assetNumber = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  AddSim(restarts);
  AddSim(Unit("SN-0002"));
  AddSim(Unit("SN-0003")).InjectFault(NoIdentification());

  const Finished f = Batch(QStringList{"--report", report} << Args());
  ASSERT_EQ(f.exitCode, 0) << f.out.toStdString() << f.err.toStdString();

  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const auto frames = sims[i]->ReceivedFrames();
    // Identification first; the update itself exactly as the window sends it; then Polls until
    // the unit answers, and its identification once more.
    EXPECT_EQ(Commands(frames).front(), "37");
    const Cmds update = Commands(UpdateFrames(frames));
    ASSERT_GE(update.size(), 6u);
    EXPECT_EQ(Cmds(update.begin(), update.begin() + 3), (Cmds{"33", "00", "30"}));
    EXPECT_EQ(BlockAddresses(frames).size(), 32u);
    const Cmds after = AfterFinish(frames);
    ASSERT_GE(after.size(), 3u);
    EXPECT_EQ(Cmds(after.end() - 3, after.end()), (Cmds{"33", "00", "37"}));
  }
  // The unit that restarts for 2 s was polled in vain meanwhile.
  EXPECT_GE(PollsAfterFinish(sims[0]->ReceivedFrames()), 4);

  const QJsonArray ports = ReadReport()["ports"].toArray();
  ASSERT_EQ(ports.size(), 3);
  const QJsonObject first = ports[0].toObject();
  EXPECT_EQ(first["serial_number"].toString(), "SN-0001");
  EXPECT_EQ(first["part_number"].toString(), "ZBV-700-EUR");
  EXPECT_EQ(first["part_number_after"].toString(), "ZBV-700-EUR");
  EXPECT_EQ(first["asset_number"].toString(), "72057594037927935");
  EXPECT_GE(first["came_back_s"].toDouble(), 2.0);
  EXPECT_EQ(first["result"].toString(), "ok");
  EXPECT_EQ(ports[1].toObject()["serial_number"].toString(), "SN-0002");
  EXPECT_EQ(ports[1].toObject()["asset_number"].toString(), "12345");
  EXPECT_TRUE(ports[1].toObject()["came_back_s"].isDouble());
  // Not identified, and still updated and checked.
  const QJsonObject third = ports[2].toObject();
  EXPECT_TRUE(third["serial_number"].isNull());
  EXPECT_TRUE(third["part_number"].isNull());
  EXPECT_TRUE(third["asset_number"].isNull());
  EXPECT_EQ(third["result"].toString(), "ok");
  EXPECT_TRUE(third["came_back_s"].isDouble());

  // The table: serial numbers, part numbers, and when each came back.
  const QStringList lines = f.out.split('\n');
  const auto row = [&](size_t i) {
    const QStringList r = lines.filter(Port(i) + "  ");
    return r.isEmpty() ? QString() : r.last();
  };
  EXPECT_TRUE(
      lines
          .filter(QRegularExpression("^PORT +TARGET +SERIAL +PART +RESULT +BLOCKS +DURATION +"
                                     "CAME BACK$"))
          .size() == 1)
      << f.out.toStdString();
  EXPECT_TRUE(
      row(0).contains(QRegularExpression("SN-0001 +ZBV-700-EUR +ok +32 .* [2-9]\\.[0-9] s$")))
      << row(0).toStdString();
  EXPECT_TRUE(row(2).contains(QRegularExpression("not identified +- +ok +32 ")))
      << row(2).toStdString();

  const auto history = History();
  ASSERT_EQ(history.size(), 3);
  EXPECT_EQ(history[0]["serial_number"].toString(), "SN-0001");
  EXPECT_EQ(history[0]["part_number_after"].toString(), "ZBV-700-EUR");
  EXPECT_GE(history[0]["came_back_s"].toDouble(), 2.0);
  EXPECT_EQ(history[0]["result"].toString(), "ok");
  EXPECT_EQ(history[1]["serial_number"].toString(), "SN-0002");
  EXPECT_TRUE(history[2]["serial_number"].isNull());
}

TEST_F(ProductionLine, AUnitThatNeverComesBackFailsAndNoVerifyLeavesTheCheckOut) {
  AddSim(Unit("SN-GONE", 3600 * 1000));
  AddSim(Unit("SN-BACK"));
  // A third port whose adapter is missing reaches no unit: nothing to check, no wait for it.
  const Finished f = Batch(PortArgs() << "--port" << dir.filePath("missing") << "--verify-timeout"
                                      << "2"
                                      << "--report" << report << "--images"
                                      << "encryption" << image);
  EXPECT_EQ(f.exitCode, 1) << f.out.toStdString();
  const QJsonArray ports = ReadReport()["ports"].toArray();
  ASSERT_EQ(ports.size(), 3);
  const QJsonObject missing = ports[2].toObject();
  EXPECT_EQ(missing["port"].toString(), dir.filePath("missing"));
  EXPECT_EQ(missing["result"].toString(), "failed");
  EXPECT_FALSE(missing.contains("reason"));
  EXPECT_EQ(missing["images"].toArray()[0].toObject()["reason"].toString(),
            "port cannot be opened");
  const QJsonObject gone = ports[0].toObject();
  EXPECT_EQ(gone["result"].toString(), "failed");
  EXPECT_EQ(gone["reason"].toString(), "did not come back");
  EXPECT_TRUE(gone["came_back_s"].isNull());
  EXPECT_TRUE(gone["part_number_after"].isNull());
  EXPECT_EQ(gone["images"].toArray()[0].toObject()["result"].toString(), "ok");
  EXPECT_EQ(ports[1].toObject()["result"].toString(), "ok");
  EXPECT_TRUE(f.out.contains(QRegularExpression("SN-GONE .* did not come back .* no\n")))
      << f.out.toStdString();
  // Polled every 500 ms for the 2 s it was given.
  EXPECT_GE(PollsAfterFinish(sims[0]->ReceivedFrames()), 4);
  const auto history = History();
  ASSERT_EQ(history.size(), 3);
  EXPECT_EQ(history[0]["result"].toString(), "failed");
  EXPECT_EQ(history[0]["reason"].toString(), "did not come back");

  // Without the check the run ends with DownloadFinish.
  sims[1]->ClearReceived();
  const Finished nv = Batch({"--no-verify", "--port", Port(1), "--images", "encryption", image});
  EXPECT_EQ(nv.exitCode, 0) << nv.out.toStdString();
  EXPECT_EQ(Commands(sims[1]->ReceivedFrames()).back(), "50 03");
  EXPECT_TRUE(History().back()["came_back_s"].isNull());
}

TEST_F(ProductionLine, WatchTakesUnitAfterUnitAndEndsWithItsSummaryOnCtrlC) {
  // Port 0 starts empty; port 1 has no adapter for the whole run.
  QProcess* p = Launch({"--watch", "--port", Port(0), "--port", Port(1), "--images", "encryption",
                        "--report", report, image});
  const bvsim::Config a = Unit("SN-A"), b = Unit("SN-B");

  // A unit plugged in: identified, updated, checked, one line.
  AddSim(a);  // sims[0] behind port 0
  ASSERT_TRUE(WaitForOutput(p, Port(0) + "  SN-A  ok  ")) << seen.toStdString();
  EXPECT_EQ(BlockAddresses(sims[0]->ReceivedFrames()).size(), 32u);
  Unplug(0);

  // A second unit on the same port, once the first is gone.
  sims.push_back(std::make_unique<bvsim::Simulator>(b));
  ASSERT_TRUE(sims[1]->Start());
  Link(0, 1);
  ASSERT_TRUE(WaitForOutput(p, Port(0) + "  SN-B  ok  ")) << seen.toStdString();
  EXPECT_EQ(BlockAddresses(sims[1]->ReceivedFrames()).size(), 32u);

  // Taken from an adapter that stays: gone once it has not answered for three seconds. Put
  // back after that, it is a unit plugged in again.
  sims[1]->SetSilent(true);
  sims[1]->ClearReceived();
  // Unanswered Polls, one a second: by the sixth it was given up for gone three seconds ago.
  ASSERT_TRUE(sims[1]->WaitForFrames(6, std::chrono::seconds(60)));
  sims[1]->SetSilent(false);
  ASSERT_TRUE(WaitForOutput(p, Port(0) + "  SN-B  already done (")) << seen.toStdString();
  EXPECT_TRUE(BlockAddresses(sims[1]->ReceivedFrames()).empty());
  Unplug(0, 1);

  // The first unit again, by mistake: already done, not written again.
  sims[0]->ClearReceived();
  ASSERT_TRUE(sims[0]->Start());
  Link(0, 0);
  ASSERT_TRUE(WaitForOutput(p, Port(0) + "  SN-A  already done (")) << seen.toStdString();
  EXPECT_TRUE(BlockAddresses(sims[0]->ReceivedFrames()).empty());

  ::kill(static_cast<pid_t>(p->processId()), SIGINT);
  const Finished f = Wait(p);
  EXPECT_EQ(f.exitCode, 0) << f.out.toStdString() << f.err.toStdString();
  EXPECT_TRUE(f.out.contains(QRegularExpression("PORT +UNITS +OK +FAILED +ALREADY DONE\n")))
      << f.out.toStdString();
  EXPECT_TRUE(
      f.out.contains(QRegularExpression(QRegularExpression::escape(Port(0)) + " +4 +2 +0 +2\n")))
      << f.out.toStdString();
  EXPECT_TRUE(
      f.out.contains(QRegularExpression(QRegularExpression::escape(Port(1)) + " +0 +0 +0 +0\n")))
      << f.out.toStdString();
  EXPECT_TRUE(f.out.contains(QRegularExpression(
      "4 units: 2 ok, 0 failed, 2 already done in [0-9]+ s; [0-9.]+ units per hour\n")))
      << f.out.toStdString();

  // One history line per unit, in the order they were done.
  const auto history = History();
  ASSERT_EQ(history.size(), 4);
  const QStringList serials = {"SN-A", "SN-B", "SN-B", "SN-A"};
  const QStringList results = {"ok", "ok", "already done", "already done"};
  for (qsizetype i = 0; i < 4; ++i) {
    EXPECT_EQ(history[i]["serial_number"].toString(), serials[i]);
    EXPECT_EQ(history[i]["result"].toString(), results[i]);
    EXPECT_EQ(history[i]["port"].toString(), Port(0));
  }
  EXPECT_TRUE(history[3]["outcome"].toArray().isEmpty());
  const QJsonArray units = ReadReport()["units"].toArray();
  ASSERT_EQ(units.size(), 4);
  EXPECT_EQ(units[3].toObject()["result"].toString(), "already done");
}

// A unit swapped for another within a second is never taken for the old one: another serial
// number is another unit, and so is one in power-up where the old unit had been seen past it (a
// unit that gives no identification). The old unit's own restart after its update, longer than
// a unit taken away, is not a second unit. The report holds every unit as soon as it is done.
TEST_F(ProductionLine, AUnitSwappedWithinASecondIsANewUnitAndARestartIsNotASecondOne) {
  AddSim(Unit("SN-A", 4000));
  QProcess* p = Launch({"--watch", "--no-verify", "--port", Port(0), "--images", "encryption",
                        "--report", report, image});
  ASSERT_TRUE(WaitForOutput(p, Port(0) + "  SN-A  ok  ")) << seen.toStdString();
  EXPECT_EQ(ReadReport()["units"].toArray().size(), 1);

  // Back after its restart, and within a second another unit in its place.
  sims[0]->ClearSent();
  ASSERT_TRUE(sims[0]->WaitForSentFrames(1, 60s));
  sims[0]->ClearReceived();
  sims[0]->SwapUnit(Unit("SN-B"));
  ASSERT_TRUE(WaitForOutput(p, Port(0) + "  SN-B  ok  ")) << seen.toStdString();
  EXPECT_FALSE(seen.contains("SN-A  already done")) << seen.toStdString();
  EXPECT_EQ(BlockAddresses(sims[0]->ReceivedFrames()).size(), 32u);
  EXPECT_EQ(ReadReport()["units"].toArray().size(), 2);

  // SN-B seen idle, then in its place a unit that does not identify itself, in power-up.
  sims[0]->ScriptPollAnswers(std::vector<std::vector<uint8_t>>(100, {0x19}));
  sims[0]->ClearReceived();
  ASSERT_TRUE(sims[0]->WaitForCommand(0x37, 60s));  // asked who it is after an idle answer
  sims[0]->InjectFault(NoIdentification());
  sims[0]->SwapUnit(Unit("SN-C"));
  sims[0]->ClearScripts();
  ASSERT_TRUE(WaitForOutput(p, Port(0) + "  not identified  ok  ")) << seen.toStdString();

  ::kill(static_cast<pid_t>(p->processId()), SIGINT);
  const Finished f = Wait(p);
  EXPECT_EQ(f.exitCode, 0) << f.out.toStdString() << f.err.toStdString();
  EXPECT_TRUE(f.out.contains("3 units: 3 ok, 0 failed, 0 already done")) << f.out.toStdString();
  const auto history = History();
  ASSERT_EQ(history.size(), 3);
  EXPECT_EQ(history[0]["serial_number"].toString(), "SN-A");
  EXPECT_EQ(history[1]["serial_number"].toString(), "SN-B");
  EXPECT_TRUE(history[2]["serial_number"].isNull());
  EXPECT_EQ(ReadReport()["units"].toArray().size(), 3);
}

// The terminal closed in the middle of a unit (SIGHUP), and standard output gone with it: the
// unit is written to its end, checked and recorded, and the run ends with its report whole.
TEST_F(ProductionLine, AClosedTerminalFinishesTheUnitInHandAndLeavesTheReportWhole) {
  QProcess* p =
      Launch({"--watch", "--port", Port(0), "--images", "encryption", "--report", report, image});
  bvsim::Config paced = Unit("SN-HUP");
  paced.baud = 19200;
  AddSim(paced);
  ASSERT_TRUE(sims[0]->WaitForFrame(
      [](const bvsim::Frame& f) { return IsBlock(f) && BlockAddress(f) >= 0xB400; }, 60s));
  p->closeReadChannel(QProcess::StandardOutput);  // every line after this meets a closed pipe
  ::kill(static_cast<pid_t>(p->processId()), SIGHUP);
  const Finished f = Wait(p);
  EXPECT_EQ(f.exitCode, 0) << f.err.toStdString();

  const Cmds cmds = Commands(sims[0]->ReceivedFrames());
  EXPECT_EQ(BlockAddresses(sims[0]->ReceivedFrames()).size(), 32u);
  EXPECT_NE(std::find(cmds.begin(), cmds.end(), "50 03"), cmds.end());
  const QJsonArray units = ReadReport()["units"].toArray();
  ASSERT_EQ(units.size(), 1);
  EXPECT_EQ(units[0].toObject()["serial_number"].toString(), "SN-HUP");
  EXPECT_EQ(units[0].toObject()["result"].toString(), "ok");
  EXPECT_TRUE(units[0].toObject()["came_back_s"].isDouble());
  ASSERT_EQ(History().size(), 1);
}

// Standard output a pipe nobody reads, full before the run starts (a paused pager, a stalled ssh
// link): every port goes on at the line's pace, unit after unit, each recorded in the history and
// added to the report as it is done, the report's earlier bytes never written again. A stop lets
// the unit in update mode finish. Once the pipe is read again, the lines that waited come out
// and the run ends with its summary.
TEST_F(ProductionLine, AStalledOutputNeverHoldsThePortsAndTheReportGrowsByUnits) {
  const QString fifo = dir.filePath("stdout");
  qint64 filler = 0;
  const int held = FullPipe(fifo, filler);
  ASSERT_GE(held, 0);

  QProcess* p = Launch({"--watch", "--port", Port(0), "--port", Port(1), "--images", "encryption",
                        "--report", report, image},
                       fifo);
  const auto paced = [](const std::string& serial) {
    bvsim::Config c = Unit(serial);
    c.baud = 19200;
    return c;
  };
  AddSim(paced("SN-1"));
  AddSim(paced("SN-2"));
  const auto reportBytes = [&] {
    QFile f(report);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  };
  ASSERT_TRUE(WaitForReport(p, "units", 2));
  const QByteArray two = reportBytes();
  EXPECT_EQ(History().size(), 2);

  // The next unit on port 0, its update under way when the stop comes.
  Unplug(0);
  sims.push_back(std::make_unique<bvsim::Simulator>(paced("SN-3")));
  bvsim::Fault slowBlocks;  // each block answered 100 ms late: the stop comes mid-update
  slowBlocks.kind = bvsim::Fault::Late;
  slowBlocks.command = 0x50;
  slowBlocks.subCommand = 0x02;
  slowBlocks.count = bvsim::kForever;
  slowBlocks.delayMs = 100;
  sims.back()->InjectFault(slowBlocks);
  ASSERT_TRUE(sims.back()->Start());
  Link(0, 2);
  ASSERT_TRUE(sims[2]->WaitForFrame(IsBlock, 60s));
  ::kill(static_cast<pid_t>(p->processId()), SIGINT);
  ASSERT_TRUE(WaitForReport(p, "units", 3));
  const QByteArray three = reportBytes();
  EXPECT_TRUE(three.startsWith(two.chopped(4))) << three.toStdString();
  const QJsonArray units = ReadReport()["units"].toArray();
  EXPECT_EQ(units[2].toObject()["serial_number"].toString(), "SN-3");
  EXPECT_EQ(units[2].toObject()["result"].toString(), "ok");
  EXPECT_EQ(BlockAddresses(sims[2]->ReceivedFrames()).size(), 32u);
  ASSERT_EQ(History().size(), 3);

  // Read at last: what waited comes out, then the summary, and the run ends.
  QByteArray out;
  std::atomic<bool> ended = false;
  std::thread reader([&] {
    char buf[65536];
    for (;;) {
      pollfd pfd{held, POLLIN, 0};
      ::poll(&pfd, 1, 100);
      const ssize_t n = ::read(held, buf, sizeof buf);
      if (n > 0)
        out.append(buf, n);
      else if (ended)
        break;
    }
  });
  const Finished f = Wait(p);
  ended = true;
  reader.join();
  ::close(held);
  EXPECT_EQ(f.exitCode, 0) << f.err.toStdString();
  const QString text = QString::fromLocal8Bit(out.mid(filler));
  for (const char* serial : {"SN-1", "SN-2", "SN-3"})
    EXPECT_TRUE(text.contains(QRegularExpression(QString("  %1  ok  ").arg(serial))))
        << text.toStdString();
  EXPECT_TRUE(text.contains(Port(0) + ": finishing before the stop")) << text.toStdString();
  EXPECT_TRUE(text.contains("3 units: 3 ok, 0 failed, 0 already done")) << text.toStdString();
}

// After the run, its table waits for an output that takes nothing (a paused pager): a stop signal
// then ends velkup-batch at once with the run's status; the report and the history are whole.
TEST_F(ProductionLine, AStopGivesUpTheLastLinesOfAnOutputThatTakesNothing) {
  const QString fifo = dir.filePath("stdout");
  qint64 filler = 0;
  const int held = FullPipe(fifo, filler);
  ASSERT_GE(held, 0);
  AddSim(Unit("SN-1"));
  QProcess* p = Launch(QStringList{"--report", report} << Args(), fifo);
  ASSERT_TRUE(WaitForReport(p, "ports", 1));
  // The run ends once the unit is recorded; a signal before that only asks for a stop it has.
  for (int i = 0; i < 120 && !p->waitForFinished(1000); ++i)
    ::kill(static_cast<pid_t>(p->processId()), SIGINT);
  const Finished f = Wait(p);
  ::close(held);
  EXPECT_EQ(f.exitCode, 0) << f.err.toStdString();
  const QJsonArray ports = ReadReport()["ports"].toArray();
  ASSERT_EQ(ports.size(), 1);
  EXPECT_EQ(ports[0].toObject()["result"].toString(), "ok");
  EXPECT_EQ(History().size(), 1);
}

// Each port's name is resolved once, when the run starts: a COM name that comes to lead
// elsewhere in the middle of a run (a map edited, or the automatic numbers moved when another
// fixture's adapter was unplugged) never takes another fixture's unit for its own.
TEST_F(ProductionLine, AComNameIsResolvedOnceAndNeverTakesAnotherFixturesUnit) {
  AddSim(Unit("SN-A"));
  AddSim(Unit("SN-OTHER"));  // on another fixture, never named by COM1 at the start
  const QString map = qEnvironmentVariable("XDG_CONFIG_HOME") + "/zelnet/ports.conf";
  ASSERT_TRUE(QDir().mkpath(QFileInfo(map).absolutePath()));
  const auto name = [&](const QString& target) {
    std::ofstream(map.toStdString()) << "COM1 = " << target.toStdString() << "\n";
  };
  name(Port(0));
  zelnet::test::ScopedEnv noVariable("ZELNET_COM1", std::nullopt);
  QProcess* p = Launch({"--watch", "--port", "COM1", "--images", "encryption", image});
  ASSERT_TRUE(WaitForOutput(p, "COM1  SN-A  ok  ")) << seen.toStdString();

  name(Port(1));
  Unplug(0);  // the unit goes with its fixture's adapter; another comes on the same fixture
  sims.push_back(std::make_unique<bvsim::Simulator>(Unit("SN-B")));
  ASSERT_TRUE(sims.back()->Start());
  Link(0, 2);
  ASSERT_TRUE(WaitForOutput(p, "COM1  SN-B  ok  ")) << seen.toStdString();
  EXPECT_TRUE(sims[1]->ReceivedFrames().empty());
  ::kill(static_cast<pid_t>(p->processId()), SIGTERM);
  const Finished f = Wait(p);
  EXPECT_EQ(f.exitCode, 0) << f.out.toStdString() << f.err.toStdString();
  for (const QJsonObject& h : History()) EXPECT_NE(h["serial_number"].toString(), "SN-OTHER");
}

TEST_F(ProductionLine, AFailedUnitInWatchMakesTheExitStatusOne) {
  QProcess* p = Launch({"--watch", "--port", Port(0), "--images", "encryption", image});
  AddSim(Unit("SN-BAD")).InjectFault(RefusedBlock(0xB300, 0x30));
  ASSERT_TRUE(WaitForOutput(
      p, Port(0) + "  SN-BAD  failed (Encryption failed at block 0x0B300: refused with code 30)"))
      << seen.toStdString();
  ::kill(static_cast<pid_t>(p->processId()), SIGTERM);
  const Finished f = Wait(p);
  EXPECT_EQ(f.exitCode, 1);
  EXPECT_TRUE(f.out.contains("1 units: 0 ok, 1 failed, 0 already done")) << f.out.toStdString();
}

TEST_F(ProductionLine, HistoryReadsBackAsTableOrCsvForOneSerialSkippingDamagedLines) {
  AddSim(Unit("SN-0001"));
  AddSim(Unit("=SUM(A1)"));  // a serial number that a spreadsheet would take for a formula
  ASSERT_EQ(Batch(Args()).exitCode, 0);
  sims[0]->ClearReceived();
  ASSERT_EQ(Batch(Args()).exitCode, 0);
  // A line cut short by a crash, and one of something else.
  {
    std::ofstream h((dataHome + "/Velkup/history.jsonl").toStdString(), std::ios::app);
    h << "{\"time\":\"2026-12-10T10:00:00.000Z\",\"port\":\n";
    h << "[1, 2, 3]\n";
  }

  const Finished table = Batch({"--history"});
  EXPECT_EQ(table.exitCode, 0);
  QStringList lines = table.out.split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 5) << table.out.toStdString();
  EXPECT_TRUE(lines[0].startsWith("TIME ")) << lines[0].toStdString();
  EXPECT_EQ(lines
                .filter(QRegularExpression("UTC  " + QRegularExpression::escape(Port(0)) +
                                           "  SN-0001 +ZBV-700-USA +ok +[0-9.]+ s "))
                .size(),
            2)
      << table.out.toStdString();
  EXPECT_EQ(table.err, QString("velkup-batch: warning: %1 line 5 is damaged; skipped\n"
                               "velkup-batch: warning: %1 line 6 is damaged; skipped\n")
                           .arg(dataHome + "/Velkup/history.jsonl"));

  const Finished one = Batch({"--history", "--serial", "SN-0001", "--csv"});
  EXPECT_EQ(one.exitCode, 0);
  lines = one.out.split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 3) << one.out.toStdString();
  EXPECT_TRUE(lines[0].startsWith("time,program,port,family,baud,serial_number,part_number,"));
  for (int i = 1; i < 3; ++i) {
    const QStringList fields = lines[i].split(',');
    ASSERT_EQ(fields.size(), 16) << lines[i].toStdString();
    EXPECT_EQ(fields[2], Port(0));
    EXPECT_EQ(fields[5], "SN-0001");
    EXPECT_EQ(fields[9], "ok");
    EXPECT_EQ(fields[14], Sha256Of(image));
  }
  EXPECT_LT(lines[1].section(',', 0, 0), lines[2].section(',', 0, 0));  // newest last

  const Finished formula = Batch({"--history", "--csv", "--serial", "=SUM(A1)"});
  lines = formula.out.split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 3) << formula.out.toStdString();
  EXPECT_EQ(lines[1].section(',', 5, 5), "\"'=SUM(A1)\"");

  EXPECT_EQ(Batch({"--history", "--serial", "nobody"}).out.split('\n', Qt::SkipEmptyParts).size(),
            1);
  EXPECT_EQ(Batch({"--history", "--port", Port(0)}).exitCode, 2);
}

// A history of a million lines, 25 of them damaged, prints whole and in the order of its times in
// the memory of a few thousand entries; the first ten damaged lines are named, all are counted.
TEST_F(ProductionLine, AMillionLineHistoryPrintsInBoundedMemoryCountingItsDamagedLines) {
  constexpr int kEntries = 1'000'000;
  const QString folder = dataHome + "/Velkup";
  ASSERT_TRUE(QDir().mkpath(folder));
  {
    std::ofstream h((folder + "/history.jsonl").toStdString());
    char line[200];
    for (int i = 0; i < kEntries; ++i) {
      if (i % 40'000 == 1) h << "{\"time\":\"2026-01-01T00:00\n";  // cut short by a crash
      // The run of second 4 ended before the run of second 3 (appended first).
      const int t = i == 3 ? 4 : i == 4 ? 3 : i;
      std::snprintf(line, sizeof line,
                    "{\"time\":\"2026-01-%02dT%02d:%02d:%02d.000Z\",\"port\":\"COM1\","
                    "\"serial_number\":\"SN-%07d\",\"seconds\":1}\n",
                    1 + t / 86400, t / 3600 % 24, t / 60 % 60, t % 60, t);
      h << line;
    }
  }
  const qint64 fileSize = QFileInfo(folder + "/history.jsonl").size();

  const QString out = dir.filePath("table.txt");
  const Finished f = Wait(Launch({"--history"}, out));
  EXPECT_EQ(f.exitCode, 0) << f.err.toStdString();
  // The largest resident size of the children waited for: velkup-batch alone here.
  rusage usage{};
  ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &usage), 0);
  const qint64 peak = static_cast<qint64>(usage.ru_maxrss) * 1024;
  EXPECT_LT(peak, 80 << 20) << "peak " << peak << " bytes for a history of " << fileSize;

  QString warnings;
  for (int k = 0; k < 10; ++k)
    warnings += QString("velkup-batch: warning: %1/history.jsonl line %2 is damaged; skipped\n")
                    .arg(folder)
                    .arg(40'001 * k + 2);
  warnings += QString(
                  "velkup-batch: warning: %1/history.jsonl: 25 damaged lines in all, skipped; "
                  "the first 10 are named above\n")
                  .arg(folder);
  EXPECT_EQ(f.err, warnings);

  QFile table(out);
  ASSERT_TRUE(table.open(QIODevice::ReadOnly));
  QList<QByteArray> head;
  QByteArray last;
  qint64 lines = 0;
  while (!table.atEnd()) {
    QByteArray line = table.readLine();
    if (++lines <= 7) head << line;
    last = std::move(line);
  }
  EXPECT_EQ(lines, kEntries + 1);
  ASSERT_EQ(head.size(), 7);
  EXPECT_TRUE(head[0].startsWith("TIME                     PORT  SERIAL      PART  RESULT"))
      << head[0].toStdString();
  for (int i = 0; i < 6; ++i)
    EXPECT_TRUE(head[i + 1].startsWith(QString("2026-01-01 00:00:%1 UTC  COM1  SN-%2  -     failed")
                                           .arg(i, 2, 10, QLatin1Char('0'))
                                           .arg(i, 7, 10, QLatin1Char('0'))
                                           .toLatin1()))
        << head[i + 1].toStdString();
  EXPECT_TRUE(last.startsWith("2026-01-12 13:46:39 UTC  COM1  SN-0999999")) << last.toStdString();
}

}  // namespace
