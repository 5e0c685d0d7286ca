// velkor-cli's single commands against bvsim: the frames each puts on the line are the window's
// button's, its text output is the window's log lines, its JSON records carry the decoded
// fields, and its exit status says why a command failed; bad input sends nothing.
#include <gtest/gtest.h>

#include <signal.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "CliRig.h"
#include "HexWriter.h"

using namespace velkor::test;

namespace {

const QString kSep = QStringLiteral("==================================");

using CliCommands = CliOnSim;

TEST_F(CliCommands, EachCommandSendsTheButtonsFramesAndPrintsItsLogLines) {
  struct Case {
    QStringList args;
    QStringList frames;
    QStringList out;  // the whole output, or its first lines when `prefix`
    bool prefix = false;
  };
  const QString crc =
      QStringLiteral("* CRC32 = ") +
      QStringLiteral("%1").arg(sim.FirmwareCrc32(), 8, 16, QLatin1Char('0')).toUpper();
  const std::vector<Case> cases = {
      {{"status"},
       {"02 03 06 31 C8 A2"},
       {kSep, "*********  Bill types enable  ********", "0000.0000--0000.0000--0000.0000",
        "******  Bill types set security  ******", "0000.0000--0000.0000--0000.0000"}},
      {{"enable"},
       {"02 03 0C 34 FF FF FF 00 00 00 B5 C1"},
       {kSep, "The Enable Bill Types-command is executed"}},
      {{"security", "none"},
       {"02 03 09 32 00 00 00 26 1F"},
       {kSep, "The Security-command is executed"}},
      {{"disable"},
       {"02 03 0C 34 00 00 00 00 00 00 17 0C"},
       {kSep, "The Disable Bill Types-command is executed"}},
      {{"identify"},
       {"02 03 06 37 FE C7"},
       {kSep, kSep, "* Part Number - ZBV-700-USA", "* Serial Number - K21A00004711",
        "* Asset Number - 12345"}},
      {{"barcode", "setup", "18"},
       {"02 03 08 39 01 12 B9 C0"},
       {kSep, "The Setup Barcode-command is executed"}},
      {{"barcode", "read", "6"}, {"02 03 06 3A 1B 1C"}, {kSep, "BarCode: 987654;"}},
      {{"stack"}, {"02 03 06 35 EC E4"}, {"The Stack-command is executed"}},
      {{"return"}, {"02 03 06 36 77 D6"}, {"The Return-command is executed"}},
      {{"hold"}, {"02 03 06 38 09 3F"}, {"The Hold-command is executed"}},
      {{"poll"}, {"02 03 06 33 DA 81"}, {kSep, "* Power Up"}},
      {{"crc32"}, {"02 03 06 51 CE C1"}, {kSep, kSep, crc}},
      {{"bill-table"},
       {"02 03 06 41 4F D1"},
       {kSep, kSep, "*   0- 10-USA;   ", "*   1- 20-USA;   ", "*   2- 50-USA;   "},
       true},
      {{"reset"}, {"02 03 06 30 41 B3"}, {kSep, "The Reset-soft is executed successfully!"}},
      {{"--trace", "poll"},
       {"02 03 06 33 DA 81"},
       {kSep, "-> 02, 03, 06, 33, DA, 81, ", kSep},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    sim.ClearReceived();
    const CliResult r = RunCli(QStringList{"--port", "COM1"} + c.args);
    EXPECT_EQ(r.exit, 0) << r.err.toStdString();
    EXPECT_EQ(Frames(sim.ReceivedFrames()), c.frames);
    EXPECT_EQ(c.prefix ? r.out.mid(0, c.out.size()) : r.out, c.out);
  }
  // A set of bill types reaches the validator's masks as the window's bit edits would.
  sim.ClearReceived();
  const CliResult r = RunCli({"--port", "COM1", "enable", "--bills", "0,1,5-7", "--escrow", "2"});
  EXPECT_EQ(r.exit, 0) << r.err.toStdString();
  EXPECT_EQ(sim.EnabledMask(), (std::array<uint8_t, 3>{0x00, 0x00, 0xE3}));
  EXPECT_EQ(sim.EscrowMask(), (std::array<uint8_t, 3>{0x00, 0x00, 0x04}));
  EXPECT_EQ(RunCli({"--port", "COM1", "security", "11111111,00000000,00000001"}).exit, 0);
  EXPECT_EQ(sim.SecurityMask(), (std::array<uint8_t, 3>{0xFF, 0x00, 0x01}));
  // The trace shows the answer after the request, and the status line ends it.
  const CliResult traced = RunCli({"--port", "COM1", "--trace", "poll"});
  ASSERT_GE(traced.out.size(), 6);
  EXPECT_TRUE(traced.out[3].startsWith("<- 02, 03, ")) << traced.out[3].toStdString();
  EXPECT_EQ(traced.out.last(), "* Initialize");
}

// Without --port: find does the window's start-up search (RTS pulse, 2 s, Poll, then one more
// Poll) and names the port with its target; every other command takes the first of COM1 to COM4
// that answers a Poll, with no reset and no wait.
TEST_F(CliCommands, WithoutAPortFindSearchesAsTheWindowAndOtherCommandsPollForTheValidator) {
  zelnet::test::PortNames ports{{"", "", sim.SlavePath(), ""}};
  CliResult found = RunCli({"find"});
  EXPECT_EQ(found.exit, 0) << found.err.toStdString();
  EXPECT_EQ(found.out, (QStringList{kSep, kSep, "Device has found on COM3!", kSep, "* Power Up",
                                    QString("COM3 %1").arg(sim.SlavePath().c_str())}));
  EXPECT_EQ(Frames(sim.ReceivedFrames()), (QStringList{"02 03 06 33 DA 81", "02 03 06 33 DA 81"}));

  sim.ClearReceived();
  const CliResult json = RunCli({"--json", "identify"});
  EXPECT_EQ(json.exit, 0) << json.err.toStdString();
  EXPECT_EQ(Frames(sim.ReceivedFrames()), (QStringList{"02 03 06 33 DA 81", "02 03 06 37 FE C7"}));
  ASSERT_GE(json.records.size(), 2u);
  EXPECT_EQ(json.records.front()["type"].toString(), "schema");
  EXPECT_EQ(json.records.front()["version"].toInt(), 1);
  const QJsonObject id = json.Last("result");
  EXPECT_EQ(id["command"].toString(), "identify");
  EXPECT_EQ(id["part_number"].toString(), "ZBV-700-USA");
  EXPECT_EQ(id["serial_number"].toString(), "K21A00004711");
  EXPECT_EQ(id["asset_number"].toString(), "12345");
  EXPECT_EQ(id["exit"].toInt(), 0);

  // --trace in JSON: the frames as trace records, the request before its answer.
  const CliResult traced =
      RunCli({"--port", QString::fromStdString(sim.SlavePath()), "--json", "--trace", "poll"});
  std::vector<QJsonObject> traces;
  for (const QJsonObject& r : traced.records) {
    if (r["type"].toString() == "trace") traces.push_back(r);
  }
  ASSERT_EQ(traces.size(), 2u);
  EXPECT_EQ(traces[0]["direction"].toString(), "->");
  EXPECT_EQ(traces[0]["frame"].toString(), "02 03 06 33 DA 81");
  EXPECT_EQ(traces[1]["direction"].toString(), "<-");
  EXPECT_EQ(traced.Last("result")["status_name"].toString(), "power_up");
}

// A signal between two exchanges ends the command at its next step: the search's restart wait
// ends there, and the exit status is 128 + N, not a port found after it.
TEST_F(CliCommands, ASignalDuringTheSearchsWaitEndsItThere) {
  CliProcess cli({"--json", "find"});
  // COM1 open: the RTS pulse and the 2 s wait follow.
  ASSERT_TRUE(cli.WaitOpen(QString::fromStdString(sim.SlavePath())));
  cli.Signal(SIGTERM);
  EXPECT_EQ(cli.Finish(), 143);
  const QJsonObject error = cli.records.back();
  EXPECT_EQ(error["type"].toString(), "error");
  EXPECT_EQ(error["error"].toString(), "stopped");
  EXPECT_EQ(error["exit"].toInt(), 143);
  EXPECT_FALSE(cli.err.contains("hasn't found")) << cli.err.toStdString();
}

TEST_F(CliCommands, ExitStatusesTellWhyACommandFailed) {
  // 3: a port that does not open, or no validator on COM1 to COM4.
  CliResult r = RunCli({"--port", "/nonexistent/zelnet-cli", "identify"});
  EXPECT_EQ(r.exit, 3);
  EXPECT_TRUE(r.err.contains("cannot open /nonexistent/zelnet-cli")) << r.err.toStdString();
  {
    zelnet::test::PortNames none{{"", "", "", ""}};
    r = RunCli({"--json", "status"});
    EXPECT_EQ(r.exit, 3);
    EXPECT_EQ(r.Last("error")["error"].toString(), "not_found");
    EXPECT_TRUE(r.err.contains("no validator answered a Poll on COM1 to COM4"))
        << r.err.toStdString();
  }
  // 1: the validator refuses the command; 4: no answer, or a damaged one.
  struct Case {
    bvsim::Fault::Kind fault;
    int exit;
    QString error;
    QString line;
  };
  for (const Case& c : {Case{bvsim::Fault::Invalid, 1, "invalid_command", "Invalid command!"},
                        Case{bvsim::Fault::BadCrc, 4, "damaged", "Error CRC!"},
                        Case{bvsim::Fault::Silent, 4, "timeout", "Time-out!"}}) {
    bvsim::Fault fault;
    fault.kind = c.fault;
    fault.command = 0x37;
    sim.InjectFault(fault);
    r = RunCli({"--port", "COM1", "--json", "identify"});
    EXPECT_EQ(r.exit, c.exit) << c.line.toStdString();
    EXPECT_EQ(r.Last("error")["error"].toString(), c.error);
    EXPECT_EQ(r.Last("error")["exit"].toInt(), c.exit);
    EXPECT_TRUE(Strings(r.Last("error")["lines"]).contains(c.line));
    EXPECT_TRUE(r.err.contains(c.line)) << r.err.toStdString();
    sim.ClearFaults();
  }
  // A statistics answer that is no block of type 5: refused (1), and the reject command follows.
  sim.ScriptAnswer(0x60, {0x00});
  sim.ClearReceived();
  r = RunCli({"--port", "COM1", "statistics"});
  EXPECT_EQ(r.exit, 1);
  EXPECT_EQ(Commands(sim.ReceivedFrames()), (QStringList{"60", "62"}));
  EXPECT_EQ(r.out.last(), "Statistic data is not correct!");
}

TEST_F(CliCommands, BadInputIsOneLineOnStandardErrorAndNothingOnTheLine) {
  QTemporaryDir dir;
  const QString badHex = dir.filePath("bad.hex");
  QFile file(badHex);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(":10000000000102030405060708090A0B0C0D0E0FFF\r\n:00000001FF\r\n");  // wrong checksum
  file.close();
  const QString notHex = dir.filePath("image.bin");
  QFile::copy(badHex, notHex);
  // Each with the part of its input that is wrong.
  const std::vector<std::pair<QStringList, QString>> bad = {
      {{"frobnicate"}, "frobnicate"},
      {{}, "no command"},
      {{"security", "24"}, "24 is no bill type"},
      {{"security", "0-30"}, "30 is no bill type"},
      {{"security", "0-3,x"}, "\"x\" is no bill type"},
      {{"security", "7-5"}, "7-5 is no range"},
      {{"enable", "--bills", "0,24"}, "24 is no bill type"},
      {{"enable", "--bills"}, "--bills needs a value"},
      {{"barcode", "setup", "7"}, "\"7\""},
      {{"barcode", "read", "20"}, "\"20\""},
      {{"barcode", "print"}, "\"print\""},
      {{"reset", "--soft"}, "\"--soft\""},
      {{"poll", "--count", "3"}, "--count"},
      {{"poll", "--follow", "--until", "sideways"}, "sideways"},
      {{"--baud", "4800", "status"}, "\"4800\""},
      {{"download", dir.path()}, "not a regular file"},
      {{"download", badHex}, "ERROR HEX-FILE!!!"},
      {{"download", notHex}, "not a HEX file"},
      {{"download", dir.filePath("missing.hex")}, "no such file"},
      {{"identify", "now"}, "\"now\""},
  };
  for (const auto& [args, named] : bad) {
    SCOPED_TRACE(args.join(' ').toStdString());
    const CliResult r = RunCli(QStringList{"--port", "COM1"} + args);
    EXPECT_EQ(r.exit, 2);
    EXPECT_EQ(r.err.count('\n'), 1) << r.err.toStdString();
    EXPECT_TRUE(r.err.startsWith("velkor-cli: ")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(named)) << r.err.toStdString();
  }
  EXPECT_TRUE(sim.ReceivedFrames().empty());
}

}  // namespace
