/*
 * Sets up a local test rig. It has helpers for loop-back ports and polling, a server that accepts
 * connections and never speaks, a certificate bench built by running openssl, a ser2net launcher
 * and a python RFC 2217 recorder. Ser2net collects connections through Add, then Start picks their
 * ports, writes one YAML file and waits until every port is bound. StartSocat and TargetText read
 * those ports, so they belong after Start. Long-lived children get a parent-death signal and are
 * ended by End, first with SIGTERM and then with SIGKILL.
 */
#include "Ser2netRig.h"

#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>
#include <csignal>

namespace zelnet::test {

namespace {

// Port 0 lets the kernel choose a port when the socket is bound; address and port are stored in
// network byte order.
sockaddr_in Loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  return a;
}

// The child ends with the test, even one that crashes.
void Prepare(QProcess& p) {
  // Merged channels let one readAll return both stdout and stderr for a failure message.
  p.setProcessChannelMode(QProcess::MergedChannels);
  // The modifier runs in the child between fork and exec, so the SIGTERM request belongs to the
  // child itself.
  p.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
}

// A process that is not running is left alone, so calling End again after Stop does nothing.
// Otherwise it gets SIGTERM and 3 s, then SIGKILL and 3 s more.
void End(QProcess& p) {
  if (p.state() == QProcess::NotRunning) return;
  p.terminate();
  if (!p.waitForFinished(3000)) {
    p.kill();
    p.waitForFinished(3000);
  }
}

bool WriteFile(const QString& path, const QByteArray& text) {
  QFile f(path);
  // WriteOnly truncates an existing file, and a short write counts as failure.
  return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
}

// Runs openssl with `args` in `dir`; false with its words in `error`.
bool OpenSsl(const QString& dir, const QStringList& args, QString& error) {
  QProcess p;
  p.setWorkingDirectory(dir);
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start("openssl", args);
  // A run over 60 s and a nonzero exit both fail; readAll then carries whatever openssl printed so
  // far.
  if (!p.waitForFinished(60000) || p.exitCode() != 0) {
    error = "openssl " + args.join(' ') + ": " + QString::fromLocal8Bit(p.readAll());
    return false;
  }
  return true;
}

// A self-signed certificate and key, as gtlssh-keygen makes them.
bool SelfSigned(const QString& dir, const QString& name, const QString& cn, QString& error) {
  // -nodes writes the key without a passphrase, so ser2net and the clients can load it unattended;
  // the certificate is valid for 2 days.
  return OpenSsl(dir,
                 {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key", "-out",
                  name + ".crt", "-days", "2", "-subj", "/CN=" + cn},
                 error);
}

}  // namespace

// `ready` is checked before the clock, so a condition already true returns true even with ms 0.
// Events are processed between polls, about 20 ms apart, so QProcess buffers fill while waiting.
bool WaitFor(const std::function<bool()>& ready, int ms) {
  QElapsedTimer clock;
  clock.start();
  while (!ready()) {
    if (clock.elapsed() > ms) return false;
    QCoreApplication::processEvents();
    QThread::msleep(20);
  }
  return true;
}

// Binds to port 0 and reads back the port the kernel chose; 0 when bind or getsockname fails. The
// socket is closed again, so another process can take the port before it is used.
int FreeLoopbackPort() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = Loopback(0);
  socklen_t n = sizeof a;
  int port = 0;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) == 0) {
    port = ntohs(a.sin_port);
  }
  ::close(s);
  return port;
}

// Any bind failure counts as taken, whatever its cause.
bool Listening(int port) {
  // ser2net's listening socket keeps anyone else from binding the port; connecting to find out
  // would start a session on the device.
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = Loopback(port);
  const bool taken = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0;
  ::close(s);
  return taken;
}

// A real connect, which on a ser2net port opens a session.
bool Accepts(int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = Loopback(port);
  const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

// The map goes to zelnet/ports.conf under a temporary XDG_CONFIG_HOME. ZELNET_COM1 to ZELNET_COM8
// are removed, so none of them reaches the program from the test's environment.
ProgramRun RunZelnetPorts(const QString& program, const QByteArray& map, const QStringList& args) {
  QTemporaryDir config;
  if (!QDir().mkpath(config.filePath("zelnet")) ||
      !WriteFile(config.filePath("zelnet/ports.conf"), map)) {
    // ADD_FAILURE records the failure without ending the test; the caller gets a default
    // ProgramRun.
    ADD_FAILURE() << "cannot write the map";
    return {};
  }
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("XDG_CONFIG_HOME", config.path());
  for (int n = 1; n <= 8; ++n) env.remove(QStringLiteral("ZELNET_COM%1").arg(n));
  return RunProgram(program, args, env);
}

// ---- SilentServer ---------------------------------------------------------------------------

SilentServer::SilentServer() {
  // port_ stays 0 if bind, listen or getsockname fails.
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = Loopback(0);
  socklen_t n = sizeof a;
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 8) == 0 &&
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) == 0) {
    port_ = ntohs(a.sin_port);
  }
  // Accepted sockets are kept open and never read or written, so a client sees a connection that
  // stays up and silent.
  acceptor_ = std::thread([this] {
    for (;;) {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;  // the listening socket was shut down
      // Only this thread touches accepted_ until the destructor has joined it.
      accepted_.push_back(c);
      ++connections_;
    }
  });
}

// shutdown makes the blocked accept return an error, so the thread ends before join. Accepted
// sockets are closed after it, then the listener.
SilentServer::~SilentServer() {
  ::shutdown(fd_, SHUT_RDWR);
  acceptor_.join();
  for (const int c : accepted_) ::close(c);
  if (fd_ >= 0) ::close(fd_);
}

// ---- TlsBench -------------------------------------------------------------------------------

bool TlsBench::Make(const QString& dir, QString& error) {
  // dir_ is set first, because AuthDir and ConfigHome are built from it.
  dir_ = dir;
  const QString allowed = AuthDir() + "/bench/allowed_certs";
  if (!QDir().mkpath(allowed) || !QDir().mkpath(dir + "/other")) {
    error = "cannot make " + allowed;
    return false;
  }
  // The CA and the two server certificates it signs, each with the names its server is reached
  // by; another CA that signs nothing of ours.
  if (!SelfSigned(dir, "ca", "zelnet test CA", error) ||
      !SelfSigned(dir, "other/ca", "zelnet other CA", error))
    return false;
  // Each server's certificate gets its subjectAltName from a per-server .ext file handed to
  // openssl x509 -extfile.
  const struct {
    const char* name;
    const char* cn;
    const char* names;
  } servers[] = {{"server", "127.0.0.1", "subjectAltName=IP:127.0.0.1,DNS:localhost"},
                 {"bench-b", "bench-b", "subjectAltName=DNS:bench-b,IP:192.0.2.7"}};
  // For each server the steps are: write the .ext, make a key and CSR, then sign them with ca.crt.
  // -CAcreateserial makes ca.srl on the first signing.
  for (const auto& server : servers) {
    const QString name = QString::fromLatin1(server.name);
    if (!WriteFile(dir + "/" + name + ".ext", QByteArray(server.names) + "\n") ||
        !OpenSsl(dir,
                 {"req", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key", "-out",
                  name + ".csr", "-subj", QStringLiteral("/CN=%1").arg(server.cn)},
                 error) ||
        !OpenSsl(
            dir,
            {"x509", "-req", "-in", name + ".csr", "-CA", "ca.crt", "-CAkey", "ca.key",
             "-CAcreateserial", "-out", name + ".crt", "-days", "2", "-extfile", name + ".ext"},
            error)) {
      // WriteFile sets no error text, so an empty error means the .ext file could not be written.
      if (error.isEmpty()) error = "cannot write " + name + ".ext";
      return false;
    }
  }
  // The authorised client "bench", known to ser2net's authdir, and an unknown one of the same
  // name.
  if (!SelfSigned(dir, "bench", "bench", error) || !SelfSigned(dir, "stranger", "bench", error))
    return false;
  // Only bench.crt is placed in allowed_certs. openssl rehash adds the hash-named links used for
  // lookup by subject. stranger carries the same CN but is not copied.
  if (!QFile::copy(dir + "/bench.crt", allowed + "/bench.crt") ||
      !OpenSsl(dir, {"rehash", allowed}, error)) {
    if (error.isEmpty()) error = "cannot copy the client certificate";
    return false;
  }
  // UntrustingCa pairs the authorised client's certificate and key with the other CA, which signed
  // neither server.
  const struct {
    Client who;
    QString name;
    QString ca;
  } clients[] = {{Client::Authorised, "bench", "ca.crt"},
                 {Client::Unknown, "stranger", "ca.crt"},
                 {Client::UntrustingCa, "bench", "other/ca.crt"}};
  for (const auto& c : clients) {
    const QString tls = ConfigHome(c.who) + "/zelnet/tls";
    // QFile::copy does not overwrite, so a second Make into the same directory fails here.
    if (!QDir().mkpath(tls) || !QFile::copy(dir + "/" + c.name + ".crt", tls + "/client.crt") ||
        !QFile::copy(dir + "/" + c.name + ".key", tls + "/client.key") ||
        !QFile::copy(dir + "/" + c.ca, tls + "/ca.crt")) {
      error = "cannot lay out " + tls;
      return false;
    }
  }
  return true;
}

QString TlsBench::ServerOptions(Server which) const {
  // Example: with dir_ "/t/tls" and ThisHost, the result is
  // "key=/t/tls/server.key,cert=/t/tls/server.crt,clientauth".
  const QString name = which == Server::ThisHost ? "server" : "bench-b";
  return QStringLiteral("key=%1/%2.key,cert=%1/%2.crt,clientauth").arg(dir_, name);
}

QString TlsBench::ServerCertificate(Server which) const {
  return dir_ + (which == Server::ThisHost ? "/server.crt" : "/bench-b.crt");
}

QString TlsBench::ConfigHome(Client who) const {
  switch (who) {
    case Client::Authorised:
      return dir_ + "/home-authorised";
    case Client::Unknown:
      return dir_ + "/home-unknown";
    case Client::UntrustingCa:
      break;
  }
  // UntrustingCa leaves the switch and lands here.
  return dir_ + "/home-untrusting";
}

// ---- Ser2net --------------------------------------------------------------------------------

namespace {

QString Ser2netProgram() {
  // PATH is searched first, then /usr/sbin and /sbin, which a user's PATH may lack.
  const QString inPath = QStandardPaths::findExecutable("ser2net");
  return inPath.isEmpty() ? QStandardPaths::findExecutable("ser2net", {"/usr/sbin", "/sbin"})
                          : inPath;
}

}  // namespace

bool Ser2net::Available() {
  return !Ser2netProgram().isEmpty() && !QStandardPaths::findExecutable("socat").isEmpty() &&
         !QStandardPaths::findExecutable("openssl").isEmpty();
}

// port stays 0 until Start, and the index returned is the connection's position in connections_.
int Ser2net::Add(const std::string& device, Kind kind, const QString& connectorLine) {
  connections_.push_back({device, kind, connectorLine, 0});
  return static_cast<int>(connections_.size()) - 1;
}

bool Ser2net::Start(QString& error) {
  QByteArray yaml;
  bool tls = false;
  // Relies on enum order: both TLS kinds come after Raw and Rfc2217. Certificates are made once,
  // under dir_/tls, and only when some connection needs them.
  for (size_t i = 0; i < connections_.size(); ++i) tls |= connections_[i].kind >= Kind::Rfc2217Tls;
  if (tls && !tls_.Make(dir_.filePath("tls"), error)) return false;
  for (size_t i = 0; i < connections_.size(); ++i) {
    Connection& c = connections_[i];
    c.port = FreeLoopbackPort();
    if (c.port == 0) return error = "no free port on 127.0.0.1", false;
    const bool documented = tuning_ == Tuning::Documented;
    const QString tcp = documented ? QStringLiteral("tcp(nodelay)") : QStringLiteral("tcp");
    // Example: Rfc2217Tls with Documented tuning gives
    // "telnet(rfc2217),ssl(key=…,cert=…,clientauth),tcp(nodelay)".
    const QString stack =
        c.kind == Kind::Raw ? tcp
        : c.kind == Kind::Rfc2217
            ? "telnet(rfc2217)," + tcp
            : "telnet(rfc2217),ssl(" +
                  tls_.ServerOptions(c.kind == Kind::Rfc2217Tls ? TlsBench::Server::ThisHost
                                                                : TlsBench::Server::AnotherBench) +
                  ")," + tcp;
    yaml += QStringLiteral(
                "connection: &port%1\n"
                "  accepter: %2,127.0.0.1,%3\n"
                "  connector: serialdev,%4,%5,local\n")
                .arg(i)
                .arg(stack)
                .arg(c.port)
                .arg(QString::fromStdString(c.device), c.line)
                .toUtf8();
    // The options key is written only when at least one option line follows it.
    if (documented || kickOldUser_ || c.kind >= Kind::Rfc2217Tls) yaml += "  options:\n";
    if (documented) yaml += "    chardelay: false\n";
    if (kickOldUser_) yaml += "    kickolduser: true\n";
    // The authorised client's certificate lies in bench/allowed_certs under this directory.
    if (c.kind >= Kind::Rfc2217Tls) yaml += "    authdir: " + tls_.AuthDir().toUtf8() + "\n";
  }
  const QString config = dir_.filePath("ser2net.yaml");
  if (!WriteFile(config, yaml)) return error = "cannot write " + config, false;
  Prepare(ser2net_);
  ser2net_.start(Ser2netProgram(), {"-d", "-u", "-c", config, "-P", dir_.filePath("ser2net.pid")});
  // Each port gets its own 10 s wait. On failure ser2net keeps running until Stop or the
  // destructor ends it.
  for (const Connection& c : connections_) {
    if (!WaitFor([&] { return Listening(c.port); }, 10000)) {
      return error = "ser2net does not listen: " + QString::fromLocal8Bit(ser2net_.readAll()),
             false;
    }
  }
  return true;
}

void Ser2net::Stop() {
  End(ser2net_);
}

QString Ser2net::TargetText(int i) const {
  // Both TLS kinds map to rfc2217s.
  const char* scheme = connections_[i].kind == Kind::Raw       ? "tcp"
                       : connections_[i].kind == Kind::Rfc2217 ? "rfc2217"
                                                               : "rfc2217s";
  return QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(connections_[i].port);
}

bool Ser2net::StartSocat(int i, QString& error) {
  Prepare(socat_);
  // raw,echo=0 keeps the pty from echoing or translating bytes. Success is judged by the link
  // appearing at LocalPath.
  socat_.start("socat", {QStringLiteral("pty,link=%1,raw,echo=0").arg(LocalPath()),
                         QStringLiteral("tcp:127.0.0.1:%1").arg(connections_[i].port)});
  if (!WaitFor([&] { return QFileInfo::exists(LocalPath()); }, 10000)) {
    return error = "socat makes no pty: " + QString::fromLocal8Bit(socat_.readAll()), false;
  }
  return true;
}

Ser2net::~Ser2net() {
  // socat goes first, then ser2net.
  End(socat_);
  End(ser2net_);
}

// ---- Rfc2217Recorder ------------------------------------------------------------------------

bool Rfc2217Recorder::Available() {
  QProcess p;
  // Tests whether /usr/bin/python3 can import pyserial's rfc2217 module, allowing 20 s.
  p.start("/usr/bin/python3", {"-c", "import serial.rfc2217"});
  return p.waitForFinished(20000) && p.exitCode() == 0;
}

bool Rfc2217Recorder::Start(QString& error, int lateBaudMs, int lateFrom) {
  // stdout carries the port line and the control log parsed below; stderr is kept apart for the
  // start error.
  server_.setProcessChannelMode(QProcess::SeparateChannels);
  server_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
  QStringList args{ZELNET_RFC2217_RECORDER};
  // Example: 500 and 2 become "--late-baud 500,2".
  if (lateBaudMs > 0)
    args << "--late-baud" << QStringLiteral("%1,%2").arg(lateBaudMs).arg(lateFrom);
  server_.start("/usr/bin/python3", args);
  if (!WaitFor(
          [&] {
            // Output is kept in out_, because Controls parses it again from the start.
            out_ += server_.readAllStandardOutput();
            const int at = out_.indexOf(" port ");
            if (at < 0 || !out_.contains('\n')) return false;
            // Example: out_ "serving port 40123\n" gives at 7, and mid(13, 18-7-6) reads "40123".
            port_ = out_.mid(at + 6, out_.indexOf('\n', at) - at - 6).toInt();
            return true;
          },
          20000)) {
    error = "the RFC 2217 recorder does not start: " +
            QString::fromLocal8Bit(server_.readAllStandardError());
    return false;
  }
  // A non-number after " port " parses to 0, so Start returns false with error left unchanged.
  return port_ > 0;
}

QString Rfc2217Recorder::TargetText() const {
  return QStringLiteral("rfc2217://127.0.0.1:%1").arg(port_);
}

// Every call parses all of out_ again. A line "12.5 rts 1" becomes {"rts 1", 12.5}, the port line
// is skipped by its second word, and lines without exactly three words are dropped.
std::vector<Rfc2217Recorder::Control> Rfc2217Recorder::Controls() {
  out_ += server_.readAllStandardOutput();
  std::vector<Control> controls;
  for (const QByteArray& line : out_.split('\n')) {
    const QList<QByteArray> words = line.split(' ');
    if (words.size() != 3 || words[1] == "port") continue;
    controls.push_back({QString::fromUtf8(words[1] + ' ' + words[2]), words[0].toDouble()});
  }
  return controls;
}

Rfc2217Recorder::~Rfc2217Recorder() {
  End(server_);
}

}  // namespace zelnet::test
