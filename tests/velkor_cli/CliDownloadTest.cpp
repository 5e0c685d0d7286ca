// velkor-cli's download and statistics against bvsim: an image with holes written with a block
// refused three times, a block refused four times; a download that one signal lets finish and a
// second stops after its block in flight, that a closed output or a replaced file do not touch;
// the statistics block as text and JSON against the window's tree for the same block.
#include <gtest/gtest.h>

#include <signal.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTreeWidget>

#include "CliRig.h"
#include "ConsoleRig.h"
#include "HexWriter.h"
#include "ProgramRun.h"
#include "Statformunit.h"

using namespace velkor::test;
using zelnet::test::HexImage;
using zelnet::test::kEndOfFile;
using zelnet::test::PatternByte;

namespace {

struct CliDownload : CliOnSim {
  QTemporaryDir dir;

  QString Write(const std::string& hex) {
    const QString path = dir.filePath("firmware.hex");
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(hex.data(), static_cast<qint64>(hex.size()));
    return path;
  }
  // The addresses of the write-block frames the simulator received, in order.
  std::vector<int64_t> Blocks() const {
    std::vector<int64_t> blocks;
    for (const bvsim::Frame& f : sim.ReceivedFrames()) {
      if (f.SubCommand() == 0x02) blocks.push_back(f.bytes[7] | f.bytes[8] << 8 | f.bytes[9] << 16);
    }
    return blocks;
  }
  bool Finished() const {
    for (const bvsim::Frame& f : sim.ReceivedFrames()) {
      if (f.SubCommand() == 0x03) return true;
    }
    return false;
  }
  void Refuse(int blockIndex, int times) {
    bvsim::Fault refuse;
    refuse.kind = bvsim::Fault::Refuse;
    refuse.command = 0x50;
    refuse.blockIndex = blockIndex;
    refuse.count = times;
    refuse.code = 0x31;
    sim.InjectFault(refuse);
  }
};

TEST_F(CliDownload, WritesAnImageWithHolesThroughThreeRefusalsAndGivesUpAfterFour) {
  // 0x0000-0x0FFF and 0x3000-0x3FFF: the 32 blank blocks between are not sent.
  std::string hex = HexImage(0, 0x1000);
  hex.resize(hex.size() - kEndOfFile.size());
  const QString file = Write(hex + HexImage(0x3000, 0x4000));
  Refuse(2, 3);
  CliResult r = RunCli({"--port", "COM1", "download", file});
  EXPECT_EQ(r.exit, 0) << r.err.toStdString();
  EXPECT_EQ(r.out.mid(0, 7),
            (QStringList{"==================================", "The Download-command is executed",
                         "Download mode", "HEX-FILE - OK!", "Preparation data...", "** OK.",
                         "Programming data to BV..."}));
  EXPECT_TRUE(r.out.contains("50 % (32/64 blocks)")) << r.out.join('|').toStdString();
  EXPECT_EQ(r.out.mid(r.out.size() - 2), (QStringList{"100 % (64/64 blocks)", "Proramming - OK!"}));
  std::vector<int64_t> expected;
  for (int64_t a = 0; a < 0x4000; a += 0x100) {
    if (a >= 0x1000 && a < 0x3000) continue;
    expected.insert(expected.end(), a == 0x200 ? 4 : 1, a);
  }
  EXPECT_EQ(Blocks(), expected);
  EXPECT_TRUE(Finished());
  const std::vector<uint8_t> firmware = sim.Firmware();
  for (uint32_t a = 0; a < 0x4000; ++a) {
    const uint8_t want = a >= 0x1000 && a < 0x3000 ? 0xFF : PatternByte(a);
    ASSERT_EQ(firmware[a], want) << "at 0x" << std::hex << a;
  }

  // Refused a fourth time: the download ends there, DownloadFinish is not sent, exit 1.
  sim.ClearFaults();
  sim.ClearReceived();
  Refuse(1, 4);
  r = RunCli({"--port", "COM1", "--json", "download", file});
  EXPECT_EQ(r.exit, 1);
  const QJsonObject error = r.Last("error");
  EXPECT_EQ(error["error"].toString(), "refused");
  EXPECT_EQ(error["failed_block_address"].toInt(), 0x100);
  EXPECT_EQ(error["attempts"].toInt(), 4);
  EXPECT_TRUE(Strings(error["lines"]).contains("ERROR exchange with BV!!!"));
  EXPECT_EQ(Blocks(), (std::vector<int64_t>{0, 0x100, 0x100, 0x100, 0x100}));
  EXPECT_FALSE(Finished());
  EXPECT_EQ(r.Last("progress")["block"].toInt(), 1);
  EXPECT_TRUE(r.err.contains("incomplete")) << r.err.toStdString();
}

// The progress records' last block.
int Progressed(const std::vector<QJsonObject>& records) {
  int progressed = 0;
  for (const QJsonObject& record : records) {
    if (record["type"].toString() == "progress") progressed = record["block"].toInt();
  }
  return progressed;
}

auto ProgressAt(int block) {
  return [block](const QJsonObject& p) {
    return p["type"].toString() == "progress" && p["block"].toInt() >= block;
  };
}

TEST_F(CliDownload, OneSignalLetsABegunDownloadFinishASecondStopsItAfterTheBlockInFlight) {
  sim.SetBaud(19200);  // each block takes its time on the line
  const QString file = Write(HexImage(0, 0x4000));

  // A dropped ssh session: the download goes on to DownloadFinish, then ends with 128 + SIGHUP.
  {
    CliProcess cli({"--port", "COM1", "--json", "download", file});
    ASSERT_TRUE(cli.Next(ProgressAt(3)));
    cli.Signal(SIGHUP);
    EXPECT_EQ(cli.Finish(), 129);
    const QJsonObject result = cli.records.back();
    EXPECT_EQ(result["type"].toString(), "result");
    EXPECT_EQ(result["exit"].toInt(), 129);
    EXPECT_EQ(result["stopped_by"].toString(), "SIGHUP");
    EXPECT_TRUE(Strings(result["lines"]).contains("Proramming - OK!"));
    EXPECT_EQ(Progressed(cli.records), 64);
    EXPECT_TRUE(cli.err.contains("the download goes on to its end")) << cli.err.toStdString();
    EXPECT_TRUE(Finished());
    const std::vector<uint8_t> firmware = sim.Firmware();
    for (uint32_t a = 0; a < 0x4000; ++a) ASSERT_EQ(firmware[a], PatternByte(a)) << a;
  }

  // Ctrl-C twice: the first lets blocks go on, the second stops after the block in flight.
  sim.ClearReceived();
  CliProcess cli({"--port", "COM1", "--json", "download", file});
  ASSERT_TRUE(cli.Next(ProgressAt(3)));
  cli.Signal(SIGINT);
  ASSERT_TRUE(cli.Next(ProgressAt(Progressed(cli.records) + 2)));
  cli.Signal(SIGINT);
  EXPECT_EQ(cli.Finish(), 130);
  const QJsonObject error = cli.records.back();
  EXPECT_EQ(error["type"].toString(), "error");
  EXPECT_EQ(error["error"].toString(), "stopped");
  EXPECT_TRUE(error["message"].toString().contains("incomplete"));
  // Every block that went out was answered and counted; no finish, so the unit stays in
  // download mode.
  const int progressed = Progressed(cli.records);
  EXPECT_EQ(static_cast<int>(Blocks().size()), progressed);
  EXPECT_LT(progressed, 64);
  EXPECT_FALSE(Finished());
  EXPECT_TRUE(sim.InDownloadMode());
}

// `velkor-cli download | head` used to stop the download at the first write after head left; and
// the file is read once: replacing it once the download has begun changes nothing on the line.
TEST_F(CliDownload, NeitherAClosedOutputNorAReplacedFileChangesWhatIsWritten) {
  const QString file = Write(HexImage(0, 0x4000));
  const zelnet::test::ProgramRun piped = zelnet::test::RunProgram(
      "bash",
      {"-c", QStringLiteral("'%1' --port COM1 download '%2' | head -n 9; echo \"exit "
                            "${PIPESTATUS[0]}\" >&2")
                 .arg(VELKOR_CLI, file)},
      QProcessEnvironment::systemEnvironment(), 120000);
  EXPECT_EQ(piped.out.count('\n'), 9);
  EXPECT_TRUE(piped.err.endsWith("exit 0\n")) << piped.err.toStdString();
  EXPECT_TRUE(Finished());
  std::vector<uint8_t> firmware = sim.Firmware();
  for (uint32_t a = 0; a < 0x4000; ++a) ASSERT_EQ(firmware[a], PatternByte(a)) << a;

  // Another image in its place as soon as the Download command is on the line.
  sim.ClearReceived();
  const std::string first = HexImage(0x4000, 0x5000);
  CliProcess cli({"--port", "COM1", "--json", "download", Write(first)});
  ASSERT_TRUE(sim.WaitForCommand(0x50, std::chrono::seconds(60)));
  Write(zelnet::test::DataRecord(0x4000, 16, 0x40) + kEndOfFile);
  EXPECT_EQ(cli.Finish(), 0) << cli.err.toStdString();
  EXPECT_EQ(Blocks().size(), 16u);
  firmware = sim.Firmware();
  for (uint32_t a = 0x4000; a < 0x5000; ++a) ASSERT_EQ(firmware[a], PatternByte(a)) << a;
}

// Every node's text, depth first, two spaces deeper per level.
void Collect(const QTreeWidgetItem* item, int level, QStringList& texts) {
  texts << QString(2 * level, ' ') + item->text(0);
  for (int i = 0; i < item->childCount(); ++i) Collect(item->child(i), level + 1, texts);
}

// The same texts from the JSON record's nested objects.
QStringList JsonTree(const QJsonObject& s) {
  QStringList texts = Strings(s["header"]);
  const auto samples = [&texts](const QJsonValue& list, int level) {
    for (const QJsonValue& sample : list.toArray())
      texts << QString(2 * level, ' ') + sample.toObject()["text"].toString();
  };
  for (const QJsonValue& g : s["groups"].toArray()) {
    texts << g.toObject()["name"].toString();
    for (const QJsonValue& c : g.toObject()["counters"].toArray()) {
      const QJsonObject counter = c.toObject();
      texts << "  " + counter["name"].toString();
      samples(counter["samples"], 2);
      for (const QJsonValue& d : counter["denominations"].toArray()) {
        texts << "    " + d.toObject()["label"].toString();
        samples(d.toObject()["samples"], 3);
      }
    }
  }
  return texts;
}

TEST(CliStatistics, TextAndJsonShowTheWindowsTreeForTheSameBlock) {
  SimConsole window;
  Click(window.Button("BtnReqStat"));
  ASSERT_EQ(window.Lines().last(), "The Read Statistic-command is executed");
  QTreeWidget& tree = *Control<QTreeWidget>(
      *Control<velkor::TStatisticForm>(*window.form, "TStatisticForm"), "TreeView1");
  QStringList texts;
  for (int i = 0; i < tree.topLevelItemCount(); ++i) Collect(tree.topLevelItem(i), 0, texts);
  ASSERT_GT(texts.size(), 500);
  window.Detach();
  const QString port = QString::fromStdString(window.sim.SlavePath());

  const CliResult text = RunCli({"--port", port, "statistics"});
  EXPECT_EQ(text.exit, 0) << text.err.toStdString();
  const qsizetype done = text.out.indexOf("The Read Statistic-command is executed");
  ASSERT_GE(done, 0);
  EXPECT_EQ(text.out.mid(done + 1), texts);

  const CliResult json = RunCli({"--port", port, "--json", "statistics"});
  EXPECT_EQ(json.exit, 0) << json.err.toStdString();
  const QJsonObject statistics = json.Last("result")["statistics"].toObject();
  EXPECT_EQ(JsonTree(statistics), texts);
  EXPECT_EQ(statistics["type"].toInt(), 5);
  EXPECT_EQ(statistics["serial_number"].toString(), "K21A00004711");
  const QJsonObject inserted =
      statistics["groups"].toArray()[0].toObject()["counters"].toArray()[0].toObject();
  EXPECT_EQ(inserted["samples"].toArray()[0].toObject()["sample"].toString(), "current");
  EXPECT_EQ(inserted["samples"].toArray()[1].toObject()["sample"].toInt(), 1);
}

}  // namespace
