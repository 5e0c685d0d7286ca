// velkor-cli monitor end to end: velkor-cli is the host on one pseudo-terminal, bvsim the unit on
// another, a relay copies each direction to a tap; the monitor reads the two taps (and once stands
// between them as a proxy). Every frame is decoded in order, every byte is kept, nothing is
// written to a tap, and the capture file reads back to the same records.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>
#include <map>
#include <memory>

#include "CliRig.h"
#include "FakeMachine.h"
#include "Pcapng.h"
#include "ProgramRun.h"
#include "PtyPeer.h"
#include "QtPrinters.h"
#include "ScopedEnv.h"
#include "TapRelay.h"

using namespace velkor::test;

namespace {

// The records of one type.
std::vector<QJsonObject> OfType(const std::vector<QJsonObject>& records, const QString& type) {
  std::vector<QJsonObject> out;
  for (const QJsonObject& r : records) {
    if (r["type"].toString() == type) out.push_back(r);
  }
  return out;
}

// The frames' bytes of one direction, in order.
QStringList FrameBytes(const std::vector<QJsonObject>& records, const QString& direction) {
  QStringList frames;
  for (const QJsonObject& r : OfType(records, "frame")) {
    if (r["direction"].toString() == direction) frames << r["bytes"].toString();
  }
  return frames;
}

// The monitor's record of a direction: every frame and every anomaly's bytes, put together.
QString LineBytes(const std::vector<QJsonObject>& records, const QString& direction) {
  QStringList parts;
  for (const QJsonObject& r : records) {
    if (r["direction"].toString() == direction && r["bytes"].isString())
      parts << r["bytes"].toString();
  }
  return parts.join(' ');
}

// Waits until the monitor has shown as many bytes of each direction as the line carried.
bool WaitAllShown(CliProcess& monitor, const TapRelay& relay) {
  const QString host = Hex(relay.HostBytes());
  const QString unit = Hex(relay.UnitBytes());
  for (int i = 0; i < 10000; ++i) {
    if (LineBytes(monitor.records, "host") == host && LineBytes(monitor.records, "unit") == unit)
      return true;
    if (!monitor.Next("frame")) return false;
  }
  return false;
}

// What the whole conversation must show: the frames the simulator received and sent, each answer
// behind its request with its latency, decoded with the console's words.
void ExpectConversation(const std::vector<QJsonObject>& records, const bvsim::Simulator& sim) {
  EXPECT_EQ(FrameBytes(records, "host"), Frames(sim.ReceivedFrames()));
  EXPECT_EQ(FrameBytes(records, "unit"), Frames(sim.SentFrames()));
  for (const QJsonObject& a : OfType(records, "anomaly"))
    ADD_FAILURE() << "anomaly " << a["anomaly"].toString().toStdString() << " at packet "
                  << a["packet"].toInteger();
  // Every request but ACK got its answer, in order: the k-th answer answers the k-th of them,
  // whichever line's reader woke first.
  qint64 lastPacket = 0;
  std::vector<qint64> requests;
  size_t answers = 0;
  int escrows = 0;
  for (const QJsonObject& f : OfType(records, "frame")) {
    const qint64 packet = f["packet"].toInteger();
    EXPECT_EQ(packet, lastPacket + 1);
    lastPacket = packet;
    EXPECT_EQ(f["crc"].toString(), "good");
    if (f["direction"].toString() == "host") {
      if (f["code"].toInt() != 0) requests.push_back(packet);
      EXPECT_FALSE(f["command_name"].toString().isEmpty()) << f["bytes"].toString().toStdString();
      continue;
    }
    ASSERT_LT(answers, requests.size());
    EXPECT_EQ(f["request"].toInteger(), requests[answers++]) << f["bytes"].toString().toStdString();
    // A reader thread woken late may stamp a request after its answer: put back, and marked.
    EXPECT_EQ(f["reordered"].toBool(), f["latency_ms"].toDouble() < 0);
    if (f["status_name"].toString() == "escrow") {
      ++escrows;
      EXPECT_EQ(f["text"].toString(), "* Escrow - 50-USA");
      EXPECT_EQ(Strings(f["meaning"]), QStringList{"* Escrow - 50-USA"});
    }
    if (f["request_code"].toInt() == 0x37) {
      EXPECT_EQ(f["part_number"].toString(), "ZBV-700-USA");
    }
  }
  EXPECT_GE(escrows, 1);
}

// bvsim behind a relay that copies each direction to a tap, velkor-cli's COM1 on the host's
// side, and the monitor on the two taps writing `capture`.
class MonitorOnTaps : public ::testing::Test {
 protected:
  void StartMonitor(const std::vector<bvsim::Fault>& faults = {}) {
    ASSERT_TRUE(sim.Start()) << sim.LastError();
    for (const bvsim::Fault& f : faults) sim.InjectFault(f);
    relay = std::make_unique<TapRelay>(sim.SlavePath());
    ASSERT_TRUE(relay->Ok());
    names.SetAll({relay->HostPath()});
    capture = dir.filePath("line.pcapng");
    monitor = std::make_unique<CliProcess>(QStringList{
        "monitor", "--json", "--host-line", QString::fromStdString(relay->HostTapPath()),
        "--unit-line", QString::fromStdString(relay->UnitTapPath()), "-w", capture});
    ASSERT_TRUE(monitor->Next("schema"));
  }
  // Runs the poll loop until a bill of type 2 is stacked, waits until the monitor has shown
  // every byte, and ends it with SIGINT.
  void StackABillAndStop() {
    sim.InsertBill(2);
    const CliResult loop = RunCli({"--port", "COM1", "poll", "--follow", "--escrow", "stack",
                                   "--escrow-bills", "2", "--until", "stacked", "--seconds", "30"});
    EXPECT_EQ(loop.exit, 0) << loop.err.toStdString();
    ASSERT_TRUE(WaitAllShown(*monitor, *relay));
    monitor->Signal(SIGINT);
    EXPECT_EQ(monitor->Finish(), 128 + SIGINT);
  }

  bvsim::Simulator sim{CliOnSim::Validator()};
  std::unique_ptr<TapRelay> relay;
  zelnet::test::PortNames names;
  QTemporaryDir dir;
  QString capture;
  std::unique_ptr<CliProcess> monitor;
};

TEST_F(MonitorOnTaps, DecodesEveryFrameInOrderKeepsEveryByteAndWritesNothingToATap) {
  StartMonitor();
  EXPECT_EQ(RunCli({"--port", "COM1", "identify"}).exit, 0);
  StackABillAndStop();
  if (HasFatalFailure()) return;

  ExpectConversation(monitor->records, sim);
  EXPECT_EQ(LineBytes(monitor->records, "host"), Hex(relay->HostBytes()));
  EXPECT_EQ(LineBytes(monitor->records, "unit"), Hex(relay->UnitBytes()));
  EXPECT_TRUE(relay->WrittenToTaps().empty());
  const auto summaries = OfType(monitor->records, "summary");
  ASSERT_EQ(summaries.size(), 1u);
  const QJsonObject summary = summaries[0];
  EXPECT_EQ(summary["bytes"]["host"].toInteger(), static_cast<qint64>(relay->HostBytes().size()));
  EXPECT_EQ(summary["bytes"]["unit"].toInteger(), static_cast<qint64>(relay->UnitBytes().size()));
  EXPECT_EQ(summary["frames"]["host"].toInteger(),
            static_cast<qint64>(sim.ReceivedFrames().size()));
  EXPECT_EQ(summary["anomaly_count"].toInteger(), 0);
  EXPECT_EQ(summary["stopped_by"].toString(), "SIGINT");
  EXPECT_EQ(summary["exit"].toInt(), 128 + SIGINT);

  // The capture reads back to the same frames, decoded the same way (a packet keeps the time of
  // its first byte only, so latencies are measured between first bytes there).
  const CliResult read = RunCli({"monitor", "--json", "--read", capture});
  EXPECT_EQ(read.exit, 0) << read.err.toStdString();
  const auto live = OfType(monitor->records, "frame");
  const auto again = OfType(read.records, "frame");
  ASSERT_EQ(again.size(), live.size());
  for (size_t i = 0; i < live.size(); ++i) {
    for (const char* key : {"packet", "direction", "time", "bytes", "crc", "meaning", "request",
                            "command_name", "status_name"})
      EXPECT_EQ(again[i][key], live[i][key]) << key << " of packet " << i + 1;
  }
  EXPECT_EQ(read.Last("summary")["frames"], summary["frames"]);
  EXPECT_EQ(read.Last("summary")["bytes"], summary["bytes"]);

  // The text face: one line per frame, the trace beside its meaning.
  const CliResult text = RunCli({"monitor", "--read", capture});
  EXPECT_TRUE(text.out.filter(" -> 02, 03, 06, 33, DA, 81,   Poll").size() >= 1)
      << text.out.join('\n').toStdString();
  EXPECT_GE(text.out.filter("* Escrow - 50-USA  [Poll, ").size(), 1);
}

TEST(MonitorAsProxy, ForwardsBothWaysAndRecordsEveryFrame) {
  bvsim::Simulator sim(CliOnSim::Validator());
  ASSERT_TRUE(sim.Start()) << sim.LastError();
  QTemporaryDir dir;
  const QString link = dir.filePath("bv-proxy");
  CliProcess monitor({"monitor", "--json", "--proxy", link, "--unit-line",
                      QString::fromStdString(sim.SlavePath())});
  ASSERT_TRUE(monitor.Next("schema"));
  zelnet::test::PortNames names{{link.toStdString(), "", "", ""}};

  EXPECT_EQ(RunCli({"--port", "COM1", "identify"}).exit, 0);
  sim.InsertBill(2);
  EXPECT_EQ(RunCli({"--port", "COM1", "poll", "--follow", "--escrow", "return", "--escrow-bills",
                    "2", "--until", "returned", "--seconds", "30"})
                .exit,
            0);
  const size_t requests = sim.ReceivedFrames().size();
  const size_t answers = sim.SentFrames().size();
  ASSERT_TRUE(monitor.Next([&](const QJsonObject&) {
    return static_cast<size_t>(FrameBytes(monitor.records, "host").size()) == requests &&
           static_cast<size_t>(FrameBytes(monitor.records, "unit").size()) == answers;
  }));
  monitor.Signal(SIGTERM);
  EXPECT_EQ(monitor.Finish(), 128 + SIGTERM);
  ExpectConversation(monitor.records, sim);
  const QJsonObject summary = OfType(monitor.records, "summary").at(0);
  EXPECT_EQ(summary["dropped"].toInteger(), 0);
  EXPECT_EQ(summary["stopped_by"].toString(), "SIGTERM");
}

// The packets of a capture as tshark with our dissector shows them, by field.
std::vector<QStringList> TsharkFields(const QString& capture, const QStringList& fields,
                                      const QStringList& options = {}) {
  QStringList args = options;
  args << QStringList{
      "-r",           capture, "-X",          QStringLiteral("lua_script:") + ZELNET_LUA,
      "-2",           "-T",    "fields",      "-E",
      "separator=\t", "-E",    "occurrence=f"};
  for (const QString& f : fields) args << "-e" << f;
  const auto run =
      zelnet::test::RunProgram(ZELNET_TSHARK, args, QProcessEnvironment::systemEnvironment());
  EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
  EXPECT_FALSE(run.err.contains("Lua")) << run.err.toStdString();
  std::vector<QStringList> packets;
  for (const QString& line : run.out.split('\n', Qt::SkipEmptyParts))
    packets.push_back(line.split('\t'));
  return packets;
}

TEST_F(MonitorOnTaps, AReaderThatGoesAwayEndsTheCaptureWithItsSummary) {
  ASSERT_TRUE(sim.Start()) << sim.LastError();
  relay = std::make_unique<TapRelay>(sim.SlavePath());
  ASSERT_TRUE(relay->Ok());
  names.SetAll({relay->HostPath()});
  // The reader takes the capture's first bytes and goes away; the line talks on.
  QProcess live;
  live.start("bash", {"-c", QStringLiteral("'%1' monitor --host-line '%2' --unit-line '%3' -w - | "
                                           "head -c 16 > /dev/null; exit ${PIPESTATUS[0]}")
                                .arg(VELKOR_CLI, QString::fromStdString(relay->HostTapPath()),
                                     QString::fromStdString(relay->UnitTapPath()))});
  ASSERT_TRUE(live.waitForStarted(30000));
  for (int i = 0; i < 20 && !live.waitForFinished(100); ++i)
    EXPECT_EQ(RunCli({"--port", "COM1", "identify"}).exit, 0);
  live.waitForFinished(30000);
  ASSERT_EQ(live.state(), QProcess::NotRunning);
  EXPECT_EQ(live.exitCode(), 128 + SIGPIPE);
  const QString err = QString::fromUtf8(live.readAllStandardError());
  EXPECT_TRUE(err.contains("Stopped by SIGPIPE")) << err.toStdString();
  EXPECT_TRUE(err.contains("Frames: ")) << err.toStdString();
}

TEST_F(MonitorOnTaps, TsharkWithTheDissectorShowsEveryPacketAsTheMonitorDecodesIt) {
  if (QString(ZELNET_TSHARK).isEmpty())
    GTEST_SKIP() << "tshark is not installed: the dissector is not tested";
  // A damaged identification and a status answer cut short, among good exchanges.
  bvsim::Fault crc;
  crc.kind = bvsim::Fault::BadCrc;
  crc.command = 0x37;
  bvsim::Fault cut;
  cut.kind = bvsim::Fault::Truncate;
  cut.command = 0x31;
  cut.bytes = 4;
  StartMonitor({crc, cut});
  if (HasFatalFailure()) return;
  EXPECT_EQ(RunCli({"--port", "COM1", "identify"}).exit, 4);
  EXPECT_EQ(RunCli({"--port", "COM1", "status"}).exit, 4);
  EXPECT_EQ(RunCli({"--port", "COM1", "bill-table"}).exit, 0);
  StackABillAndStop();
  if (HasFatalFailure()) return;

  const CliResult read = RunCli({"monitor", "--json", "--read", capture});
  ASSERT_EQ(read.exit, 0) << read.err.toStdString();
  const QJsonObject anomalies = read.Last("summary")["anomalies"].toObject();
  EXPECT_EQ(anomalies["bad_crc"].toInt(), 1);
  EXPECT_EQ(anomalies["truncated"].toInt(), 1);
  EXPECT_GE(anomalies["no_answer"].toInt(), 1);

  // What the monitor says of each packet: its frame record, or the anomaly that carries its bytes.
  std::map<qint64, QJsonObject> packets;
  std::map<qint64, QString> anomalyOf;
  for (const QJsonObject& r : read.records) {
    const qint64 n = r["packet"].toInteger();
    const QString type = r["type"].toString();
    if (type == "frame" || (type == "anomaly" && r.contains("bytes"))) packets[n] = r;
    if (r["type"].toString() == "anomaly") anomalyOf[n] = r["anomaly"].toString();
  }
  const auto shown =
      TsharkFields(capture, {"frame.number", "zelnet.addr", "zelnet.len", "zelnet.cmd",
                             "zelnet.data", "zelnet.crc", "zelnet.crc.status", "zelnet.request_in",
                             "zelnet.latency", "zelnet.meaning", "zelnet.anomaly", "_ws.col.Info"});
  ASSERT_EQ(shown.size(), packets.size());
  for (const QStringList& t : shown) {
    ASSERT_EQ(t.size(), 12) << t.join('|').toStdString();
    const qint64 n = t[0].toLongLong();
    const QJsonObject& r = packets[n];
    const QStringList bytes = r["bytes"].toString().split(' ');
    const QString where = QStringLiteral("packet %1: %2").arg(n).arg(t.join('|'));
    EXPECT_EQ(t[10], anomalyOf[n]) << where.toStdString();
    if (r["type"].toString() != "frame") {
      const QString kind = r["anomaly"].toString();
      EXPECT_EQ(t[11], kind == "noise"
                           ? QStringLiteral("noise: %1 bytes that form no frame").arg(bytes.size())
                           : QStringLiteral("truncated frame: %1 bytes").arg(bytes.size()))
          << where.toStdString();
      continue;
    }
    EXPECT_EQ(t[1].toUInt(nullptr, 16), bytes[1].toUInt(nullptr, 16)) << where.toStdString();
    EXPECT_EQ(t[2].toLongLong(), r["length"].toInteger()) << where.toStdString();
    if (r["direction"].toString() == "host") {
      EXPECT_EQ(t[3].toUInt(nullptr, 16), static_cast<uint>(r["code"].toInt()))
          << where.toStdString();
    }
    const bool extended = bytes[2] == "00";
    const int dataFrom = r["direction"].toString() == "host" ? 4 : extended ? 5 : 3;
    EXPECT_EQ(t[4].toLower(), bytes.mid(dataFrom, bytes.size() - 2 - dataFrom).join("").toLower())
        << where.toStdString();
    EXPECT_EQ(t[5].toUInt(nullptr, 16),
              (bytes.last() + bytes[bytes.size() - 2]).toUInt(nullptr, 16))
        << where.toStdString();
    EXPECT_EQ(t[6], r["crc"].toString() == "good" ? "1" : "0") << where.toStdString();
    EXPECT_EQ(t[7].toLongLong(), r["request"].toInteger()) << where.toStdString();
    if (r.contains("latency_ms")) {
      EXPECT_NEAR(t[8].toDouble(), r["latency_ms"].toDouble(), 0.002) << where.toStdString();
    }
    QStringList lines = Strings(r["meaning"]);
    if (r["crc"].toString() == "bad") lines.prepend("Error CRC!");
    EXPECT_EQ(t[9], lines.join(" | ")) << where.toStdString();
    EXPECT_EQ(t[11], t[9]) << where.toStdString();
  }
}

}  // namespace

namespace {

TEST(MonitorLatency, NamesAnAdapterWhoseLatencyTimerHoldsBytesBackLongerThan1Ms) {
  zelnet::test::FakeMachine machine;
  machine.AddUsb("ttyUSB0", "2", "A10K4Z3B");
  machine.SetLatencyTimer("ttyUSB0", 16);
  machine.AddUsb("ttyUSB1", "3", "A10K4Z3C");
  machine.SetLatencyTimer("ttyUSB1", 1);
  zelnet::test::ScopedEnv env;
  env.Set("ZELNET_PORTS_ROOT", machine.Root().toUtf8());
  // The two taps are pseudo-terminals under the adapters' names.
  zelnet::test::PtyPeer host;
  zelnet::test::PtyPeer unit;
  QTemporaryDir dir;
  const QString hostLink = dir.filePath("ttyUSB0");
  const QString unitLink = dir.filePath("ttyUSB1");
  ASSERT_TRUE(QFile::link(QString::fromStdString(host.SlavePath()), hostLink));
  ASSERT_TRUE(QFile::link(QString::fromStdString(unit.SlavePath()), unitLink));

  CliProcess monitor(
      {"monitor", "--json", "--host-line", hostLink, "--unit-line", unitLink, "--seconds", "0.2"});
  EXPECT_EQ(monitor.Finish(), 0);
  EXPECT_TRUE(monitor.err.contains(hostLink + " (ftdi_sio): the adapter's latency timer is 16 ms"))
      << monitor.err.toStdString();
  EXPECT_FALSE(monitor.err.contains(unitLink)) << monitor.err.toStdString();
  EXPECT_EQ(OfType(monitor.records, "summary").size(), 1u);
}

}  // namespace

namespace {

TEST(MonitorUsage, RefusesWhatItCannotDoBeforeOpeningAnything) {
  const struct {
    QStringList args;
    const char* says;
  } cases[] = {
      {{"monitor", "--host-line", "COM1"}, "needs --unit-line"},
      {{"monitor", "--host-line", "COM1", "--proxy", "/tmp/x", "--unit-line", "COM2"}, "either"},
      {{"monitor", "--host-line", "COM1", "--unit-line", "COM2", "--baud", "12345"}, "12345"},
      {{"monitor", "--host-line", "COM1", "--unit-line", "COM2", "--linktype", "163"}, "163"},
      {{"monitor", "--host-line", "COM1", "--unit-line", "COM2", "-w", "-", "--json"}, "--json"},
      {{"monitor", "--host-line", "not a port", "--unit-line", "COM2"}, "not a port"},
      {{"monitor", "--read", "x.pcapng", "--seconds", "3"}, "--read takes only --json"},
      {{"monitor", "--host-line", "COM1", "--unit-line", "COM2", "--port", "COM3"}, "--port"},
  };
  for (const auto& c : cases) {
    const CliResult r = RunCli(c.args);
    EXPECT_EQ(r.exit, 2) << c.args.join(' ').toStdString();
    EXPECT_TRUE(r.err.contains(c.says)) << r.err.toStdString();
    EXPECT_TRUE(r.out.isEmpty());
  }
  // A file that is no capture, or a capture cut short, is refused with its reason.
  QTemporaryDir dir;
  QFile text(dir.filePath("notes.pcapng"));
  ASSERT_TRUE(text.open(QIODevice::WriteOnly));
  text.write("these are notes, not packets\n");
  text.close();
  const CliResult r = RunCli({"monitor", "--read", text.fileName()});
  EXPECT_EQ(r.exit, 2);
  EXPECT_TRUE(r.err.contains("not a pcapng file")) << r.err.toStdString();
}

// A pseudo-terminal whose master the test holds: closing it hangs the line up.
struct Line {
  Line() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_TRUE(master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0);
    char name[128] = {};
    EXPECT_EQ(::ptsname_r(master, name, sizeof name), 0);
    path = name;
    termios t{};
    ::tcgetattr(master, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(master, TCSANOW, &t);
  }
  ~Line() { HangUp(); }
  void HangUp() {
    if (master >= 0) ::close(master);
    master = -1;
  }
  int master = -1;
  QString path;
};

TEST(MonitorLines, ALineThatGoesAwayEndsTheCaptureWithItsSummary) {
  Line host;
  Line unit;
  CliProcess monitor({"monitor", "--json", "--host-line", host.path, "--unit-line", unit.path});
  ASSERT_TRUE(monitor.Next("schema"));
  // An answer cut short by the next one, then the line goes.
  zelnet::test::Bytes bytes = zelnet::test::WithCrc({0x02, 0x03, 0x06, 0x14});
  bytes.insert(bytes.begin(), {0x02, 0x03, 0x06});
  ASSERT_EQ(::write(unit.master, bytes.data(), bytes.size()), 9);
  ASSERT_TRUE(monitor.Next("frame"));
  unit.HangUp();
  EXPECT_EQ(monitor.Finish(), 3);
  EXPECT_EQ(monitor.err.count("the unit line has gone"), 1) << monitor.err.toStdString();
  // The cut answer, and the whole one that no request was out for.
  QStringList kinds;
  for (const QJsonObject& a : OfType(monitor.records, "anomaly"))
    kinds << a["anomaly"].toString() + ' ' + a["bytes"].toString();
  EXPECT_EQ(kinds, (QStringList{"truncated 02 03 06", "unrequested_answer "}));
  const auto summaries = OfType(monitor.records, "summary");
  ASSERT_EQ(summaries.size(), 1u);
  EXPECT_EQ(summaries[0]["bytes"]["unit"].toInteger(), 9);
  EXPECT_EQ(summaries[0]["frames"]["unit"].toInteger(), 1);
  EXPECT_EQ(summaries[0]["exit"].toInt(), 3);
}

}  // namespace

namespace {

TEST(MonitorCapture, TheDissectorTakesTheLinkTypeItsPreferenceNames) {
  if (QString(ZELNET_TSHARK).isEmpty())
    GTEST_SKIP() << "tshark is not installed: the dissector is not tested";
  using namespace velkor::monitor;
  std::vector<uint8_t> file = PcapngWriter::Header({"host", "COM5"}, {"unit", "COM6"}, 150);
  for (const LineRecord& r : {LineRecord{LineRecord::Kind::Frame,
                                         Direction::Host,
                                         true,
                                         {0x02, 0x03, 0x06, 0x33, 0xDA, 0x81},
                                         1'765'000'000'000'000'000,
                                         0},
                              LineRecord{LineRecord::Kind::Frame, Direction::Unit, true,
                                         zelnet::test::WithCrc({0x02, 0x03, 0x06, 0x14}),
                                         1'765'000'000'002'000'000, 0}}) {
    const auto packet = PcapngWriter::Packet(r);
    file.insert(file.end(), packet.begin(), packet.end());
  }
  QTemporaryDir dir;
  QFile capture(dir.filePath("user3.pcapng"));
  ASSERT_TRUE(capture.open(QIODevice::WriteOnly));
  capture.write(reinterpret_cast<const char*>(file.data()), static_cast<qint64>(file.size()));
  capture.close();

  const auto named = TsharkFields(capture.fileName(), {"zelnet.meaning", "zelnet.latency"},
                                  {"-o", "zelnet.linktype:150"});
  ASSERT_EQ(named.size(), 2u);
  EXPECT_EQ(named[0][0], "Poll");
  EXPECT_EQ(named[1][0], "* Idling");
  EXPECT_NEAR(named[1][1].toDouble(), 2.0, 0.001);
  // On its own link type only.
  for (const QStringList& packet : TsharkFields(capture.fileName(), {"zelnet.meaning"}))
    EXPECT_TRUE(packet.join("").isEmpty()) << packet.join('|').toStdString();
}

}  // namespace
