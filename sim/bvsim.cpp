/*
 * Simulates a serial device behind a pseudo-terminal, so that a client program can open the slave
 * path as if it were a real port. Start opens the pty pair, holds the slave open in raw mode, adds
 * an eventfd for wake-ups and an inotify watch for clients closing the line, then runs Serve on
 * its own thread. Serve reads request bytes from the master, splits them into frames with reader_,
 * records each frame and answers it through HandleRequest, which queues timed chunks in out_;
 * WriteDue writes the chunks whose time has come. Every member is guarded by mu_, and the controls
 * and records are called from other threads under it. Observer events are gathered under the lock
 * and delivered by Notify after it is released, and the WaitFor methods sleep on cv_, which is
 * notified on each recorded or sent frame and when the service ends.
 */
#include "bvsim.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace bvsim {

using Clock = std::chrono::steady_clock;

namespace {

// Leaves the descriptor at -1, so each cleanup path can call it again on the same member without
// closing anything twice.
void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The master is non-blocking so that Serve's reads return at once when nothing is there; fcntl
// errors are not checked.
void SetFlags(int fd) {
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Time left until t, at most a minute (the loop looks again then).
Clock::duration Until(Clock::time_point t, Clock::time_point now) {
  // A due time already past gives zero, so ppoll returns at once. One due in 3 minutes gives 1
  // minute, and the loop recomputes it then.
  if (t <= now) return Clock::duration::zero();
  return std::min<Clock::duration>(t - now, std::chrono::minutes(1));
}

}  // namespace

// device_ and baud_ read the stored config_, because the parameter has been moved from.
Simulator::Simulator(Config config)
    : config_(std::move(config)), device_(config_), baud_(config_.baud) {}

Simulator::~Simulator() {
  Stop();
}

bool Simulator::Start() {
  {
    std::lock_guard lock(mu_);
    if (running_) return true;
  }
  // A thread that ended through a DropLine fault has left running_ false but is still joinable;
  // Stop joins it and closes what is left before the line is reopened.
  Stop();  // joins a thread that ended with a dropped line
  std::lock_guard lock(mu_);
  error_.clear();
  // Records errno's text with the failing step before closing whatever was opened so far; running_
  // stays false.
  auto fail = [this](const char* what) {
    error_ = std::string(what) + ": " + std::strerror(errno);
    CloseFd(master_);
    CloseFd(slave_);
    CloseFd(wake_);
    CloseFd(inotify_);
    return false;
  };
  // O_NOCTTY keeps the pty from becoming this process's controlling terminal.
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master_ < 0) return fail("posix_openpt");
  SetFlags(master_);
  if (::grantpt(master_) != 0) return fail("grantpt");
  if (::unlockpt(master_) != 0) return fail("unlockpt");
  char name[128];
  if (::ptsname_r(master_, name, sizeof name) != 0) return fail("ptsname_r");
  // path_ is the slave's name that clients open, given out by SlavePath.
  path_ = name;
  // Hold the slave open ourselves, in raw mode with echo off, before any client can see it:
  // the line then survives clients opening and closing it, and nothing is ever echoed.
  slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (slave_ < 0) return fail("open slave");
  termios tio{};
  if (::tcgetattr(slave_, &tio) != 0) return fail("tcgetattr");
  ::cfmakeraw(&tio);
  // With VMIN 1 and VTIME 0 a blocking read on the line returns as soon as one byte is there.
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  if (::tcsetattr(slave_, TCSANOW, &tio) != 0) return fail("tcsetattr");
  // Stop writes to this eventfd so that a ppoll in Serve waiting with no timeout returns.
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_ < 0) return fail("eventfd");
  // Clients opening and closing the slave are seen through inotify; without it the simulator
  // still works but cannot drop answers that nobody will read.
  inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  // When the watch cannot be added, inotify is closed and ClientsChanged is never called.
  if (inotify_ >= 0 && ::inotify_add_watch(inotify_, name, IN_CLOSE) < 0) CloseFd(inotify_);
  // The per-run state is reset under the lock before the thread starts; Serve's first lock waits
  // until Start returns.
  stop_ = false;
  dropped_ = false;
  running_ = true;
  out_.clear();
  outBlocked_ = false;
  reader_.Clear();
  thread_ = std::thread([this] { Serve(); });
  return true;
}

// Harmless on a simulator that never started: the thread is not joinable and every descriptor is
// already -1.
void Simulator::Stop() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
    if (wake_ >= 0) {
      const uint64_t one = 1;
      // Only the eventfd becoming readable matters, not the count written, so the result is
      // ignored.
      [[maybe_unused]] auto n = ::write(wake_, &one, sizeof one);
    }
  }
  // Joined without mu_, because Serve takes mu_ on its way out and would wait forever.
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mu_);
  CloseLine();
  CloseFd(wake_);
  CloseFd(inotify_);
  running_ = false;
  cv_.notify_all();
}

// Closing the master makes Serve's checks of master_ < 0 end its loop.
void Simulator::CloseLine() {
  CloseFd(slave_);
  CloseFd(master_);
  out_.clear();
}

bool Simulator::Running() const {
  std::lock_guard lock(mu_);
  return running_;
}

std::string Simulator::SlavePath() const {
  std::lock_guard lock(mu_);
  return path_;
}

std::string Simulator::LastError() const {
  std::lock_guard lock(mu_);
  return error_;
}

bool Simulator::LineDropped() const {
  std::lock_guard lock(mu_);
  return dropped_;
}

// ---- The service thread.

void Simulator::Serve() {
  // Answers are due at exact times when the line is paced: no timer slack on this thread.
  ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  // One read takes at most 4096 bytes.
  std::vector<uint8_t> buf(4096);
  bool hungUp = false;
  for (;;) {
    std::vector<Event> events;
    pollfd fds[3];
    nfds_t nfds = 0;
    std::optional<Clock::duration> timeout;  // none: wait for the line or a wake-up
    // Keeps the earliest of the deadlines offered this turn.
    auto sooner = [&timeout](Clock::duration d) { timeout = timeout ? std::min(*timeout, d) : d; };
    {
      std::lock_guard lock(mu_);
      if (stop_ || master_ < 0) break;
      const auto now = Clock::now();
      // A blocked write waits for POLLOUT instead of the chunk's time.
      if (!out_.empty() && !outBlocked_) sooner(Until(out_.front().due, now));
      // Wakes when the frame gap after the last byte has run out, so that a partial request can be
      // dropped.
      if (reader_.Partial() && config_.frameGapMs > 0)
        sooner(Until(lastByte_ + std::chrono::milliseconds(config_.frameGapMs), now));
      // While hung up, the master is left out of the poll and looked at again every 50 ms.
      if (hungUp) sooner(std::chrono::milliseconds(50));
      fds[nfds++] = {wake_, POLLIN, 0};
      // While the master reports a hang-up, poll would return at once: wait on the rest.
      if (!hungUp) {
        // POLLOUT is asked for only while a write is unfinished; otherwise a writable master would
        // make ppoll return at once on every turn.
        fds[nfds++] = {master_, short(POLLIN | (outBlocked_ ? POLLOUT : 0)), 0};
      }
      if (inotify_ >= 0) fds[nfds++] = {inotify_, POLLIN, 0};
    }
    // E.g. 1.5 s becomes tv_sec 1 and tv_nsec 500000000; no timeout passes nullptr and waits for a
    // descriptor.
    timespec ts{};
    if (timeout) {
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(*timeout).count();
      ts.tv_sec = time_t(ns / 1'000'000'000);
      ts.tv_nsec = long(ns % 1'000'000'000);
    }
    const int ready = ::ppoll(fds, nfds, timeout ? &ts : nullptr, nullptr);
    // EINTR goes on to the reads; any other error ends the service.
    if (ready < 0 && errno != EINTR) break;

    std::unique_lock lock(mu_);
    if (stop_ || master_ < 0) break;
    // Set again below only if the master still reports EIO.
    hungUp = false;
    uint64_t drain;
    // The eventfd is non-blocking, so this drains it and stops on EAGAIN.
    while (::read(wake_, &drain, sizeof drain) > 0) {
    }
    // Read everything that is there, then look whether a client closed the line: a close
    // that came before these bytes is queued by now, so answers meant for a client that has
    // gone are dropped before the new requests are answered.
    std::vector<std::pair<Clock::time_point, std::vector<uint8_t>>> incoming;
    // At most 16 reads (64 KiB) per turn, so that due answers and timers get their turn while a
    // client keeps sending.
    for (int rounds = 0; rounds < 16; ++rounds) {
      const ssize_t n = ::read(master_, buf.data(), buf.size());
      if (n > 0) {
        // Each chunk keeps its own arrival time; lastByte_ and the frames are stamped with it.
        incoming.emplace_back(Clock::now(), std::vector<uint8_t>(buf.begin(), buf.begin() + n));
        continue;
      }
      if (n < 0 && errno == EIO) hungUp = true;  // no slave open at all
      break;
    }
    if (inotify_ >= 0) ClientsChanged(events);
    for (const auto& [t, bytes] : incoming) {
      lastByte_ = t;
      std::vector<RequestReader::Result> frames;
      reader_.Feed(bytes.data(), bytes.size(), t, frames);
      for (const auto& f : frames) {
        Record(f, t, events);
        HandleRequest(f);
        // A DropLine fault in HandleRequest closes the line; the remaining frames are not handled.
        if (master_ < 0) break;  // the line was dropped
      }
      if (master_ < 0) break;
    }
    // The events gathered so far are still delivered before the loop ends.
    if (master_ < 0) {
      lock.unlock();
      Notify(events);
      break;
    }
    // A partial request that stopped coming is dropped.
    if (reader_.Partial() && config_.frameGapMs > 0 &&
        Clock::now() - lastByte_ >= std::chrono::milliseconds(config_.frameGapMs)) {
      RequestReader::Result partial;
      // A partial request is recorded as a received frame and is never answered.
      if (reader_.TakePartial(partial)) Record(partial, lastByte_, events);
    }
    // WriteDue runs after the requests of this turn, so an answer due now goes out in the same
    // turn.
    WriteDue(events);
    lock.unlock();
    // The observer runs without mu_ held, so it can call this Simulator's methods without waiting
    // on this thread.
    Notify(events);
  }
  // Wakes waiters whether the loop ended through Stop, a dropped line or a ppoll error.
  std::lock_guard lock(mu_);
  running_ = false;
  cv_.notify_all();
}

void Simulator::ClientsChanged(std::vector<Event>& events) {
  // Aligned so the records can be read in place as inotify_event.
  alignas(inotify_event) char buf[4096];
  bool closed = false;
  for (;;) {
    const ssize_t n = ::read(inotify_, buf, sizeof buf);
    if (n <= 0) break;
    for (ssize_t off = 0; off < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buf + off);
      // Each record is the fixed header plus the name's len bytes.
      off += ssize_t(sizeof(inotify_event) + e->len);
      if (e->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) closed = true;
    }
  }
  if (!closed) return;
  // As a serial port drops what arrives while it is closed: answers that the client which
  // closed did not read, or that were still to be sent, are not left for the next client.
  ::tcflush(slave_, TCIFLUSH);
  out_.clear();
  outBlocked_ = false;
  RequestReader::Result partial;
  if (reader_.TakePartial(partial)) Record(partial, lastByte_, events);
}

void Simulator::Record(const RequestReader::Result& r, Clock::time_point last,
                       std::vector<Event>& events) {
  // The frame is stamped with the time of its last byte and the time of its first byte.
  Frame f{last, r.bytes, r.crcOk, r.first};
  // The baud the client set on the slave at the time the frame is recorded.
  f.baud = LineBaud();
  received_.push_back(f);
  ++receivedCount_;
  // A recordLimit of 0 keeps every frame. With a limit of 100, the 101st frame drops the oldest,
  // and receivedBase_ becomes 1 so that WaitForFrame's running numbers stay right.
  if (config_.recordLimit && received_.size() > config_.recordLimit) {
    received_.pop_front();
    ++receivedBase_;
  }
  // The frame is copied into events only when an observer is set.
  if (observer_) events.push_back({false, std::move(f)});
  cv_.notify_all();
}

bool Simulator::Matches(const Fault& f, const std::vector<uint8_t>& req) {
  // HandleRequest passes only requests of at least 6 bytes, so indexes 3 and 4 exist.
  const int cmd = req[3];
  if (f.command != kAny && f.command != cmd) return false;
  const bool sub = req.size() > 6 && cmd == kDownload;
  if (f.subCommand != kAny && (!sub || req[4] != f.subCommand)) return false;
  if (f.blockAddress == kAny && f.blockIndex == kAny) return true;
  if (!sub || req[4] != kDownloadWriteBlock) return false;
  // The 3-byte block address starts at byte 7 when req[2] is zero, otherwise at byte 5.
  const size_t at = req[2] == 0 ? 7 : 5;
  if (req.size() < at + 3 + 2) return false;
  // Little-endian 24-bit address.
  const int64_t address = req[at] | req[at + 1] << 8 | req[at + 2] << 16;
  // The block's length is what lies between the address and the last two bytes: with the address
  // at 5 and 138 bytes in all, that is 138 - 10 = 128.
  const int64_t length = int64_t(req.size()) - int64_t(at + 3 + 2);
  if (f.blockAddress != kAny && f.blockAddress != address) return false;
  // With 128-byte blocks, blockIndex 3 matches address 384.
  if (f.blockIndex != kAny && (length <= 0 || address != f.blockIndex * length)) return false;
  return true;
}

void Simulator::HandleRequest(const RequestReader::Result& r) {
  const std::vector<uint8_t>& req = r.bytes;
  // Frames with a bad check code, or shorter than 6 bytes, are recorded but never answered.
  if (!r.crcOk || req.size() < 6) return;
  const uint8_t addr = req[1];
  if (std::find(config_.addresses.begin(), config_.addresses.end(), addr) ==
      config_.addresses.end())
    return;
  if (silent_ || Clock::now() < restartUntil_) return;

  // Faults that hit this request.
  std::vector<const Fault*> active;
  for (size_t i = 0; i < faults_.size(); ++i) {
    const Fault& f = faults_[i];
    if (!Matches(f, req)) continue;
    // Every matching request counts, active or not: with skip 2 and count 1 only the third
    // matching request is hit (hit number 2).
    const int hit = faultHits_[i]++;
    if (hit >= f.skip && (f.count == kForever || hit < f.skip + f.count)) active.push_back(&f);
  }
  auto has = [&active](Fault::Kind k) -> const Fault* {
    for (const Fault* f : active)
      if (f->kind == k) return f;
    return nullptr;
  };
  // The answer is dropped, and Serve ends its loop because master_ is now -1.
  if (has(Fault::DropLine)) {
    CloseLine();
    dropped_ = true;
    running_ = false;
    cv_.notify_all();
    return;
  }
  if (has(Fault::Silent)) return;

  // The answer: scripted, replaced by a fault, or the device's own.
  std::vector<uint8_t> answer;
  std::vector<uint8_t> data;
  bool raw = false;
  const int cmd = req[3];
  // The first script added that fits the command wins.
  auto script = std::find_if(scripts_.begin(), scripts_.end(), [cmd](const Scripted& s) {
    return s.command == kAny || s.command == cmd;
  });
  // Precedence: Refuse, then Invalid, then a script, then the device itself.
  if (const Fault* f = has(Fault::Refuse)) {
    data = {f->code};
  } else if (has(Fault::Invalid)) {
    data = {kInvalidCommand};
  } else if (script != scripts_.end()) {
    raw = script->raw;
    (raw ? answer : data) = script->bytes;
    // The script's uses are counted down, and it is removed after its last one.
    if (--script->times <= 0) scripts_.erase(script);
  } else if (!device_.Handle(req, data)) {
    return;  // no answer due (ACK)
  } else if (device_.GetConfig().restartAfterUpdateMs > 0 && req.size() > 6 && cmd == kDownload &&
             req[4] == kDownloadFinish && data == std::vector<uint8_t>{kDownloadAccepted}) {
    // The answer still goes out; the restart silences what comes after it.
    restartUntil_ =
        Clock::now() + std::chrono::milliseconds(device_.GetConfig().restartAfterUpdateMs);
  }
  // A raw answer is sent as scripted: only Truncate below changes it.
  if (!raw) {
    if (const Fault* f = has(Fault::ShortData))
      data.resize(std::min(data.size(), size_t(std::max(0, f->bytes))));
    answer = MakeAnswer(addr, data);
    if (const Fault* f = has(Fault::OverLength)) {
      // E.g. a total of 40 pads the data with zeros to 33 bytes. This holds only when the total is
      // at least the current data plus 7, so this fault never shortens an answer.
      const size_t total = f->bytes > 0 ? std::min<size_t>(size_t(f->bytes), kMaxFrame) : kMaxFrame;
      if (total >= data.size() + 7) {
        data.resize(total - 7, 0);
        answer = MakeAnswer(addr, data);
      }
    }
    if (const Fault* f = has(Fault::WrongLength)) {
      if (answer.size() >= 3) {
        // The length byte is set to the fault's value, and the check code is computed again over
        // the changed frame, so only the length is wrong.
        answer[2] = uint8_t(f->bytes);
        answer.resize(answer.size() - 2);
        AppendCheckCode(answer);
      }
    }
    if (has(Fault::BadCrc) && answer.size() >= 2) {
      // Inverting both bytes of the check code makes it wrong whatever its value.
      answer[answer.size() - 1] ^= 0xFF;
      answer[answer.size() - 2] ^= 0xFF;
    }
    if (has(Fault::SwapCrc) && answer.size() >= 2)
      std::swap(answer[answer.size() - 1], answer[answer.size() - 2]);
  }
  if (const Fault* f = has(Fault::Truncate))
    answer.resize(std::min(answer.size(), size_t(std::max(0, f->bytes))));
  // An answer truncated to nothing is not queued.
  if (answer.empty()) return;

  // When it goes out.
  auto due = Clock::now();
  // Paced at 10 bits per byte from the request's first byte. A 6-byte request and a 10-byte answer
  // at 9600 baud make 160 bits, so the answer is due 16666 µs after that byte.
  if (baud_ > 0) {
    const auto lineTime = std::chrono::microseconds(int64_t((req.size() + answer.size()) * 10) *
                                                    1'000'000 / int64_t(baud_));
    due = std::max(due, r.first + lineTime);
  }
  if (const Fault* f = has(Fault::Late)) due += std::chrono::milliseconds(f->delayMs);
  // Never before the last queued chunk, so answers leave in the order they were made.
  if (!out_.empty()) due = std::max(due, out_.back().due);
  // Shared by every chunk of one answer: it keeps the whole answer and the time its first byte was
  // written.
  auto pending = std::make_shared<Pending>();
  pending->bytes = answer;
  // One chunk per byte, delayMs apart: with 5 ms the bytes are due at +0, +5, +10 ms and so on.
  // Only the last chunk is marked last.
  if (const Fault* f = has(Fault::Drip)) {
    for (size_t i = 0; i < answer.size(); ++i) {
      out_.push_back({due + std::chrono::milliseconds(int64_t(f->delayMs) * int64_t(i)),
                      {answer[i]},
                      pending,
                      i + 1 == answer.size()});
    }
  } else {
    out_.push_back({due, std::move(answer), pending, true});
  }
}

void Simulator::WriteDue(std::vector<Event>& events) {
  // Stays false unless a write below fails with EAGAIN or EINTR or is left partial.
  outBlocked_ = false;
  while (!out_.empty() && out_.front().due <= Clock::now()) {
    Chunk& c = out_.front();
    const ssize_t n = ::write(master_, c.bytes.data(), c.bytes.size());
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR)
        outBlocked_ = true;
      else
        out_.clear();  // the line is gone; nothing more can be said
      return;
    }
    const auto t = Clock::now();
    // The sent frame's first time is when the answer's first byte was written, not when it was
    // due.
    if (!c.answer->started) {
      c.answer->started = true;
      c.answer->first = t;
    }
    // A partial write keeps the rest of the chunk at the front of out_ for the next POLLOUT.
    c.bytes.erase(c.bytes.begin(), c.bytes.begin() + n);
    if (!c.bytes.empty()) {
      outBlocked_ = true;
      return;
    }
    // After the last chunk the whole answer is recorded as one sent frame, with its check code
    // tested.
    if (c.last) {
      Frame f{t, c.answer->bytes, CheckCodeOk(c.answer->bytes), c.answer->first};
      sent_.push_back(f);
      ++sentCount_;
      // Unlike received_, trimming sent_ keeps no base counter.
      if (config_.recordLimit && sent_.size() > config_.recordLimit) sent_.pop_front();
      if (observer_) events.push_back({true, std::move(f)});
      cv_.notify_all();
    }
    out_.pop_front();
  }
}

void Simulator::Notify(std::vector<Event>& events) {
  if (events.empty()) return;
  Observer observer;
  {
    std::lock_guard lock(mu_);
    // A copy is taken under the lock, so SetObserver can replace it while the copy runs.
    observer = observer_;
  }
  if (observer)
    for (const Event& e : events) observer(e.sent, e.frame);
}

// ---- Controls.

bool Simulator::InsertBill(int type) {
  std::lock_guard lock(mu_);
  return device_.InsertBill(type);
}

bool Simulator::InsertCoupon(const std::string& digits) {
  std::lock_guard lock(mu_);
  // A coupon enters as a bill of type kCouponBillType that carries the digits.
  return device_.InsertBill(kCouponBillType, digits);
}

void Simulator::RejectNextBill(uint8_t reason) {
  std::lock_guard lock(mu_);
  device_.RejectNextBill(reason);
}

void Simulator::SwapUnit(const Config& unit) {
  std::lock_guard lock(mu_);
  // Only the device is replaced: the faults, scripts, baud and records stay.
  device_ = Device(unit);
  restartUntil_ = {};
}

void Simulator::PowerCycle() {
  std::lock_guard lock(mu_);
  device_.PowerCycle();
}

void Simulator::PowerCycle(uint8_t powerUpStatus) {
  std::lock_guard lock(mu_);
  device_.PowerCycle(powerUpStatus);
}

void Simulator::Jam(bool on, JamKind kind) {
  std::lock_guard lock(mu_);
  device_.SetJam(on, kind);
}

void Simulator::SetCassetteOut(bool out) {
  std::lock_guard lock(mu_);
  device_.SetCassetteOut(out);
}

void Simulator::SetStackerFull(bool full) {
  std::lock_guard lock(mu_);
  device_.SetStackerFull(full);
}

void Simulator::SetFailure(uint8_t code) {
  std::lock_guard lock(mu_);
  device_.SetFailure(code);
}

void Simulator::SetBusy(int polls) {
  std::lock_guard lock(mu_);
  device_.SetBusy(polls);
}

void Simulator::SetSilent(bool silent) {
  std::lock_guard lock(mu_);
  silent_ = silent;
}

void Simulator::ScriptPollAnswers(std::vector<std::vector<uint8_t>> dataBytes) {
  std::lock_guard lock(mu_);
  // Each poll answer is used once; they go out in the order given because the first matching
  // script wins.
  for (auto& d : dataBytes) scripts_.push_back({kPoll, std::move(d), false, 1});
}

void Simulator::ScriptAnswer(int command, std::vector<uint8_t> dataBytes, int times) {
  std::lock_guard lock(mu_);
  // A script with times of 0 or less is not added.
  if (times > 0) scripts_.push_back({command, std::move(dataBytes), false, times});
}

void Simulator::ScriptRawAnswer(int command, std::vector<uint8_t> bytes, int times) {
  std::lock_guard lock(mu_);
  if (times > 0) scripts_.push_back({command, std::move(bytes), true, times});
}

void Simulator::ClearScripts() {
  std::lock_guard lock(mu_);
  scripts_.clear();
}

void Simulator::InjectFault(const Fault& fault) {
  std::lock_guard lock(mu_);
  faults_.push_back(fault);
  // faultHits_ runs parallel to faults_, one hit count per fault.
  faultHits_.push_back(0);
}

void Simulator::ClearFaults() {
  std::lock_guard lock(mu_);
  faults_.clear();
  faultHits_.clear();
}

void Simulator::SetBaud(unsigned baud) {
  std::lock_guard lock(mu_);
  // A baud of 0 turns pacing off in HandleRequest.
  baud_ = baud;
}

unsigned Simulator::LineBaud() const {
  // Takes no lock; it reads the speed the client set on the slave. Any speed not listed, or no
  // open slave, gives 0.
  termios tio{};
  if (slave_ < 0 || ::tcgetattr(slave_, &tio) != 0) return 0;
  switch (cfgetospeed(&tio)) {
    case B4800:
      return 4800;
    case B9600:
      return 9600;
    case B19200:
      return 19200;
    case B38400:
      return 38400;
    case B57600:
      return 57600;
    case B115200:
      return 115200;
    default:
      return 0;
  }
}

void Simulator::SetBlockPower(uint8_t power) {
  std::lock_guard lock(mu_);
  device_.SetBlockPower(power);
}

void Simulator::SetObserver(Observer observer) {
  std::lock_guard lock(mu_);
  observer_ = std::move(observer);
}

// ---- Records.

std::vector<Frame> Simulator::ReceivedFrames() const {
  std::lock_guard lock(mu_);
  return {received_.begin(), received_.end()};
}

std::vector<Frame> Simulator::SentFrames() const {
  std::lock_guard lock(mu_);
  return {sent_.begin(), sent_.end()};
}

void Simulator::ClearReceived() {
  std::lock_guard lock(mu_);
  // The base moves past the cleared frames, so WaitForFrame's running numbers keep rising. The
  // count restarts, so WaitForFrames counts from here.
  receivedBase_ += received_.size();
  received_.clear();
  receivedCount_ = 0;
}

void Simulator::ClearSent() {
  std::lock_guard lock(mu_);
  sent_.clear();
  sentCount_ = 0;
}

bool Simulator::WaitForFrames(size_t n, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  // False when the timeout passes before n frames have been counted.
  return cv_.wait_for(lock, timeout, [&] { return receivedCount_ >= n; });
}

bool Simulator::WaitForSentFrames(size_t n, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return sentCount_ >= n; });
}

bool Simulator::WaitForFrame(const std::function<bool(const Frame&)>& pred,
                             std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  // Each wake-up tests only frames not yet looked at; the max skips frames that the record limit
  // or ClearReceived have dropped.
  size_t next = receivedBase_;  // running number of the next frame to look at
  return cv_.wait_for(lock, timeout, [&] {
    next = std::max(next, receivedBase_);
    for (; next < receivedBase_ + received_.size(); ++next)
      if (pred(received_[next - receivedBase_])) return true;
    return false;
  });
}

bool Simulator::WaitForCommand(uint8_t command, std::chrono::milliseconds timeout) {
  // Only frames whose check code is good can match.
  return WaitForFrame([command](const Frame& f) { return f.crcOk && f.Command() == command; },
                      timeout);
}

// ---- State.

std::vector<uint8_t> Simulator::PollAnswer() const {
  std::lock_guard lock(mu_);
  return device_.PollAnswerNow();
}

uint8_t Simulator::StatusCode() const {
  std::lock_guard lock(mu_);
  // at throws if the device's poll answer is empty.
  return device_.PollAnswerNow().at(0);
}

std::array<uint8_t, 3> Simulator::EnabledMask() const {
  std::lock_guard lock(mu_);
  return device_.EnabledMask();
}

std::array<uint8_t, 3> Simulator::EscrowMask() const {
  std::lock_guard lock(mu_);
  return device_.EscrowMask();
}

std::array<uint8_t, 3> Simulator::SecurityMask() const {
  std::lock_guard lock(mu_);
  return device_.SecurityMask();
}

int Simulator::BarcodeLength() const {
  std::lock_guard lock(mu_);
  return device_.BarcodeLength();
}

bool Simulator::InDownloadMode() const {
  std::lock_guard lock(mu_);
  return device_.InDownloadMode();
}

size_t Simulator::PendingBills() const {
  std::lock_guard lock(mu_);
  return device_.PendingBills();
}

Counters Simulator::GetCounters() const {
  std::lock_guard lock(mu_);
  return device_.GetCounters();
}

Statistics Simulator::GetStatistics() const {
  std::lock_guard lock(mu_);
  return device_.GetStatistics();
}

std::vector<uint8_t> Simulator::Firmware() const {
  std::lock_guard lock(mu_);
  return device_.Firmware();
}

uint32_t Simulator::FirmwareCrc32() const {
  std::lock_guard lock(mu_);
  return Crc32(device_.Firmware());
}

}  // namespace bvsim
