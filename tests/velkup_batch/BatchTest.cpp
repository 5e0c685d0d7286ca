// velkup-batch as a real process against several bvsim instances on pseudo-terminals: the bytes
// on every port, one port failing beside healthy ones, a damaged file, Ctrl-C, the report, the
// progress lines and the update history; and its command line.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "BatchHistory.h"
#include "BatchOptions.h"
#include "BatchRig.h"
#include "BatchRun.h"
#include "FakeMachine.h"
#include "HexWriter.h"
#include "ScopedEnv.h"
#include "SimSupport.h"

using namespace velkup;

using namespace velkup::test;
using zelnet::test::HexImage;
using zelnet::test::PatternByte;

namespace {

using namespace std::chrono_literals;

// The window the images cover in a firmware read back.
std::vector<uint8_t> Span(const std::vector<uint8_t>& fw, uint32_t first, uint32_t end) {
  // Copies [first, end) of fw; end must not exceed fw.size().
  return {fw.begin() + first, fw.begin() + end};
}
// Expected contents for [first, end): one PatternByte per address, for example 1024 bytes for
// 0xB000 to 0xB400.
std::vector<uint8_t> Pattern(uint32_t first, uint32_t end) {
  std::vector<uint8_t> m;
  for (uint32_t a = first; a < end; ++a) m.push_back(PatternByte(a));
  return m;
}

// Returns an empty object when no image has that name, so later lookups yield default values
// instead of throwing.
QJsonObject ImageOf(const QJsonObject& port, const char* name) {
  for (const auto& v : port["images"].toArray())
    if (v.toObject()["name"].toString() == name) return v.toObject();
  return {};
}

}  // namespace

// 0x1B000 - 0xB000 = 0x10000 bytes, that is 256 blocks of 256 bytes on each of the three units;
// the byte after the records must not make the file fail.
TEST_F(BatchRig, EveryPortGetsEveryBlockByteExactWithReportHistoryAndPlainProgress) {
  Sims(3);
  std::ofstream(image.toStdString()) << HexImage(0xB000, 0x1B000) << "\x1A";
  const Finished f = Batch(PortArgs() << "--images"
                                      << "encryption,bvcontrol"
                                      << "--family"
                                      << "qa"
                                      << "--report" << report << image);
  ASSERT_EQ(f.exitCode, 0) << f.out.toStdString() << f.err.toStdString();
  EXPECT_TRUE(f.err.isEmpty()) << f.err.toStdString();

  for (size_t i = 0; i < sims.size(); ++i) {
    SCOPED_TRACE(i);
    // The unit is identified before its update and seen again after it; the update's own
    // bytes are the window's.
    const auto all = sims[i]->ReceivedFrames();
    ASSERT_FALSE(all.empty());
    // The first frame any unit receives is the identification, sent before the update window
    // begins.
    EXPECT_EQ(all[0].bytes, (Bytes{0x02, 0x01, 0x06, 0x37, 0x46, 0x72}));
    EXPECT_EQ(Commands(all).back(), "37");
    const auto frames = UpdateFrames(all);
    ASSERT_FALSE(frames.empty());
    // The window's sequence: Poll to address 0x01 first, then Power Up's reset.
    EXPECT_EQ(frames[0].bytes, (Bytes{0x02, 0x01, 0x06, 0x33, 0x62, 0x34}));
    const Cmds cmds = Commands(frames);
    // The window's first three commands, in order, and its last one, "50 03".
    EXPECT_EQ(Cmds(cmds.begin(), cmds.begin() + 3), (Cmds{"33", "00", "30"}));
    EXPECT_EQ(cmds.back(), "50 03");
    const auto blocks = BlockAddresses(frames);
    ASSERT_EQ(blocks.size(), 256u);
    // Block b starts at 0xB000 + 256 * b, so the 256 blocks end at 0x1AF00.
    for (size_t b = 0; b < blocks.size(); ++b) EXPECT_EQ(blocks[b], 0xB000 + 256 * b);
    // Every frame in the window has a correct check and goes to address 0x01.
    for (const auto& fr : frames) EXPECT_TRUE(fr.crcOk && fr.Address() == 0x01);
    EXPECT_EQ(Span(sims[i]->Firmware(), 0xB000, 0x1B000), Pattern(0xB000, 0x1B000));
    EXPECT_FALSE(sims[i]->InDownloadMode());
  }

  // Plain lines, not a terminal: a start, the 10 % steps and an end per image and port.
  const QStringList lines = f.out.split('\n');
  for (size_t i = 0; i < sims.size(); ++i) {
    const QString p = Port(i) + ": ";
    // Encryption gets 11 lines per port: its start, its 10 % steps and its end.
    EXPECT_EQ(lines.filter(p + "Encryption").size(), 11);
    EXPECT_TRUE(lines.contains(p + "BV Control started (224 blocks)"));
    // BV Control has 224 blocks, so 50 % is 112 of them.
    EXPECT_TRUE(lines.contains(p + "BV Control 50% (112/224 blocks)"));
    // Exactly one completion line per port, its seconds written with digits and a dot.
    EXPECT_EQ(lines
                  .filter(QRegularExpression("^" + QRegularExpression::escape(p) +
                                             "BV Control written \\(224/224 blocks, [0-9.]+ s\\)$"))
                  .size(),
              1);
  }
  // No escape byte appears, since standard output is a pipe, not a terminal.
  EXPECT_FALSE(f.out.contains('\x1b'));
  // One summary row per port shows ok with 256 blocks.
  EXPECT_EQ(lines.filter(QRegularExpression(" ok +256 ")).size(), 3);

  const QJsonObject r = ReadReport();
  EXPECT_EQ(r["file"].toString(), image);
  EXPECT_EQ(r["sha256"].toString(), Sha256Of(image));
  const QJsonArray ports = r["ports"].toArray();
  ASSERT_EQ(ports.size(), 3);
  for (qsizetype i = 0; i < 3; ++i) {
    const QJsonObject p = ports[i].toObject();
    EXPECT_EQ(p["port"].toString(), Port(static_cast<size_t>(i)));
    EXPECT_EQ(p["result"].toString(), "ok");
    EXPECT_GT(p["seconds"].toDouble(), 0);
    ASSERT_EQ(p["images"].toArray().size(), 2);
    // 32 Encryption blocks plus 224 BV Control blocks make the 256 counted in the frames.
    EXPECT_EQ(ImageOf(p, "encryption")["blocks_written"].toInt(), 32);
    EXPECT_EQ(ImageOf(p, "bvcontrol")["blocks_written"].toInt(), 224);
    EXPECT_EQ(ImageOf(p, "bvcontrol")["result"].toString(), "ok");
    // A successful image carries no reason key at all.
    EXPECT_FALSE(ImageOf(p, "bvcontrol").contains("reason"));
  }

  const auto history = History();
  // One history entry per port.
  ASSERT_EQ(history.size(), 3);
  for (const QJsonObject& h : history) {
    EXPECT_EQ(h["program"].toString(), "velkup-batch");
    EXPECT_EQ(h["family"].toString(), "qa");
    // No baud was given, so 19200 is the default the parser sets.
    EXPECT_EQ(h["baud"].toInt(), 19200);
    EXPECT_EQ(h["file"].toString(), image);
    EXPECT_EQ(h["sha256"].toString(), Sha256Of(image));
    EXPECT_EQ(h["images"].toArray(), (QJsonArray{"encryption", "bvcontrol"}));
    EXPECT_EQ(h["outcome"].toArray().size(), 2);
    EXPECT_TRUE(QDateTime::fromString(h["time"].toString(), Qt::ISODateWithMs).isValid());
  }
}

// Four units and three fault kinds, injected at three different blocks.
TEST_F(BatchRig, AFailingPortNeverDisturbsTheOthers) {
  // 0 refuses a block, 1 falls silent on one, 2 is unplugged mid-image and comes back under the
  // same name as a new device, 3 is healthy. Each failing port abandons Encryption and still
  // writes BV Control.
  Sims(4);
  std::ofstream(image.toStdString()) << HexImage(0xB000, 0x1B000);
  // The same fault record is copied and changed, so all three share the code 0x30 and differ only
  // in kind and block address.
  const bvsim::Fault refuse = RefusedBlock(0xB300, 0x30);
  sims[0]->InjectFault(refuse);
  bvsim::Fault silent = refuse;
  silent.kind = bvsim::Fault::Silent;
  silent.blockAddress = 0xB400;
  sims[1]->InjectFault(silent);
  bvsim::Fault drop = refuse;
  drop.kind = bvsim::Fault::DropLine;
  drop.blockAddress = 0xB500;
  sims[2]->InjectFault(drop);

  // The new device appears while the port waits after its failure.
  std::atomic<bool> done = false;
  // Checks every 2 ms until sim 2 reports its line dropped, then clears its faults, restarts it
  // and relinks port 2 to it; done lets the thread end if the run finishes first, and it is joined
  // before any result is read.
  std::thread replug([&] {
    while (!done && !sims[2]->LineDropped()) std::this_thread::sleep_for(2ms);
    if (done) return;
    sims[2]->ClearFaults();
    EXPECT_TRUE(sims[2]->Start());
    Link(2);
  });
  const Finished f = Batch(PortArgs() << "--images"
                                      << "encryption,bvcontrol"
                                      << "--report" << report << image);
  done = true;
  replug.join();
  // Exit status 1 when any port failed.
  EXPECT_EQ(f.exitCode, 1) << f.out.toStdString() << f.err.toStdString();

  const QStringList reasons = {"refused with code 30", "no answer", "port lost"};
  const uint32_t failedAt[] = {0xB300, 0xB400, 0xB500};
  const QJsonArray ports = ReadReport()["ports"].toArray();
  ASSERT_EQ(ports.size(), 4);
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const QJsonObject p = ports[static_cast<qsizetype>(i)].toObject();
    EXPECT_EQ(p["result"].toString(), "failed");
    const QJsonObject enc = ImageOf(p, "encryption");
    EXPECT_EQ(enc["result"].toString(), "failed");
    EXPECT_EQ(enc["reason"].toString(), reasons[static_cast<qsizetype>(i)]);
    EXPECT_EQ(enc["failed_block_address"].toInt(), static_cast<int>(failedAt[i]));
    // Blocks written before the failure: (0xB300 - 0xB000) / 256 = 3 for port 0, 4 for port 1, 5
    // for port 2.
    EXPECT_EQ(enc["blocks_written"].toInt(), static_cast<int>((failedAt[i] - 0xB000) / 256));
    EXPECT_EQ(ImageOf(p, "bvcontrol")["result"].toString(), "ok");
    const auto fw = sims[i]->Firmware();
    EXPECT_EQ(Span(fw, 0xB000, failedAt[i]), Pattern(0xB000, failedAt[i]));
    // The failed block's first byte is still 0xFF, so that block was never written.
    EXPECT_EQ(fw[failedAt[i]], 0xFF);
    // BV Control's window, 0xD000 to 0x1B000, is whole after Encryption was abandoned;
    // Encryption's 32 blocks end at 0xD000.
    EXPECT_EQ(Span(fw, 0xD000, 0x1B000), Pattern(0xD000, 0x1B000));
    // The table names the image, the block and why.
    EXPECT_TRUE(f.out.contains(
        QStringLiteral("Encryption failed at block 0x%1: %2")
            .arg(QString::number(failedAt[i], 16).toUpper().rightJustified(5, QLatin1Char('0')),
                 reasons[static_cast<qsizetype>(i)])))
        << f.out.toStdString();
  }
  // The healthy port finished normally despite its three failing neighbours.
  EXPECT_EQ(ports[3].toObject()["result"].toString(), "ok");
  EXPECT_EQ(Span(sims[3]->Firmware(), 0xB000, 0x1B000), Pattern(0xB000, 0x1B000));
  EXPECT_EQ(Commands(UpdateFrames(sims[3]->ReceivedFrames())).back(), "50 03");
}

TEST_F(BatchRig, ADamagedSpecialOrHugeFileSendsNoByteToAnyPort) {
  Sims(3);
  std::ofstream(image.toStdString()) << HexImage(0xB000, 0xB100) << ":10B10000FF\r\n";
  std::ofstream(image.toStdString() + ".x") << ":00000001FF\r\n";
  // The appended record breaks the file, so the run exits 2 with one line on standard error.
  const Finished f = Batch(PortArgs() << "--report" << report << image);
  EXPECT_EQ(f.exitCode, 2);
  EXPECT_EQ(f.err.count('\n'), 1);
  EXPECT_TRUE(f.err.contains(image + " is damaged at line 19")) << f.err.toStdString();
  const Finished missing = Batch(PortArgs() << dir.filePath("missing.vkf"));
  EXPECT_EQ(missing.exitCode, 2);
  EXPECT_TRUE(missing.err.contains("Cannot open file")) << missing.err.toStdString();

  // Files whose reading would never end, or that no image can be: one line each.
  const QString fifo = dir.filePath("fifo.vkf");
  // A FIFO would block any read, so the file must be refused before it is read.
  ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
  const QString huge = dir.filePath("huge.vkf");
  {
    std::ofstream out(huge.toStdString());
    const std::string line = HexImage(0xB000, 0xB010);
    // 4096 copies of one short record, then the file is extended to 200,000,000 bytes, so refusing
    // it must come from its size, not from reading it to the end.
    for (int i = 0; i < 4096; ++i) out << line;  // a small start of repeated records ...
  }
  std::filesystem::resize_file(huge.toStdString(), 200'000'000);  // ... in a file of 200 MB
  for (const QString& special :
       {QStringLiteral("/dev/zero"), QStringLiteral("/dev/urandom"), fifo, huge}) {
    const Finished s = Batch(PortArgs() << "--report" << report << special);
    EXPECT_EQ(s.exitCode, 2) << special.toStdString();
    EXPECT_EQ(s.err.count('\n'), 1) << s.err.toStdString();
    EXPECT_TRUE(s.err.startsWith("velkup-batch: The image file " + special + " is "))
        << s.err.toStdString();
    // The oversized file gets the size message; each of the other three gets the regular-file
    // message.
    EXPECT_TRUE(s.err.contains(special == huge ? "is larger than" : "is not a regular file"))
        << s.err.toStdString();
  }
  // Refused files leave neither a report nor history.
  EXPECT_FALSE(QFile::exists(report));
  EXPECT_TRUE(History().isEmpty());

  // Not a byte went out: every simulator's record begins with the next good run's first frame,
  // its identification.
  std::ofstream(image.toStdString()) << HexImage(0xB000, 0xB100);
  const Finished good = Batch(PortArgs() << "--images"
                                         << "encryption" << image);
  EXPECT_EQ(good.exitCode, 0) << good.out.toStdString() << good.err.toStdString();
  for (const auto& s : sims) {
    const Cmds cmds = Commands(s->ReceivedFrames());
    ASSERT_FALSE(cmds.empty());
    // Each unit's first recorded frame is the good run's identification, so none of the refused
    // runs sent anything.
    EXPECT_EQ(cmds.front(), "37");
    // Exactly 32 "50 02" frames, the count from a single run, so no second run reached the unit.
    EXPECT_EQ(std::count(cmds.begin(), cmds.end(), "50 02"), 32);
  }
}

// The first interrupt lets the units in update mode go on (a half-written unit is a unit for the
// repair bench); the second stops every port after its block in flight.
TEST_F(BatchRig, ASecondInterruptStopsEveryPortAfterItsBlockWithoutFinishing) {
  Sims(3, 19200);  // paced, so that the interrupts land mid-image
  // The file holds only an end-of-file record.
  std::ofstream(image.toStdString()) << ":00000001FF\r\n";
  QProcess* p = Launch(PortArgs() << "--images"
                                  << "validation"
                                  << "--report" << report << image);
  // Builds a predicate for block frames at or above address.
  const auto blockFrom = [](uint32_t address) {
    return [address](const bvsim::Frame& fr) { return IsBlock(fr) && BlockAddress(fr) >= address; };
  };
  // The first interrupt is sent only once every unit has received a block at 0x1B400 or beyond.
  for (const auto& s : sims) ASSERT_TRUE(s->WaitForFrame(blockFrom(0x1B400), 60s));
  ::kill(static_cast<pid_t>(p->processId()), SIGINT);
  QString err;
  QDeadlineTimer told(60000);
  // Standard error is read until the notice appears, the deadline passes or the process ends.
  while (!err.contains("velkup-batch: stopping once the units being written are done") &&
         !told.hasExpired() && p->state() == QProcess::Running) {
    p->waitForReadyRead(100);
    err += QString::fromLocal8Bit(p->readAllStandardError());
  }
  ASSERT_TRUE(err.contains("stop again to end them after their block in flight"))
      << err.toStdString();
  // Written on after it.
  for (const auto& s : sims) {
    // A block two blocks beyond the last one seen (0x200 = 2 * 256) proves writing went on after
    // the first interrupt.
    const uint32_t next = BlockAddresses(s->ReceivedFrames()).back() + 0x200;
    ASSERT_TRUE(s->WaitForFrame(blockFrom(next), 60s));
  }
  ::kill(static_cast<pid_t>(p->processId()), SIGINT);
  // The second interrupt ends the run with status 1.
  const Finished f = Wait(p);
  EXPECT_EQ(f.exitCode, 1);
  EXPECT_TRUE(f.out.contains("Stopped before the end.")) << f.out.toStdString();
  const QJsonArray ports = ReadReport()["ports"].toArray();
  ASSERT_EQ(ports.size(), 3);
  for (size_t i = 0; i < sims.size(); ++i) {
    SCOPED_TRACE(i);
    // Closed: the line is free for another program at once, and up to that program's first
    // frame the block in flight was the last one: no DownloadFinish.
    const auto before = FramesBeforeMark(*sims[i], Port(i));
    ASSERT_TRUE(before);
    const auto& frames = *before;
    // The last frame before the mark is a block, so no DownloadFinish followed it.
    EXPECT_TRUE(IsBlock(frames.back()));
    const size_t blocks = BlockAddresses(frames).size();
    // Fewer than 1616 blocks, so the image was not finished.
    EXPECT_LT(blocks, 1616u);
    const QJsonObject val = ImageOf(ports[static_cast<qsizetype>(i)].toObject(), "validation");
    EXPECT_EQ(val["reason"].toString(), "stopped");
    // The report counts exactly the blocks the unit received.
    EXPECT_EQ(val["blocks_written"].toInt(), static_cast<int>(blocks));
  }
}

TEST_F(BatchRig, AnUnwritableHistoryIsOneLineAndTheUpdateGoesOn) {
  Sims(1);
  std::ofstream(image.toStdString()) << HexImage(0xB000, 0xB400);
  // A plain file at dataHome's path keeps the history folder from being created.
  std::ofstream(dataHome.toStdString()) << "a file where the folder should be";
  const Finished f = Batch(PortArgs() << "--images"
                                      << "encryption" << image);
  EXPECT_EQ(f.exitCode, 0);
  // The update still succeeds with status 0; the history failure is one line on standard error.
  EXPECT_EQ(f.err.count('\n'), 1);
  EXPECT_TRUE(f.err.startsWith("cannot write the update history")) << f.err.toStdString();
  EXPECT_EQ(Span(sims[0]->Firmware(), 0xB000, 0xB400), Pattern(0xB000, 0xB400));

  // Watching: one line for the unit, as it is done.
  sims[0]->ClearReceived();
  QProcess* p = Launch({"--watch", "--port", Port(0), "--images", "encryption", image});
  // The row holds the port, the unit's serial number and ok, written once that unit is done.
  ASSERT_TRUE(WaitForOutput(p, Port(0) + "  K21A00004711  ok  ")) << seen.toStdString();
  ::kill(static_cast<pid_t>(p->processId()), SIGTERM);
  const Finished w = Wait(p);
  EXPECT_EQ(w.exitCode, 0);
  const QStringList err = w.err.split('\n', Qt::SkipEmptyParts);
  // SIGTERM ends the watch with status 0; standard error then holds the history failure and the
  // stopping notice, in that order.
  ASSERT_EQ(err.size(), 2) << w.err.toStdString();
  EXPECT_TRUE(err[0].startsWith("cannot write the update history")) << w.err.toStdString();
  EXPECT_TRUE(err[1].startsWith("velkup-batch: stopping once")) << w.err.toStdString();
}

TEST(BatchOptions, TheCommandLineIsCheckedBeforeAnythingIsSent) {
  TBatchOptions o;
  QString message;
  ASSERT_EQ(ParseBatchOptions({"--port", "COM2", "--port=/dev/ttyUSB1", "--family", "qa", "--baud",
                               "9600", "--images", "validation,encryption", "f.vkf"},
                              o, message),
            TBatchCommand::Run);
  EXPECT_EQ(o.ports, (QStringList{"COM2", "/dev/ttyUSB1"}));
  // Family qa gives index 0; without --family the index is 1.
  EXPECT_EQ(o.bvTypeIndex, 0);
  EXPECT_EQ(o.baud, 9600u);
  // The array has a fixed order of its own, not the order the list was given in.
  EXPECT_EQ(o.images, (std::array<bool, 3>{true, false, true}));
  EXPECT_EQ(o.imageFile, "f.vkf");

  TBatchOptions d;
  ASSERT_EQ(ParseBatchOptions({"--port", "COM1", "f.vkf"}, d, message), TBatchCommand::Run);
  EXPECT_EQ(d.bvTypeIndex, 1);
  EXPECT_EQ(d.baud, 19200u);
  EXPECT_EQ(d.images, (std::array<bool, 3>{true, true, true}));
  EXPECT_TRUE(d.verify);
  EXPECT_EQ(d.verifyTimeoutS, 30);
  // Defaults when nothing else is given: verify on with 30 s, and no watch, history or CSV.
  EXPECT_FALSE(d.watch || d.history || d.csv);

  TBatchOptions line;
  ASSERT_EQ(ParseBatchOptions(
                {"--watch", "--port", "COM1", "--no-verify", "--verify-timeout", "5", "f.vkf"},
                line, message),
            TBatchCommand::Run)
      << message.toStdString();
  EXPECT_TRUE(line.watch);
  EXPECT_FALSE(line.verify);
  EXPECT_EQ(line.verifyTimeoutS, 5);
  TBatchOptions history;
  // History mode needs no port or file, and takes --serial and --csv.
  ASSERT_EQ(ParseBatchOptions({"--history", "--serial", "SN-1", "--csv"}, history, message),
            TBatchCommand::Run);
  EXPECT_TRUE(history.history && history.csv);
  EXPECT_EQ(history.serialNumber, "SN-1");
  EXPECT_TRUE(history.ports.isEmpty() && history.imageFile.isEmpty());

  // Reusing d is fine because only the returned command is checked.
  EXPECT_EQ(ParseBatchOptions({"--help"}, d, message), TBatchCommand::Help);
  EXPECT_EQ(ParseBatchOptions({"--version"}, d, message), TBatchCommand::Version);

  // Missing or extra files, values outside their set, unknown or repeated options and options
  // outside their mode all must fail.
  const QList<QStringList> bad = {
      {"f.vkf"},
      {"--port", "COM1"},
      {"--port", "COM1", "a.vkf", "b.vkf"},
      {"--port", "COM1", "--baud", "115200", "f.vkf"},
      {"--port", "COM1", "--family", "qc", "f.vkf"},
      {"--port", "COM1", "--images", "encryption,firmware", "f.vkf"},
      {"--port", "COM1", "--images", "", "f.vkf"},
      {"--port", "ttyUSB0", "f.vkf"},
      {"--port", "COM1", "--port", "COM1", "f.vkf"},
      {"--port", "COM1", "--speed", "9600", "f.vkf"},
      {"--port", "COM1", "f.vkf", "--report"},
      {"--port", "COM1", "--verify-timeout", "0", "f.vkf"},
      {"--port", "COM1", "--verify-timeout", "soon", "f.vkf"},
      {"--port", "COM1", "--serial", "SN-1", "f.vkf"},
      {"--port", "COM1", "--csv", "f.vkf"},
      {"--history", "--port", "COM1"},
      {"--history", "f.vkf"},
      {"--history", "--serial", ""},
      {"--port", "COM1", "--family", "qa", "--family=qb", "f.vkf"},
  };
  for (const QStringList& args : bad) {
    SCOPED_TRACE(args.join(' ').toStdString());
    // Fresh options per case, so nothing from an earlier case carries over.
    TBatchOptions fresh;
    EXPECT_EQ(ParseBatchOptions(args, fresh, message), TBatchCommand::Error);
    EXPECT_TRUE(message.startsWith("velkup-batch: "));
    EXPECT_FALSE(message.contains('\n'));
  }

  // The help lists every option of the table with its value.
  const QString help = BatchUsage();
  // Every row of the table must appear in the help with its value name.
  for (const TBatchOption& row : BatchOptionTable())
    EXPECT_TRUE(help.contains("  --" + row.option.names().first() + " " + row.option.valueName()))
        << help.toStdString();
  EXPECT_TRUE(help.contains("  -h, --help ")) << help.toStdString();
}

TEST_F(BatchRig, ABadOptionIsOneLineAndExitStatusTwo) {
  Sims(1);
  std::ofstream(image.toStdString()) << ":00000001FF\r\n";
  const Finished f = Batch(PortArgs() << "--baud"
                                      << "4800" << image);
  EXPECT_EQ(f.exitCode, 2);
  // The exact message, ending with one newline.
  EXPECT_EQ(f.err, "velkup-batch: --baud must be 9600 or 19200, not \"4800\" (see --help)\n");
  const Finished v = Batch({"--version"});
  EXPECT_EQ(v.exitCode, 0);
  EXPECT_TRUE(v.out.startsWith("velkup-batch ")) << v.out.toStdString();
  const auto before = FramesBeforeMark(*sims[0], Port(0));
  ASSERT_TRUE(before);
  // No frame reached the unit before the mark, so the bad option stopped the run before anything
  // was sent.
  EXPECT_TRUE(before->empty());
}

// A history line written by someone with bad intentions (or by a unit sending them): nothing of
// it starts a spreadsheet formula or reaches the terminal as a control character.
TEST(HistoryCsv, NoCellStartsAFormulaAndNoUnitTextCarriesAControlCharacter) {
  // Each field tries something a spreadsheet or terminal would act on.
  const QJsonObject entry{{"time", "2026-12-10T10:00:00.000Z"},
                          {"port", "@SUM(1+1)*cmd|' /C calc'!A0"},
                          {"serial_number", "\x1b]0;owned\x07" + QString(QChar(0x9B)) + "2J"},
                          {"part_number", "=HYPERLINK(\"x\")"},
                          {"file", "\t=1+1"},
                          {"family", "\r-1"},
                          {"program", "+1"},
                          {"sha256", "-"},
                          {"seconds", 1.5}};
  const QString line = HistoryCsvLine(entry);
  // A cell starting with +, -, @, =, tab or CR is quoted and gets a leading apostrophe, inner
  // quotes are doubled, and every control character in the serial number, including 0x9B, becomes
  // '?'.
  EXPECT_EQ(line,
            "2026-12-10T10:00:00.000Z,\"'+1\",\"'@SUM(1+1)*cmd|' /C calc'!A0\",\"'\r-1\",,"
            "?]0;owned??2J,\"'=HYPERLINK(\"\"x\"\")\",,,failed,,,1.5,\"'\t=1+1\",\"'-\",\n");
  // Plain text stays unquoted; a comma forces quotes.
  EXPECT_EQ(CsvField("SN-0001"), "SN-0001");
  EXPECT_EQ(CsvField("a,b"), "\"a,b\"");
}

// The names a run keeps for its ports: an adapter by what lasts (its serial number's by-id link,
// else the socket's by-path link), whether the automatic numbering or a map led to it; anything
// else as it is written.
TEST(LastingTarget, AnAdapterIsNamedByWhatLastsAndEveryOtherTargetAsWritten) {
  zelnet::test::FakeMachine machine;
  // Two adapters: one with a serial number and one without.
  machine.AddUsb("ttyUSB0", "2", "A10K4Z3B");
  machine.AddUsb("ttyUSB1", "3", "");
  zelnet::test::ScopedEnv env("ZELNET_PORTS_ROOT", machine.Root().toLocal8Bit());
  // The COM variables are unset, so only the automatic numbering and the map decide.
  for (const char* n : {"ZELNET_COM1", "ZELNET_COM2", "ZELNET_COM3", "ZELNET_COM4"})
    env.Set(n, std::nullopt);
  const QString map = qEnvironmentVariable("XDG_CONFIG_HOME") + "/zelnet/ports.conf";
  ASSERT_TRUE(QDir().mkpath(QFileInfo(map).absolutePath()));
  std::ofstream(map.toStdString()) << "COM3 = /dev/ttyUSB1\nCOM4 = rfc2217://bench:3001\n";
  EXPECT_EQ(LastingTarget("COM1"),
            "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K4Z3B-if00-port0");
  // COM2 is empty because the map gives ttyUSB1 to COM3.
  EXPECT_EQ(LastingTarget("COM2"), "");  // the other adapter is COM3's
  EXPECT_EQ(LastingTarget("COM3"), "/dev/serial/by-path/pci-0000:00:14.0-usb-0:3:1.0-port0");
  // A map target that is not a device is kept as written.
  EXPECT_EQ(LastingTarget("COM4"), "rfc2217://bench:3001");
  EXPECT_EQ(LastingTarget("/tmp/bench/port0"), "/tmp/bench/port0");
  // The map file is removed again.
  QFile::remove(map);
}
