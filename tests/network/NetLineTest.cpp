// The port library's network line against real servers on 127.0.0.1: ser2net 4 serving a
// pseudo-terminal over RFC 2217 (plain and inside TLS with client authentication) and raw TCP,
// a server that never speaks, a port nobody listens on, and a recording RFC 2217 server for the
// modem lines a pseudo-terminal cannot show.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include "GensioLine.h"
#include "PtyPeer.h"
#include "Ser2netRig.h"

using namespace zelnet::test;
using zelnet_ports::NetLine;
using zelnet_ports::ParseTarget;
using zelnet_ports::Target;

namespace {

Target T(const QString& text) {
  QString error;
  const std::optional<Target> t = ParseTarget(text, &error);
  EXPECT_TRUE(t.has_value()) << error.toStdString();
  return t.value_or(Target{});
}

// XDG_CONFIG_HOME for the life of the object.
struct ConfigHome {
  explicit ConfigHome(const QString& dir) : saved(qgetenv("XDG_CONFIG_HOME")) {
    qputenv("XDG_CONFIG_HOME", dir.toLocal8Bit());
  }
  ~ConfigHome() { qputenv("XDG_CONFIG_HOME", saved); }
  QByteArray saved;
};

// "AB:CD:..." of the certificate in a PEM file, as a target pins it.
QString Fingerprint(const QString& pemFile) {
  QFile file(pemFile);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << pemFile.toStdString();
  QByteArray base64;
  for (const QByteArray& line : file.readAll().split('\n'))
    if (!line.startsWith("-----")) base64 += line.trimmed();
  return QString::fromLatin1(
      QCryptographicHash::hash(QByteArray::fromBase64(base64), QCryptographicHash::Sha256)
          .toHex(':')
          .toUpper());
}

// Opens `target`; while ser2net still holds the remote port for a connection just closed, again.
std::unique_ptr<NetLine> OpenWhenFree(const Target& target, QString& error) {
  std::unique_ptr<NetLine> line;
  WaitFor(
      [&] {
        line = NetLine::Open(target, error);
        return line || !error.contains("already in use");
      },
      10000);
  return line;
}

// Opens a line and writes `marker` through it; true when the remote port then reads the marker
// first of all, so that nothing reached it before.
bool FirstToArrive(PtyPeer& device, const Target& target, const zelnet::test::Bytes& marker) {
  QString error;
  auto line = OpenWhenFree(target, error);
  EXPECT_TRUE(line) << error.toStdString();
  if (!line || line->Write(marker.data(), marker.size(), 2000) != marker.size()) return false;
  return device.Read(marker.size()) == marker;
}

struct NetLineOverSer2net : ::testing::Test {
  PtyPeer device;  // the remote port: a pseudo-terminal ser2net serves
  Ser2net server;
  int rfc = -1, raw = -1, tls = -1, elsewhere = -1;

  void SetUp() override {
    if (!Ser2net::Available()) GTEST_SKIP() << "ser2net, socat or openssl is not installed";
    rfc = server.Add(device.SlavePath(), Ser2net::Kind::Rfc2217, "9600n81");
    raw = server.Add(device.SlavePath(), Ser2net::Kind::Raw, "9600n81");
    tls = server.Add(device.SlavePath(), Ser2net::Kind::Rfc2217Tls, "9600n81");
    elsewhere = server.Add(device.SlavePath(), Ser2net::Kind::Rfc2217TlsElsewhere, "9600n81");
    QString error;
    ASSERT_TRUE(server.Start(error)) << error.toStdString();
  }
};

TEST_F(NetLineOverSer2net, SetsTheRemoteBaudRateAndCarriesEveryByteBothWays) {
  QString error;
  auto line = NetLine::Open(T(server.TargetText(rfc)), error);
  ASSERT_TRUE(line) << error.toStdString();
  EXPECT_TRUE(line->CarriesSignals());
  EXPECT_EQ(line->QueryBaud(), 9600u);  // the connector's own setting
  EXPECT_TRUE(line->SetBaud(19200));
  EXPECT_TRUE(WaitFor([&] { return device.BaudRate() == 19200; }, 5000)) << device.BaudRate();
  EXPECT_EQ(line->QueryBaud(), 19200u);
  // Telnet's IAC (0xFF) everywhere, doubled IACs, and every other value.
  zelnet::test::Bytes block(256, 0xFF);
  for (int i = 0; i < 256; ++i) block.push_back(static_cast<uint8_t>(i));
  block.insert(block.end(), {0xFF, 0xFF, 0xF0, 0xFF, 0xFA, 0x2C, 0xFF});
  ASSERT_EQ(line->Write(block.data(), block.size(), 5000), block.size());
  EXPECT_EQ(device.Read(block.size()), block);
  ASSERT_TRUE(device.Write(block));
  zelnet::test::Bytes back(block.size());
  size_t got = 0;
  QElapsedTimer clock;
  clock.start();
  while (got < back.size() && clock.elapsed() < 10000)
    got += line->Read(back.data() + got, back.size() - got, 500);
  EXPECT_EQ(back, block);
  EXPECT_FALSE(line->Lost());
}

TEST_F(NetLineOverSer2net, RawTcpCarriesBytesAndNoSignals) {
  QString error;
  auto line = NetLine::Open(T(server.TargetText(raw)), error);
  ASSERT_TRUE(line) << error.toStdString();
  EXPECT_FALSE(line->CarriesSignals());
  EXPECT_FALSE(line->SetRts(true));
  // The raw connection is open before ser2net has set up the device; wait for its settings.
  ASSERT_TRUE(WaitFor([&] { return device.BaudRate() == 9600; }, 10000)) << device.BaudRate();
  const zelnet::test::Bytes bytes{0xFF, 0xFB, 0x2C, 0x02, 0xFF};
  ASSERT_EQ(line->Write(bytes.data(), bytes.size(), 2000), bytes.size());
  EXPECT_EQ(device.Read(bytes.size()), bytes) << server.Output().toStdString();
}

// Every open ends within its bound, whatever the other side does: a name that does not resolve,
// a port nobody listens on, a server that accepts and never speaks, a raw port that never
// negotiates RFC 2217, a server whose RFC 2217 answers come too late. While it waits, the caller's
// events are processed.
TEST_F(NetLineOverSer2net, OpensThatCannotCompleteFailWithinTheirBoundWithTheirReason) {
  SilentServer silent;
  zelnet::test::Rfc2217Recorder slow;
  QString error;
  const bool haveSlow = Rfc2217Recorder::Available() && slow.Start(error, 5000);
  const int nobody = FreeLoopbackPort();
  const struct {
    QString target;
    QString reason;
  } cases[] = {
      {"rfc2217://no-such-bench.invalid:3000",
       "no-such-bench.invalid:3000: the name no-such-bench.invalid does not resolve"},
      {QStringLiteral("rfc2217://127.0.0.1:%1").arg(nobody), "connection refused"},
      {QStringLiteral("rfc2217://127.0.0.1:%1").arg(silent.Port()), "no connection within 2 s"},
      {QStringLiteral("rfc2217s://127.0.0.1:%1").arg(silent.Port()), "no connection within 2 s"},
      // ser2net in raw mode never agrees to the COM-PORT option.
      {QStringLiteral("rfc2217://127.0.0.1:%1").arg(server.Port(raw)), "within 2 s"},
      {haveSlow ? slow.TargetText() : QString(), "no RFC 2217 answer within 2 s"},
  };
  ConfigHome home(server.Tls().ConfigHome(TlsBench::Client::Authorised));
  for (const auto& c : cases) {
    if (c.target.isEmpty()) continue;
    int idle = 0;
    zelnet_ports::NetOpenOptions options;
    options.idle = [&] { ++idle; };
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(NetLine::Open(T(c.target), error, options)) << c.target.toStdString();
    // The bound, and a margin for a loaded machine to wake the caller.
    EXPECT_LT(clock.elapsed(), zelnet_ports::kNetOpenTimeoutMs + 1000) << c.target.toStdString();
    EXPECT_TRUE(error.contains(c.reason)) << c.target.toStdString() << ": " << error.toStdString();
    if (c.reason.contains("within")) {
      EXPECT_GT(idle, 0) << c.target.toStdString();
    }
  }
}

// A name server that never answers: the lookup ends at the bound, not after the resolver's own
// time-outs (5 s for each try), for a target of ours and for a gensio stack alike. zelnet-ports
// runs in a network namespace of its own whose only name server is a socket that reads nothing;
// an address beside the loop-back one makes the resolver ask it (it skips the name servers of a
// machine that has no address but the loop-back).
TEST(NetLineBounds, ANameServerThatNeverAnswersCostsNoMoreThanTheBound) {
  const QString unshare = QStandardPaths::findExecutable("unshare");
  if (unshare.isEmpty()) GTEST_SKIP() << "unshare (util-linux) is not installed";
  QTemporaryDir dir;
  QFile resolv(dir.filePath("resolv.conf"));
  ASSERT_TRUE(resolv.open(QIODevice::WriteOnly));
  resolv.write("nameserver 127.0.0.1\noptions timeout:5 attempts:2\n");
  resolv.close();
  const QString script = QStringLiteral(
      "ip link set lo up && ip addr add 192.0.2.1/24 dev lo && mount --bind %1 /etc/resolv.conf "
      "&& exec /usr/bin/python3 -c '"
      "import os, socket, sys\n"
      "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
      "s.bind((\"127.0.0.1\", 53))\n"
      "os.set_inheritable(s.fileno(), True)\n"
      "os.execv(sys.argv[1], sys.argv[1:])' %2 --probe");
  QProcess tool;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("ZELNET_COM1", "rfc2217://bench-b.zelnet.test:3000");
  env.insert("ZELNET_COM2", "gensio:telnet(rfc2217),tcp,bench-c.zelnet.test,3000");
  env.insert("XDG_CONFIG_HOME", dir.path());
  env.insert("ZELNET_PORTS_ROOT", dir.path());  // no ports of the machine's own to list
  tool.setProcessEnvironment(env);
  QStringList args{"--mount", "--net"};
  if (geteuid() != 0) args << "--map-root-user";
  tool.start(unshare, args << "sh"
                           << "-c" << script.arg(resolv.fileName(), ZELNET_PORTS_TOOL));
  QElapsedTimer clock;
  clock.start();
  ASSERT_TRUE(tool.waitForFinished(60000));
  const qint64 elapsed = clock.elapsed();
  const QString out = QString::fromUtf8(tool.readAllStandardOutput());
  const QString err = QString::fromUtf8(tool.readAllStandardError());
  if (!out.contains("COM1"))
    GTEST_SKIP() << "no network namespace for this test here: " << err.toStdString();
  EXPECT_TRUE(
      out.contains("COM1: unreachable: bench-b.zelnet.test:3000: the name "
                   "bench-b.zelnet.test did not resolve within 2"))
      << out.toStdString() << err.toStdString();
  EXPECT_TRUE(
      out.contains("COM2: unreachable: gensio:telnet(rfc2217),tcp,bench-c.zelnet.test,"
                   "3000: not set up within 2 s (a host name in it does not resolve"))
      << out.toStdString() << err.toStdString();
  // Both bounds, and a margin for starting the tool on a loaded machine.
  EXPECT_LT(elapsed, 2 * zelnet_ports::kNetOpenTimeoutMs + 3000) << out.toStdString();
  EXPECT_TRUE(err.contains("zelnet-ports: connecting to rfc2217://bench-b.zelnet.test:3000 (COM1)"))
      << err.toStdString();
}

TEST_F(NetLineOverSer2net, AConnectionThatDropsIsALostLine) {
  QString error;
  auto line = NetLine::Open(T(server.TargetText(rfc)), error);
  ASSERT_TRUE(line) << error.toStdString();
  server.Stop();
  uint8_t byte = 0;
  ASSERT_TRUE(WaitFor([&] { return line->Read(&byte, 1, 100) == 0 && line->Lost(); }, 20000));
  EXPECT_FALSE(line->LostReason().isEmpty());
  // Once lost, nothing waits: reads and writes return at once.
  QElapsedTimer clock;
  clock.start();
  EXPECT_EQ(line->Read(&byte, 1, 60000), 0u);
  EXPECT_EQ(line->Write(&byte, 1, 60000), 0u);
  EXPECT_EQ(line->QueryBaud(60000), 0u);
  EXPECT_LT(clock.elapsed(), 30000);
}

TEST_F(NetLineOverSer2net, TlsLetsInOnlyTheAuthorisedCertificate) {
  const Target target = T(server.TargetText(tls));
  {
    ConfigHome home(server.Tls().ConfigHome(TlsBench::Client::Authorised));
    QString error;
    auto line = NetLine::Open(target, error);
    ASSERT_TRUE(line) << error.toStdString() << server.Output().toStdString();
    EXPECT_TRUE(line->TlsVerified());
    EXPECT_TRUE(line->SetBaud(19200));
    const zelnet::test::Bytes bytes{0x02, 0xFF, 0x03};
    ASSERT_EQ(line->Write(bytes.data(), bytes.size(), 2000), bytes.size());
    EXPECT_EQ(device.Read(bytes.size()), bytes);
  }
  const struct {
    QString home;
    QString reason;
  } refusals[] = {
      // Unknown to the server's authdir: ser2net ends the connection after the handshake
      // without a word (no alert), so it is a lost connection, with its likely cause.
      {server.Tls().ConfigHome(TlsBench::Client::Unknown),
       "connection lost right after the TLS handshake"},
      // Our CA did not sign the server's certificate.
      {server.Tls().ConfigHome(TlsBench::Client::UntrustingCa),
       "TLS: the server's certificate is not trusted"},
      // No certificate at all: refused here, naming where it was looked for.
      {server.Tls().AuthDir() + "/nobody-home", "TLS: no client certificate"},
  };
  for (const auto& r : refusals) {
    ConfigHome home(r.home);
    QString error;
    EXPECT_FALSE(NetLine::Open(target, error)) << r.home.toStdString();
    EXPECT_TRUE(error.contains(r.reason)) << error.toStdString();
    EXPECT_FALSE(error.contains("refused our certificate")) << error.toStdString();
    const zelnet_ports::NetCheck check = zelnet_ports::CheckNetTarget(target);
    EXPECT_FALSE(check.tlsVerified);
    EXPECT_EQ(check.problem, error);
  }
  // A stack without any certificate gets no further than the handshake either.
  QString error;
  EXPECT_FALSE(NetLine::Open(T(QStringLiteral("gensio:telnet(rfc2217),ssl(CA=%1/ca.crt),tcp,"
                                              "127.0.0.1,%2")
                                   .arg(server.Tls().AuthDir() + "/..")
                                   .arg(server.Port(tls))),
                             error));
  // Nothing reached the remote port from a refused client.
  ConfigHome home(server.Tls().ConfigHome(TlsBench::Client::Authorised));
  EXPECT_TRUE(FirstToArrive(device, target, {0x55, 0xAA, 0x55}));
}

// With one CA for several benches, bench B's certificate verifies like any other: only its
// names tell that it does not belong to 127.0.0.1. The names are checked (DNS and IP), nothing
// is sent to a server that presents another bench's certificate, and a pinned fingerprint lets
// exactly one certificate answer, whatever it names.
TEST_F(NetLineOverSer2net, OnlyTheBenchTheCertificateNamesCanAnswerForIt) {
  ConfigHome home(server.Tls().ConfigHome(TlsBench::Client::Authorised));
  const QString right = Fingerprint(server.Tls().ServerCertificate(TlsBench::Server::ThisHost));
  const QString other = Fingerprint(server.Tls().ServerCertificate(TlsBench::Server::AnotherBench));
  const QString byIp = server.TargetText(tls);
  const QString byName = QStringLiteral("rfc2217s://localhost:%1").arg(server.Port(tls));
  const QString benchB = server.TargetText(elsewhere);
  for (const QString& target : {byIp, byName, benchB + "?fingerprint=sha256:" + other}) {
    QString error;
    auto line = OpenWhenFree(T(target), error);
    ASSERT_TRUE(line) << target.toStdString() << ": " << error.toStdString();
    EXPECT_TRUE(line->TlsVerified()) << target.toStdString();
  }
  const struct {
    QString target;
    QString reason;
  } refusals[] = {
      {benchB, QStringLiteral("127.0.0.1:%1: TLS: the server's certificate is for DNS:bench-b, "
                              "IP:192.0.2.7, not for 127.0.0.1; nothing was sent")
                   .arg(server.Port(elsewhere))},
      {byIp + "?fingerprint=sha256:" + other,
       QStringLiteral("the server's certificate is not the one pinned: its fingerprint is "
                      "sha256:%1, the target pins sha256:%2")
           .arg(right, other)},
  };
  for (const auto& r : refusals) {
    QString error;
    EXPECT_FALSE(NetLine::Open(T(r.target), error));
    EXPECT_TRUE(error.contains(r.reason)) << error.toStdString();
    const zelnet_ports::NetCheck check = zelnet_ports::CheckNetTarget(T(r.target));
    EXPECT_FALSE(check.tlsVerified);
    EXPECT_EQ(check.problem, error);
  }
  EXPECT_TRUE(zelnet_ports::CheckNetTarget(T(byIp)).tlsVerified);
  EXPECT_TRUE(FirstToArrive(device, T(byIp), {0x5A, 0xA5}));
}

// The client key is refused before anything is sent when its group or others may read it,
// when it is encrypted (no passphrase prompt ever appears inside an open), and when another
// user owns it.
TEST_F(NetLineOverSer2net, AClientKeyOthersCanReadOrThatIsEncryptedIsRefused) {
  QTemporaryDir home;
  const QString folder = home.filePath("zelnet/tls");
  ASSERT_TRUE(QDir().mkpath(folder));
  const QString from = server.Tls().ConfigHome(TlsBench::Client::Authorised) + "/zelnet/tls/";
  for (const char* f : {"client.crt", "client.key", "ca.crt"})
    ASSERT_TRUE(QFile::copy(from + f, folder + "/" + f));
  const QString key = folder + "/client.key";
  ConfigHome config(home.path());
  const Target target = T(server.TargetText(tls));
  QString error;
  ASSERT_TRUE(NetLine::Open(target, error)) << error.toStdString();

  ASSERT_TRUE(QFile::setPermissions(
      key, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
  EXPECT_FALSE(NetLine::Open(target, error));
  EXPECT_EQ(error, QStringLiteral("TLS: the client key %1 is open to others than its owner (mode "
                                  "0644): chmod 600 %1")
                       .arg(key));

  ASSERT_TRUE(QFile::setPermissions(key, QFile::ReadOwner | QFile::WriteOwner));
  QProcess openssl;
  openssl.start("openssl", {"pkey", "-in", from + "client.key", "-aes256", "-passout",
                            "pass:secret", "-out", key});
  ASSERT_TRUE(openssl.waitForFinished(60000) && openssl.exitCode() == 0);
  EXPECT_FALSE(NetLine::Open(target, error));
  EXPECT_TRUE(error.startsWith(QStringLiteral("TLS: the client key %1 is encrypted").arg(key)))
      << error.toStdString();

  if (geteuid() == 0) {
    ASSERT_TRUE(QFile::remove(key) && QFile::copy(from + "client.key", key));
    ASSERT_EQ(::chown(QFile::encodeName(key).constData(), 65534, 65534), 0);
    EXPECT_FALSE(NetLine::Open(target, error));
    EXPECT_TRUE(error.contains(QStringLiteral("TLS: the client key %1 belongs to ").arg(key)) &&
                error.contains("every operator uses a certificate and key of their own"))
        << error.toStdString();
  }
  ConfigHome authorised(server.Tls().ConfigHome(TlsBench::Client::Authorised));
  EXPECT_TRUE(FirstToArrive(device, target, {0x33}));
}

TEST(NetLineCheck, ShowsWhatTheToolReportsOfAServer) {
  if (!Ser2net::Available()) GTEST_SKIP() << "ser2net is not installed";
  PtyPeer device;
  Ser2net server;
  const int rfc = server.Add(device.SlavePath(), Ser2net::Kind::Rfc2217, "19200n81");
  QString error;
  ASSERT_TRUE(server.Start(error)) << error.toStdString();
  zelnet_ports::NetCheck check = zelnet_ports::CheckNetTarget(T(server.TargetText(rfc)));
  EXPECT_TRUE(check.reachable);
  EXPECT_TRUE(check.negotiated);
  EXPECT_FALSE(check.tlsVerified);
  EXPECT_EQ(check.baud, 19200u);
  EXPECT_TRUE(check.problem.isEmpty()) << check.problem.toStdString();
  check = zelnet_ports::CheckNetTarget(
      T(QStringLiteral("rfc2217://127.0.0.1:%1").arg(FreeLoopbackPort())));
  EXPECT_FALSE(check.reachable);
  EXPECT_TRUE(check.problem.contains("connection refused")) << check.problem.toStdString();
}

// zelnet-ports lists the network targets of the map without connecting to them; --probe (or
// check for one port) opens them as the programs would: a port behind ser2net is reachable with
// its remote baud rate, one nobody serves makes the status 1.
TEST(NetLineCheck, ZelnetPortsChecksTheNetworkTargetsOfTheMap) {
  if (!Ser2net::Available()) GTEST_SKIP() << "ser2net is not installed";
  PtyPeer device;
  Ser2net server;
  const int rfc = server.Add(device.SlavePath(), Ser2net::Kind::Rfc2217, "19200n81");
  QString error;
  ASSERT_TRUE(server.Start(error)) << error.toStdString();
  const QByteArray map = QStringLiteral("COM1 = %1\nCOM2 = rfc2217://127.0.0.1:%2\n")
                             .arg(server.TargetText(rfc))
                             .arg(FreeLoopbackPort())
                             .toUtf8();
  ProgramRun run = RunZelnetPorts(ZELNET_PORTS_TOOL, map, {});
  EXPECT_EQ(run.exitCode, 0) << run.out.toStdString();
  EXPECT_TRUE(run.out.contains(QRegularExpression(
      QStringLiteral("COM1 +%1 +user map +network\n").arg(server.TargetText(rfc)))))
      << run.out.toStdString();
  EXPECT_TRUE(run.out.contains("zelnet-ports check COM<n> (or --probe) connects"))
      << run.out.toStdString();
  run = RunZelnetPorts(ZELNET_PORTS_TOOL, map, {"--probe"});
  EXPECT_EQ(run.exitCode, 1) << run.out.toStdString();
  EXPECT_TRUE(
      run.out.contains("COM1: reachable: connected, RFC 2217 negotiated, remote port at 19200 "
                       "baud"))
      << run.out.toStdString();
  EXPECT_TRUE(run.out.contains("COM2: unreachable")) << run.out.toStdString();

  run = RunZelnetPorts(ZELNET_PORTS_TOOL, "COM1 = " + server.TargetText(rfc).toUtf8() + "\n",
                       {"check", "COM1", "--json"});
  EXPECT_EQ(run.exitCode, 0) << run.out.toStdString();
  const QJsonObject com1 =
      QJsonDocument::fromJson(run.out.toUtf8())["ports"].toArray()[0].toObject();
  EXPECT_EQ(com1["state"].toString(), "reachable");
  EXPECT_EQ(com1["remote_baud"].toInt(), 19200);
}

TEST(NetLineSignals, RtsAndDtrReachTheRemotePortInOrderWithoutWaitingForAnAcknowledgement) {
  if (!Rfc2217Recorder::Available()) GTEST_SKIP() << "python3-serial is not installed";
  Rfc2217Recorder recorder;
  QString error;
  ASSERT_TRUE(recorder.Start(error)) << error.toStdString();
  auto line = NetLine::Open(T(recorder.TargetText()), error);
  ASSERT_TRUE(line) << error.toStdString();
  EXPECT_TRUE(line->SetBaud(19200));
  EXPECT_TRUE(line->SetRts(true));
  QThread::msleep(50);
  EXPECT_TRUE(line->SetRts(false));
  EXPECT_TRUE(line->SetDtr(false));
  std::vector<Rfc2217Recorder::Control> controls;
  ASSERT_TRUE(WaitFor(
      [&] {
        controls = recorder.Controls();
        return !controls.empty() && controls.back().what == "dtr 0";
      },
      20000));
  QStringList seen;
  for (const auto& c : controls)
    if (c.what != "baud 9600") seen << c.what;
  EXPECT_EQ(seen, (QStringList{"baud 19200", "rts 1", "rts 0", "dtr 0"}));
}

// The server answers every baud-rate request, in order, but the second answer comes late: the
// request that timed out waiting for it fails, and the next request waits for its own answer,
// never taking the late one for it.
TEST(NetLineSignals, ALateAnswerToABaudRateRequestIsNeverTakenForTheNext) {
  if (!Rfc2217Recorder::Available()) GTEST_SKIP() << "python3-serial is not installed";
  Rfc2217Recorder recorder;
  QString error;
  ASSERT_TRUE(recorder.Start(error, 1500, 2)) << error.toStdString();
  auto line = NetLine::Open(T(recorder.TargetText()), error);
  ASSERT_TRUE(line) << error.toStdString();
  EXPECT_EQ(line->Baud(), 9600u);
  EXPECT_FALSE(line->SetBaud(19200, 300));
  EXPECT_TRUE(line->SetBaud(38400, 20000));
  EXPECT_EQ(line->Baud(), 38400u);
  EXPECT_EQ(line->QueryBaud(20000), 38400u);
}

}  // namespace
