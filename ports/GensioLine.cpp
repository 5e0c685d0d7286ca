// The line to another machine through the gensio library: the stack a target opens, the open
// with every step bounded, the connection's events, RFC 2217's serial controls, reads and writes.
// The library's event thread is in GensioService.cpp, the TLS files and certificate checks in
// TlsFiles.cpp, name resolution in HostLookup.cpp.
#include "GensioLine.h"

#include <gensio/gensio.h>
#include <gensio/gensio_os_funcs.h>
#include <gensio/sergensio.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "GensioService.h"
#include "HostLookup.h"
#include "IdleWait.h"
#include "TlsFiles.h"

namespace zelnet_ports {

namespace {

using Clock = std::chrono::steady_clock;

// Received bytes kept for the reader; beyond this the oldest are dropped, as a port's driver
// overruns, so reading stays enabled and control answers keep arriving.
constexpr size_t kInputLimit = 64 * 1024;
// A server's certificate in PEM is a few kilobytes.
constexpr gensiods kMaxCertBytes = 64 * 1024;
// What a server writes before it closes ("Port already in use") is quoted up to this length.
constexpr size_t kMaxFarewell = 80;

QString Where(const Target& t) {
  return t.kind == TargetKind::Gensio ? t.text : QStringLiteral("%1:%2").arg(t.host).arg(t.port);
}

int RemainingMs(Clock::time_point deadline) {
  return static_cast<int>(std::max<long long>(
      0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count()));
}

// The words a server wrote just before it closed the connection, when the received bytes are
// nothing but a short line of text; empty otherwise.
QString Farewell(const std::deque<uint8_t>& input) {
  if (input.empty() || input.size() > kMaxFarewell) return {};
  QString text;
  for (const uint8_t c : input) {
    if (c == '\r' || c == '\n') continue;
    if (c < 0x20 || c > 0x7E) return {};
    text += QLatin1Char(static_cast<char>(c));
  }
  return text.trimmed();
}

bool CertificateError(int e) {
  return e == GE_CERTINVALID || e == GE_CERTNOTFOUND || e == GE_CERTEXPIRED ||
         e == GE_CERTREVOKED || e == GE_KEYINVALID || e == GE_NOCERT;
}

}  // namespace

// What the service thread and the line's user share. Freed when the library has let go of it
// (after the close completes), whoever is gone first.
struct NetLine::Core {
  gensio* io = nullptr;
  sergensio* sio = nullptr;
  Target target;

  mutable std::mutex m;
  std::condition_variable cv;
  bool openDone = false;
  int openErr = 0;
  bool closeDone = false;
  std::deque<uint8_t> input;
  bool writeReady = false;
  bool lost = false;
  QString lostReason;
  // TLS: what the library said of the server's certificate when its chain did not verify; why
  // a certificate whose chain verified is not the target's; whether it is.
  QString certProblem;
  QString certMismatch;
  bool certChecked = false;
  // Baud-rate requests and their answers, counted: the server answers in order, so the n-th
  // answer belongs to the n-th request, however late it comes.
  uint64_t baudRequests = 0;
  uint64_t baudAnswers = 0;
  int baudErr = 0;
  unsigned baudValue = 0;
  uint32_t confirmedBaud = 0;
  // Set while the library may still call back: keeps the core alive until the close is done.
  std::shared_ptr<Core> self;

  static int Event(gensio* io, void* user, int event, int err, unsigned char* buf, gensiods* buflen,
                   const char* const* auxdata);
  static void OpenDone(gensio* io, int err, void* data);
  static void CloseDone(gensio* io, void* data);
  static void BaudDone(sergensio* sio, int err, unsigned val, void* data);

  void MarkLost(const QString& why) {
    std::lock_guard lock(m);
    if (!lost) {
      lost = true;
      lostReason = why;
    }
    cv.notify_all();
  }

  // Checks the certificate of a server whose chain verified; GE_NOTSUP lets it pass.
  int CheckCertificate(gensio* io);
  // One baud-rate request (0 asks for the rate) and the wait for its own answer; the rate the
  // server reports, 0 when it refuses, does not answer by the deadline, or the line is lost.
  uint32_t RequestBaud(uint32_t baud, Clock::time_point deadline,
                       const std::function<void()>& idle);

  // Starts the close (the core lives on until it is done) and waits up to waitMs for it.
  static void Close(const std::shared_ptr<Core>& core, int waitMs);
};

int NetLine::Core::Event(gensio* io, void* user, int event, int err, unsigned char* buf,
                         gensiods* buflen, const char* const* auxdata) {
  Core* core = static_cast<Core*>(user);
  switch (event) {
    case GENSIO_EVENT_READ: {
      if (err) {
        QString why = err == GE_REMCLOSE ? QStringLiteral("the server closed the connection")
                                         : QStringLiteral("connection lost: %1").arg(ErrText(err));
        QString words;
        {
          std::lock_guard lock(core->m);
          words = Farewell(core->input);
        }
        if (!words.isEmpty()) why += QStringLiteral(", saying \"%1\"").arg(words);
        core->MarkLost(why);
        return 0;
      }
      std::lock_guard lock(core->m);
      const gensiods n = buflen ? *buflen : 0;
      core->input.insert(core->input.end(), buf, buf + n);
      if (core->input.size() > kInputLimit) {
        core->input.erase(
            core->input.begin(),
            core->input.begin() + static_cast<long>(core->input.size() - kInputLimit));
      }
      core->cv.notify_all();
      return 0;
    }
    case GENSIO_EVENT_WRITE_READY: {
      gensio_set_write_callback_enable(core->io, false);
      std::lock_guard lock(core->m);
      core->writeReady = true;
      core->cv.notify_all();
      return 0;
    }
    case GENSIO_EVENT_POSTCERT_VERIFY: {
      if (err) {
        std::lock_guard lock(core->m);
        core->certProblem = auxdata && auxdata[0] ? QString::fromUtf8(auxdata[0]) : ErrText(err);
        return GE_NOTSUP;  // the library's own verdict stands
      }
      return core->CheckCertificate(io);
    }
    default:
      return GE_NOTSUP;
  }
}

int NetLine::Core::CheckCertificate(gensio* io) {
  // A gensio stack names no host to check: the library's verdict stands, and nothing more is
  // claimed of it.
  if (target.kind != TargetKind::Rfc2217Tls) return GE_NOTSUP;
  std::vector<char> pem(kMaxCertBytes);
  gensiods length = pem.size();
  const int rc = gensio_control(io, GENSIO_CONTROL_DEPTH_FIRST, GENSIO_CONTROL_GET,
                                GENSIO_CONTROL_CERT, pem.data(), &length);
  QString problem;
  const bool ok =
      rc == 0 && length < pem.size() &&
      CheckServerCertificate(QByteArray(pem.data(), static_cast<int>(length)), target, problem);
  if (rc != 0 || length >= pem.size())
    problem = QStringLiteral("the server's certificate cannot be read (%1)")
                  .arg(rc ? ErrText(rc) : QStringLiteral("too large"));
  std::lock_guard lock(m);
  certChecked = ok;
  certMismatch = ok ? QString() : problem;
  // Refused here, the handshake fails before anything of ours crosses the connection.
  return ok ? GE_NOTSUP : GE_CERTINVALID;
}

void NetLine::Core::OpenDone(gensio*, int err, void* data) {
  Core* core = static_cast<Core*>(data);
  std::lock_guard lock(core->m);
  core->openDone = true;
  core->openErr = err;
  core->cv.notify_all();
}

void NetLine::Core::CloseDone(gensio* io, void* data) {
  Core* core = static_cast<Core*>(data);
  gensio_free(io);
  std::shared_ptr<Core> keep;
  {
    std::lock_guard lock(core->m);
    core->closeDone = true;
    core->io = nullptr;
    keep = std::move(core->self);
    core->cv.notify_all();
  }
  // `keep` may hold the last reference: the core ends here, after its mutex is released.
}

void NetLine::Core::BaudDone(sergensio*, int err, unsigned val, void* data) {
  Core* core = static_cast<Core*>(data);
  std::lock_guard lock(core->m);
  ++core->baudAnswers;
  core->baudErr = err;
  core->baudValue = err ? 0 : val;
  core->cv.notify_all();
}

uint32_t NetLine::Core::RequestBaud(uint32_t baud, Clock::time_point deadline,
                                    const std::function<void()>& idle) {
  uint64_t mine;
  {
    std::lock_guard lock(m);
    if (!sio || lost) return 0;
    mine = ++baudRequests;
  }
  int err;
  {
    NoSigpipe guard;
    err = sergensio_baud(sio, static_cast<int>(baud), BaudDone, this);
  }
  std::unique_lock lock(m);
  if (err) {
    --baudRequests;  // never queued: no answer will come for it
    return 0;
  }
  if (!WaitUntil(cv, lock, deadline, idle, [&] { return baudAnswers >= mine || lost; }) || lost ||
      baudErr)
    return 0;
  confirmedBaud = baudValue;
  return baudValue;
}

void NetLine::Core::Close(const std::shared_ptr<Core>& core, int waitMs) {
  gensio* io = nullptr;
  {
    std::lock_guard lock(core->m);
    if (!core->io || core->self) return;  // never opened, or a close is under way
    io = core->io;
    core->self = core;
  }
  int err;
  {
    NoSigpipe guard;
    gensio_set_read_callback_enable(io, false);
    gensio_set_write_callback_enable(io, false);
    err = gensio_close(io, CloseDone, core.get());
  }
  if (err) {
    // Already closed by the library (a dropped connection): nothing will call back.
    gensio_free(io);
    std::lock_guard lock(core->m);
    core->io = nullptr;
    core->closeDone = true;
    core->self.reset();
    return;
  }
  std::unique_lock lock(core->m);
  core->cv.wait_for(lock, std::chrono::milliseconds(std::max(waitMs, 0)),
                    [&] { return core->closeDone; });
}

// ---- Stacks ----------------------------------------------------------------------------------

namespace {

// The stack that opens a network target ("telnet(rfc2217),tcp,ADDRESS,PORT" and so on) at the
// given numeric addresses of its host (the host itself when none are given), with the TLS files
// of an rfc2217s target at `ca`, `cert` and `key`; empty, with the reason, when it cannot be
// formed.
QString GensioStack(const Target& target, const QStringList& addresses, const QString& ca,
                    const QString& cert, const QString& key, QString& error) {
  // Each request is one small packet that must leave at once: no waiting for the previous
  // packet's acknowledgement (Nagle), which would add up to a round trip to every exchange.
  QString address = QStringLiteral("tcp(nodelay)");
  for (const QString& a : addresses.isEmpty() ? QStringList{target.host} : addresses)
    address += QStringLiteral(",%1,%2").arg(a).arg(target.port);
  switch (target.kind) {
    case TargetKind::Device:
      error = QStringLiteral("%1 is a device, not a network target").arg(target.text);
      return {};
    case TargetKind::Tcp:
      return address;
    case TargetKind::Rfc2217:
      return QStringLiteral("telnet(rfc2217),") + address;
    case TargetKind::Rfc2217Tls:
      return QStringLiteral("telnet(rfc2217),ssl(CA=%1,cert=%2,key=%3),").arg(ca, cert, key) +
             address;
    case TargetKind::Gensio:
      return target.gensio;
  }
  return {};
}

}  // namespace

// ---- The open ------------------------------------------------------------------------------

NetLine::NetLine(std::shared_ptr<Core> core) : core_(std::move(core)) {}

NetLine::~NetLine() {
  Core::Close(core_, closeWaitMs_);
}

namespace {

// A connection that ended after the TLS handshake went through. Only an alert would say that the
// server refused our certificate; without one it is a lost connection, with its likely causes.
QString LostAfterHandshake(const QString& where, const QString& why) {
  return QStringLiteral(
             "%1: connection lost right after the TLS handshake (%2); a server does this while "
             "another client has the port, or when it does not know our client certificate")
      .arg(where, why);
}

// Why an open that the library ended with `e` failed, in words that name the target.
QString OpenFailure(const Target& target, int e, const QString& certProblem,
                    const QString& certMismatch, bool certChecked) {
  const QString where = Where(target);
  if (e == GE_CONNREFUSE) return QStringLiteral("%1: connection refused").arg(where);
  if (target.kind != TargetKind::Rfc2217Tls && e == GE_REMCLOSE)
    return QStringLiteral(
               "%1: the server closed the connection at once (a server that serves "
               "one client at a time does this while another client has the port)")
        .arg(where);
  if (target.kind != TargetKind::Rfc2217Tls) return QStringLiteral("%1: %2").arg(where, ErrText(e));
  if (!certMismatch.isEmpty())
    return QStringLiteral("%1: TLS: %2; nothing was sent").arg(where, certMismatch);
  if (!certChecked && (!certProblem.isEmpty() || CertificateError(e)))
    return QStringLiteral("%1: TLS: the server's certificate is not trusted (%2)")
        .arg(where, certProblem.isEmpty() ? ErrText(e) : certProblem);
  if (!certChecked)
    return QStringLiteral("%1: TLS: the handshake failed (%2)").arg(where, ErrText(e));
  // The handshake went through: only the library's certificate errors tell of a refusal.
  if (CertificateError(e))
    return QStringLiteral("%1: TLS: the server refused our certificate (%2)")
        .arg(where, ErrText(e));
  return LostAfterHandshake(where, ErrText(e));
}

}  // namespace

std::unique_ptr<NetLine> NetLine::Open(const Target& target, QString& error,
                                       const NetOpenOptions& options, bool* answered) {
  bool answeredHere = false;
  if (!answered) answered = &answeredHere;
  *answered = false;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(options.timeoutMs);
  const QString where = Where(target);
  const double seconds = options.timeoutMs / 1000.0;

  // What needs no network comes first: the kind and the TLS files; then the host's addresses,
  // so that no blocking lookup happens inside the library.
  QStringList addresses;
  // The TLS library loads the bytes that were checked, never the files again by their names.
  TlsFiles files;
  LoadableCopy ca, cert, key;
  if (target.kind == TargetKind::Rfc2217Tls &&
      (!FindTlsFiles(files, error) || !ca.Make(files.caBytes, files.ca, error) ||
       !cert.Make(files.certBytes, files.cert, error) ||
       !key.Make(files.keyBytes, files.key, error)))
    return nullptr;
  if (target.kind != TargetKind::Device && target.kind != TargetKind::Gensio) {
    QString why;
    if (!LookUpHost(target.host, deadline, options.idle, addresses, why)) {
      error = QStringLiteral("%1: %2").arg(where, why);
      return nullptr;
    }
  }
  const QString stack = GensioStack(target, addresses, ca.Path(), cert.Path(), key.Path(), error);
  if (stack.isEmpty()) return nullptr;
  gensio_os_funcs* os = ServiceFunctions(error);
  if (!os) return nullptr;

  // The library resolves the host names of a stack as it builds it, for as long as the name
  // servers take: the stack is built on a thread of its own, within the open's bound. The other
  // kinds name numeric addresses by now, and build at once.
  struct Built {
    int err = 0;
    gensio* io = nullptr;
  };
  const QByteArray text = stack.toUtf8();
  const std::optional<Built> built = CallWithin<Built>(
      [text, os] {
        Built b;
        b.err = str_to_gensio(text.constData(), os, nullptr, nullptr, &b.io);
        if (b.err) b.io = nullptr;
        return b;
      },
      [](Built& late) {
        if (late.io) gensio_free(late.io);
      },
      deadline, options.idle);
  if (!built) {
    error = QStringLiteral(
                "%1: not set up within %2 s (a host name in it does not resolve in "
                "time: no answer from the name server)")
                .arg(target.text)
                .arg(seconds);
    return nullptr;
  }
  if (built->err) {
    error =
        QStringLiteral("%1: not a usable connection (%2)").arg(target.text, ErrText(built->err));
    return nullptr;
  }
  auto core = std::make_shared<Core>();
  core->target = target;
  core->io = built->io;
  gensio_set_callback(core->io, Core::Event, core.get());
  // From here on the core is released through Close, which waits for the library; a failed
  // open waits for it no longer than its bound leaves.
  auto line = std::unique_ptr<NetLine>(new NetLine(core));
  const auto fail = [&](const QString& why) -> std::unique_ptr<NetLine> {
    error = why;
    line->closeWaitMs_ = RemainingMs(deadline);
    return nullptr;
  };
  int err;
  {
    NoSigpipe guard;
    err = gensio_open(core->io, Core::OpenDone, core.get());
  }
  if (err) {
    gensio_free(core->io);
    core->io = nullptr;
    error = QStringLiteral("%1: cannot connect (%2)").arg(where, ErrText(err));
    return nullptr;
  }
  {
    std::unique_lock lock(core->m);
    if (!WaitUntil(core->cv, lock, deadline, options.idle, [&] { return core->openDone; })) {
      lock.unlock();
      return fail(QStringLiteral("%1: no connection within %2 s (the server does not answer, or "
                                 "never finishes the %3 negotiation)")
                      .arg(where)
                      .arg(seconds)
                      .arg(target.kind == TargetKind::Rfc2217Tls ? QStringLiteral("TLS or telnet")
                                                                 : QStringLiteral("telnet")));
    }
    if (core->openErr) {
      const int e = core->openErr;
      const QString problem = core->certProblem, mismatch = core->certMismatch;
      const bool checked = core->certChecked;
      lock.unlock();
      *answered = e != GE_CONNREFUSE && e != GE_HOSTDOWN && e != GE_TIMEDOUT &&
                  (e < GE_UNKNOWN_NAME_ERROR || e > GE_NAME_NET_NOT_UP);
      error = OpenFailure(target, e, problem, mismatch, checked);
      // The library closed what it opened; nothing calls back any more.
      gensio_free(core->io);
      core->io = nullptr;
      return nullptr;
    }
  }
  *answered = true;
  if (target.kind == TargetKind::Rfc2217Tls && !line->TlsVerified()) {
    // The library never showed the server's certificate: it cannot be taken for the target's.
    return fail(QStringLiteral("%1: TLS: the server's certificate could not be checked; nothing "
                               "was sent")
                    .arg(where));
  }
  {
    NoSigpipe guard;
    gensio_set_read_callback_enable(core->io, true);
  }
  if (target.kind != TargetKind::Tcp) core->sio = gensio_to_sergensio(core->io);

  // An RFC 2217 server sets or tells the baud rate; one that refused the option cannot.
  if (target.kind == TargetKind::Rfc2217 || target.kind == TargetKind::Rfc2217Tls) {
    const uint32_t got = core->RequestBaud(options.baud, deadline, options.idle);
    if (got == 0 || (options.baud && got != options.baud)) {
      std::lock_guard lock(core->m);
      if (core->lost && target.kind == TargetKind::Rfc2217Tls)
        return fail(LostAfterHandshake(where, core->lostReason));
      if (core->lost) return fail(QStringLiteral("%1: %2").arg(where, core->lostReason));
      if (got) {
        return fail(QStringLiteral("%1: the remote port does not take %2 baud (the server "
                                   "answers %3)")
                        .arg(where)
                        .arg(options.baud)
                        .arg(got));
      }
      if (core->baudAnswers >= core->baudRequests && core->baudErr)
        return fail(QStringLiteral("%1: not an RFC 2217 port (the server refuses the COM-PORT "
                                   "option: %2)")
                        .arg(where, ErrText(core->baudErr)));
      return fail(QStringLiteral("%1: not an RFC 2217 port (no RFC 2217 answer within %2 s)")
                      .arg(where)
                      .arg(seconds));
    }
  }
  return line;
}

// ---- The line ------------------------------------------------------------------------------

bool NetLine::CarriesSignals() const {
  return core_->sio != nullptr;
}

uint32_t NetLine::QueryBaud(int waitMs) {
  return core_->RequestBaud(0, Clock::now() + std::chrono::milliseconds(waitMs), {});
}

bool NetLine::SetBaud(uint32_t baud, int waitMs) {
  if (!core_->sio) return !Lost();
  if (Lost() || baud == 0) return false;
  if (Baud() == baud) return true;
  return core_->RequestBaud(baud, Clock::now() + std::chrono::milliseconds(waitMs), {}) == baud;
}

uint32_t NetLine::Baud() const {
  std::lock_guard lock(core_->m);
  return core_->confirmedBaud;
}

bool NetLine::TlsVerified() const {
  std::lock_guard lock(core_->m);
  return core_->certChecked;
}

bool NetLine::SetRts(bool high) {
  if (!core_->sio || Lost()) return false;
  NoSigpipe guard;
  return sergensio_rts(core_->sio, high ? SERGENSIO_RTS_ON : SERGENSIO_RTS_OFF, nullptr, nullptr) ==
         0;
}

bool NetLine::SetDtr(bool high) {
  if (!core_->sio || Lost()) return false;
  NoSigpipe guard;
  return sergensio_dtr(core_->sio, high ? SERGENSIO_DTR_ON : SERGENSIO_DTR_OFF, nullptr, nullptr) ==
         0;
}

size_t NetLine::Write(const uint8_t* data, size_t size, int timeoutMs) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  size_t total = 0;
  while (total < size && !Lost()) {
    gensiods taken = 0;
    int err;
    {
      std::lock_guard lock(core_->m);
      core_->writeReady = false;
    }
    {
      NoSigpipe guard;
      err = gensio_write(core_->io, &taken, data + total, size - total, nullptr);
    }
    if (err) {
      core_->MarkLost(QStringLiteral("connection lost: %1").arg(ErrText(err)));
      break;
    }
    total += taken;
    if (total == size) break;
    {
      NoSigpipe guard;
      gensio_set_write_callback_enable(core_->io, true);
    }
    std::unique_lock lock(core_->m);
    if (!core_->cv.wait_until(lock, deadline, [&] { return core_->writeReady || core_->lost; }))
      break;
  }
  return total;
}

size_t NetLine::Read(uint8_t* into, size_t max, int waitMs) {
  if (max == 0) return 0;
  std::unique_lock lock(core_->m);
  core_->cv.wait_for(lock, std::chrono::milliseconds(std::max(waitMs, 0)),
                     [&] { return !core_->input.empty() || core_->lost; });
  const size_t n = std::min(max, core_->input.size());
  std::copy_n(core_->input.begin(), n, into);
  core_->input.erase(core_->input.begin(), core_->input.begin() + static_cast<long>(n));
  return n;
}

size_t NetLine::Available() const {
  std::lock_guard lock(core_->m);
  return core_->input.size();
}

void NetLine::ClearInput() {
  std::lock_guard lock(core_->m);
  core_->input.clear();
}

bool NetLine::Lost() const {
  std::lock_guard lock(core_->m);
  return core_->lost;
}

QString NetLine::LostReason() const {
  std::lock_guard lock(core_->m);
  return core_->lostReason;
}

NetCheck CheckNetTarget(const Target& target, int timeoutMs) {
  NetCheck check;
  QString error;
  NetOpenOptions options;
  options.timeoutMs = timeoutMs;
  std::unique_ptr<NetLine> line = NetLine::Open(target, error, options, &check.reachable);
  if (!line) {
    check.problem = error;
    return check;
  }
  check.reachable = true;
  check.negotiated = line->CarriesSignals();
  check.tlsVerified = line->TlsVerified();
  // The open asked for the remote port's rate already.
  check.baud = line->Baud();
  if (line->CarriesSignals() && check.baud == 0)
    check.problem = QStringLiteral("the server does not tell its baud rate");
  return check;
}

}  // namespace zelnet_ports
