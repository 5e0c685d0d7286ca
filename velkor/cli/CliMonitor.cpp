/*
 * Runs the monitor command: it parses the command's arguments, then either watches two serial
 * lines live or replays a pcapng capture, and prints each packet as a text line or a JSON record,
 * ending with a summary. In a live run, line sources push reads into a ReadQueue. The queue's
 * callback drains them through one LineFramer per direction into Pairing, which matches requests
 * with answers and emits packets and anomalies. Handle shows those events and appends their pcapng
 * blocks to the -w output in one write per batch. A precise single-shot timer wakes Drain at
 * Pairing's next deadline, so a missing answer is reported even when no new bytes arrive, and End
 * records the first exit status and quits the event loop.
 */
#include "CliMonitor.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QTimeZone>
#include <QTimer>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>

#include "CliOptions.h"
#include "CliOutput.h"
#include "CliReports.h"
#include "CliSignals.h"
#include "Frame.h"
#include "FrameMeaning.h"
#include "HexText.h"
#include "LineTaps.h"
#include "Pairing.h"
#include "Pcapng.h"
#include "PortMap.h"
#include "Target.h"
#include "ZelnetLink.h"

namespace velkor::cli {

namespace {

using namespace velkor::monitor;

// The largest --seconds the parser accepts; Live clamps the limit timer further.
constexpr double kMaxSeconds = 1e8;
// A capture file read by --read is at most this big.
constexpr qint64 kLongestCaptureFile = qint64{1} << 31;
// The command word, which is also the command name every JSON record carries.
const QString kCommand = QStringLiteral("monitor");

// Maps each byte to one character, so decoded text is never read as UTF-8.
QString Latin1(const std::string& text) {
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

const char* DirectionName(Direction d) {
  return d == Direction::Host ? "host" : "unit";
}

// These names are used by the JSON anomaly field and as keys of anomalies_, so the summary lists
// anomaly kinds in alphabetical order.
const char* AnomalyName(AnomalyKind kind) {
  switch (kind) {
    case AnomalyKind::NoAnswer:
      return "no_answer";
    case AnomalyKind::Unrequested:
      return "unrequested_answer";
    case AnomalyKind::BadCrc:
      return "bad_crc";
    case AnomalyKind::Truncated:
      return "truncated";
    case AnomalyKind::Noise:
      return "noise";
  }
  // Reached only by a value outside the listed kinds.
  return "";
}

// Two hex digits per byte, separated by single spaces, so bytes 2 and 3 give "02 03"; three
// characters per byte cover the digits and separators.
QString HexBytes(std::span<const uint8_t> bytes) {
  std::string text;
  text.reserve(bytes.size() * 3);
  for (const uint8_t b : bytes) {
    if (!text.empty()) text += ' ';
    AppendHex(text, b, 2);
  }
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

// "14:05:01.123456" (local time) and "2026-12-13T14:05:01.123456789Z".
QString ClockText(Nanos t) {
  // QDateTime supplies the milliseconds and the microsecond digits are appended: for a time
  // 1,234,567,890 ns past a whole second, zzz gives 234 and t / 1000 % 1000 gives 567.
  const QDateTime d = QDateTime::fromMSecsSinceEpoch(t / 1'000'000);
  return d.toString(QStringLiteral("HH:mm:ss.zzz")) +
         QString::number(t / 1000 % 1000).rightJustified(3, QLatin1Char('0'));
}
// The seconds come from a UTC QDateTime; the whole nanosecond remainder, padded to nine digits,
// takes the place of Qt's millisecond field.
QString IsoTime(Nanos t) {
  const QDateTime d = QDateTime::fromMSecsSinceEpoch(t / 1'000'000, Qt::UTC);
  return d.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.")) +
         QString::number(t % 1'000'000'000).rightJustified(9, QLatin1Char('0')) + QLatin1Char('Z');
}
// Nanoseconds to milliseconds, rounded to the nearest microsecond: 1,234,567 ns gives
// round(1234.567) / 1000 = 1.235 ms.
double Ms(Nanos t) {
  return std::round(static_cast<double>(t) / 1000.0) / 1000.0;
}

// The answer's fields by the request it answers, as velkor-cli's records give them.
QJsonObject AnswerFields(uint8_t code, std::span<const uint8_t> frame, const FrameMeaning& m) {
  // When AnswerData yields no bytes, the record gets no decoded fields, whatever the code.
  const std::span<const uint8_t> data = AnswerData(frame);
  if (data.empty()) return {};
  switch (code) {
    case kCmdPoll:
      return PollFields(ReadPollAnswer(data), m.BillNames());
    case kCmdGetStatus:
      return StatusFields(data);
    case kCmdIdentification:
      return IdentificationFields(data);
    case kCmdGetBillTable:
      return BillTableFields(data);
    case kCmdExtractBarcode:
      return BarcodeFields(data, m.BarcodeLength());
    // The CRC32 answer is decoded from the whole frame, not from its data part.
    case kCmdCrc32:
      return Crc32Fields(frame);
    // Answers to any other command add no decoded fields.
    default:
      return {};
  }
}

}  // namespace

QString MeaningText(const LineRecord& r, const QStringList& lines) {
  // Noise and truncated records ignore `lines` and describe only their byte count.
  if (r.kind == LineRecord::Kind::Noise)
    return QStringLiteral("noise: %1 bytes that form no frame").arg(r.bytes.size());
  if (r.kind == LineRecord::Kind::Truncated)
    return QStringLiteral("truncated frame: %1 bytes").arg(r.bytes.size());
  // The caller's lines are copied so that the CRC marker can be put first without changing them.
  QStringList all = lines;
  if (!r.crcOk) all.prepend(kTextCrcError);
  return all.join(QStringLiteral(" | "));
}

namespace {

// Writes whole blocks to a file descriptor; false once it cannot (a reader gone, a full disk).
bool WriteAll(int fd, const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // A write cut short by a signal is retried; any other failure, or a write of zero bytes,
    // returns false with part of the block possibly already written.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Holds the state of one run, live or from a file: the capture descriptor, the per-direction
// framers, the pairing of requests with answers, the summary counters, and the exit status End
// fixes.
class TMonitorRun {
 public:
  TMonitorRun(const MonitorOptions& o, TCliOutput& out) : o_(o), out_(out) {}
  ~TMonitorRun() {
    // Standard output is left open when the capture goes there; -1 means no capture was opened.
    if (fd_ > STDOUT_FILENO) ::close(fd_);
  }

  int Live();
  int Read();

 private:
  bool OpenCapture(const CaptureInterface& host, const CaptureInterface& unit, uint16_t linkType);
  void Drain();
  void Arm();
  void Handle(std::vector<MonitorEvent>& events);
  void Show(const Packet& p);
  void Show(const Anomaly& a);
  void End(int status, const QString& why = {});
  // Gives the request's full command text only when the packet is the latest request Show saw;
  // otherwise it falls back to the bare command name for the code.
  QString RequestText(uint64_t packet, uint8_t code) const {
    if (packet == lastRequest_) return lastRequestText_;
    const std::string_view name = CommandName(code);
    return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
  }
  int Summary(Nanos span);

  const MonitorOptions& o_;
  TCliOutput& out_;
  int fd_ = -1;
  // Set when a capture write fails, so later batches are no longer written.
  bool captureBroken_ = false;
  std::vector<uint8_t> unwritten_;  // packets of the batch under way
  // False when the capture goes to standard output, so that frame lines do not mix with it; the
  // counters still run.
  bool showFrames_ = true;
  // Indexed by the Direction value, host framer first, in the same order as frames_ and bytes_.
  LineFramer framers_[2] = {LineFramer(Direction::Host), LineFramer(Direction::Unit)};
  Pairing pairing_;
  FrameMeaning meaning_;
  // Created only by Live, so Drain and Arm serve live runs alone.
  std::unique_ptr<ReadQueue> queue_;
  std::unique_ptr<LineSource> source_;
  QTimer deadline_;
  QTimer limit_;
  // Points at Live's local event loop only while that loop runs, so that End can quit it; null
  // otherwise.
  QEventLoop* loop_ = nullptr;
  int status_ = -1;  // set once the capture is to end
  QString stoppedBy_;
  // The last request's command, for the answer and the missing answer that name it.
  uint64_t lastRequest_ = 0;
  std::pair<uint64_t, QString> unframed_;  // the last packet of bytes that form no frame
  QString lastRequestText_;

  // The summary.
  std::array<qint64, 2> frames_{};
  // Bytes of every packet per direction, framed or not; frames_ counts only whole frames.
  std::array<qint64, 2> bytes_{};
  std::map<QString, qint64> anomalies_;
  // Every packet Show sees, of any kind.
  qint64 packets_ = 0;
};

// Without -w there is nothing to open and the run goes on; "-" means standard output, and any
// other name is created or truncated. The header is written at once, so a reader of the stream has
// it before any packet.
bool TMonitorRun::OpenCapture(const CaptureInterface& host, const CaptureInterface& unit,
                              uint16_t linkType) {
  if (o_.write.isEmpty()) return true;
  if (o_.write == QLatin1String("-")) {
    fd_ = STDOUT_FILENO;
  } else {
    fd_ = ::open(QFile::encodeName(o_.write).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                 0644);
    if (fd_ < 0) {
      out_.Error(QStringLiteral("cannot write %1: %2")
                     .arg(o_.write, QString::fromLocal8Bit(::strerror(errno))));
      return false;
    }
  }
  if (!WriteAll(fd_, PcapngWriter::Header(host, unit, linkType))) {
    out_.Error(QStringLiteral("cannot write %1").arg(o_.write));
    return false;
  }
  return true;
}

// Only the first call counts: a later signal, broken pipe or time limit keeps the first status and
// reason. Before Live's loop exists there is nothing to quit, so Live checks status_ before
// starting the loop.
void TMonitorRun::End(int status, const QString& why) {
  if (status_ >= 0) return;
  status_ = status;
  stoppedBy_ = why;
  if (loop_) loop_->quit();
}

// Counting and capture blocks come before the showFrames_ check, so -w - still records and counts
// every packet.
void TMonitorRun::Show(const Packet& p) {
  const LineRecord& r = p.record;
  const int d = static_cast<int>(r.direction);
  bytes_[d] += static_cast<qint64>(r.bytes.size());
  ++packets_;
  if (r.kind == LineRecord::Kind::Frame) ++frames_[d];
  if (fd_ >= 0) {
    const std::vector<uint8_t> block = PcapngWriter::Packet(r);
    unwritten_.insert(unwritten_.end(), block.begin(), block.end());
  }
  if (!showFrames_) return;

  std::vector<std::string> meaning;
  if (r.kind == LineRecord::Kind::Frame) {
    meaning = r.direction == Direction::Host ? meaning_.Request(r.bytes)
                                             : meaning_.Answer(r.bytes, p.code);
  }
  QStringList lines;
  for (const std::string& line : meaning) lines << Latin1(line);
  const bool answer = r.direction == Direction::Unit && p.request != 0;
  // A host packet with a code becomes the latest request, so that its answer and a no-answer
  // anomaly can name it by its full text.
  if (r.direction == Direction::Host && p.code) {
    lastRequest_ = p.number;
    lastRequestText_ = Latin1(FrameMeaning::CommandText(r.bytes));
  }

  if (!out_.Json()) {
    const QString text =
        ClockText(r.first) + QLatin1Char(' ') +
        Latin1(TraceBytes(r.direction == Direction::Host ? "-> " : "<- ", r.bytes));
    QString beside = MeaningText(r, lines);
    if (answer) {
      // Appends, for example, "  [<request>, 12.345 ms]", with a note when the answer was read
      // before its request.
      beside += QStringLiteral("  [%1, %2 ms%3]")
                    .arg(RequestText(p.request, *p.code))
                    .arg(Ms(p.latency), 0, 'f', 3)
                    .arg(p.reordered ? QStringLiteral(", read before its request") : QString());
    }
    out_.Line(text + QStringLiteral("  ") + beside);
    return;
  }
  if (r.kind != LineRecord::Kind::Frame) {
    // Its anomaly record, next, carries its bytes.
    unframed_ = {p.number, HexBytes(r.bytes)};
    return;
  }
  // "address" is the frame's second byte, or 0 for a one-byte frame.
  QJsonObject f{{QStringLiteral("packet"), static_cast<qint64>(p.number)},
                {QStringLiteral("direction"), DirectionName(r.direction)},
                {QStringLiteral("time"), IsoTime(r.first)},
                {QStringLiteral("bytes"), HexBytes(r.bytes)},
                {QStringLiteral("length"), static_cast<qint64>(r.bytes.size())},
                {QStringLiteral("crc"), r.crcOk ? QStringLiteral("good") : QStringLiteral("bad")},
                {QStringLiteral("address"), r.bytes.size() > 1 ? r.bytes[1] : 0},
                {QStringLiteral("meaning"), QJsonArray::fromStringList(lines)}};
  if (r.direction == Direction::Host && p.code) {
    f.insert(QStringLiteral("code"), *p.code);
    f.insert(QStringLiteral("command_name"), Latin1(FrameMeaning::CommandText(r.bytes)));
  }
  if (answer) {
    f.insert(QStringLiteral("request"), static_cast<qint64>(p.request));
    f.insert(QStringLiteral("request_code"), *p.code);
    f.insert(QStringLiteral("latency_ms"), Ms(p.latency));
    f.insert(QStringLiteral("reordered"), p.reordered);
    // Only answers with a good check code are decoded; their fields are merged into the record,
    // and a key of the same name replaces the earlier value.
    if (r.crcOk) {
      const QJsonObject decoded = AnswerFields(*p.code, r.bytes, meaning_);
      for (auto it = decoded.begin(); it != decoded.end(); ++it) f.insert(it.key(), it.value());
    }
  }
  out_.Record(QStringLiteral("frame"), kCommand, f);
}

void TMonitorRun::Show(const Anomaly& a) {
  // Counted before the showFrames_ check, so the summary sees every anomaly even when frames are
  // hidden.
  const QString name = QLatin1String(AnomalyName(a.kind));
  ++anomalies_[name];
  if (!showFrames_) return;
  if (out_.Json()) {
    QJsonObject f{{QStringLiteral("anomaly"), name},
                  {QStringLiteral("direction"), DirectionName(a.direction)},
                  {QStringLiteral("packet"), static_cast<qint64>(a.packet)},
                  {QStringLiteral("time"), IsoTime(a.time)}};
    // The bytes are attached only when this anomaly belongs to the last unframed packet Show
    // stored.
    if (a.packet == unframed_.first) f.insert(QStringLiteral("bytes"), unframed_.second);
    if (a.code) {
      f.insert(QStringLiteral("code"), *a.code);
      f.insert(QStringLiteral("waited_ms"), Ms(a.waited));
    }
    out_.Record(QStringLiteral("anomaly"), kCommand, f);
    return;
  }
  QString text;
  switch (a.kind) {
    case AnomalyKind::NoAnswer:
      text = QStringLiteral("no answer to %1 (packet %2) within %3 ms")
                 .arg(RequestText(a.packet, *a.code))
                 .arg(a.packet)
                 .arg(Ms(a.waited));
      break;
    case AnomalyKind::Unrequested:
      text = QStringLiteral("an answer no request was out for (packet %1)").arg(a.packet);
      break;
    case AnomalyKind::BadCrc:
      text = QStringLiteral("a bad check code (packet %1)").arg(a.packet);
      break;
    case AnomalyKind::Truncated:
      text = QStringLiteral("a truncated frame (packet %1)").arg(a.packet);
      break;
    case AnomalyKind::Noise:
      return;  // its packet's line says it
  }
  out_.Line(ClockText(a.time) + QStringLiteral(" !! ") + text);
}

// Shows a batch in order, then writes the batch's capture blocks; the vector is emptied so callers
// can reuse it.
void TMonitorRun::Handle(std::vector<MonitorEvent>& events) {
  for (const MonitorEvent& e : events) {
    if (const auto* p = std::get_if<Packet>(&e)) Show(*p);
    if (const auto* a = std::get_if<Anomaly>(&e)) Show(*a);
  }
  events.clear();
  // The packets go out together, at once: whole blocks, so the file is whole whenever it ends.
  if (fd_ >= 0 && !unwritten_.empty() && !captureBroken_ && !WriteAll(fd_, unwritten_)) {
    captureBroken_ = true;
    // A failed capture write ends the run with the same status and reason a broken output pipe
    // gives.
    End(kExitSignalBase + SIGPIPE, QStringLiteral("SIGPIPE"));
  }
  // Cleared even after a failure, so blocks never pile up.
  unwritten_.clear();
}

// Called by the queue when reads arrive and by the deadline timer. Pairing is advanced to each
// read's time before that read goes through its direction's framer, so deadlines that passed
// earlier fire first. Then Pairing is advanced to now and the timer is rearmed.
void TMonitorRun::Drain() {
  std::vector<LineRecord> records;
  std::vector<MonitorEvent> events;
  for (LineRead& read : queue_->Take()) {
    pairing_.Advance(read.time, events);
    framers_[static_cast<int>(read.direction)].Push(read.bytes, read.time, records);
    for (LineRecord& r : records) pairing_.Take(std::move(r), events);
    records.clear();
  }
  pairing_.Advance(CaptureClock(), events);
  Handle(events);
  const QString lost = queue_->LostReason();
  // status_ guards both the message and End, so a lost source is reported only once.
  if (!lost.isEmpty() && status_ < 0) {
    out_.Error(lost);
    End(kExitNoValidator);
  }
  Arm();
}

// Sleeps until Pairing's next deadline, adding 1 ms so the timer fires after it rather than
// before, capped at 1,000,000 ms: a deadline 2,500,000 ns away gives 2 + 1 = 3 ms.
void TMonitorRun::Arm() {
  const std::optional<Nanos> next = pairing_.NextDeadline();
  // No pending deadline: the timer is stopped.
  if (!next) return deadline_.stop();
  const Nanos wait = std::max<Nanos>(0, *next - CaptureClock());
  const int ms = static_cast<int>(std::min<Nanos>(wait / 1'000'000 + 1, 1'000'000));
  // A timer already due about then is left as it is.
  if (deadline_.isActive() && std::abs(deadline_.remainingTime() - ms) <= 1) return;
  deadline_.start(ms);
}

int TMonitorRun::Summary(Nanos span) {
  // A status_ below zero means nothing ended the run early, so it exits with kExitOk.
  const int status = status_ < 0 ? kExitOk : status_;
  qint64 total = 0;
  QJsonObject anomalies;
  QStringList anomalyText;
  for (const auto& [name, n] : anomalies_) {
    total += n;
    anomalies.insert(name, n);
    anomalyText << QStringLiteral("%1 %2").arg(name).arg(n);
  }
  const double seconds = static_cast<double>(span) / 1e9;
  // Only a proxy source has a dropped count; JSON reports it whenever --proxy was given, text only
  // when it is nonzero.
  const qint64 dropped = source_ ? static_cast<qint64>(source_->Dropped()) : 0;
  if (out_.Json()) {
    QJsonObject f{{QStringLiteral("frames"), QJsonObject{{QStringLiteral("host"), frames_[0]},
                                                         {QStringLiteral("unit"), frames_[1]}}},
                  {QStringLiteral("bytes"), QJsonObject{{QStringLiteral("host"), bytes_[0]},
                                                        {QStringLiteral("unit"), bytes_[1]}}},
                  {QStringLiteral("anomalies"), anomalies},
                  {QStringLiteral("anomaly_count"), total},
                  {QStringLiteral("packets"), packets_},
                  {QStringLiteral("seconds"), seconds},
                  {QStringLiteral("stopped_by"),
                   stoppedBy_.isEmpty() ? QJsonValue() : QJsonValue(stoppedBy_)},
                  {QStringLiteral("exit"), status}};
    if (!o_.proxy.isEmpty()) f.insert(QStringLiteral("dropped"), dropped);
    out_.Record(QStringLiteral("summary"), kCommand, f);
    return status;
  }
  out_.Line(QStringLiteral("Frames: %1 host, %2 unit in %3 s")
                .arg(frames_[0])
                .arg(frames_[1])
                .arg(seconds, 0, 'f', 1));
  out_.Line(QStringLiteral("Bytes: %1 host, %2 unit").arg(bytes_[0]).arg(bytes_[1]));
  out_.Line(QStringLiteral("Anomalies: ") + (anomalyText.isEmpty()
                                                 ? QStringLiteral("none")
                                                 : anomalyText.join(QStringLiteral(", "))));
  if (dropped)
    out_.Line(QStringLiteral("Not forwarded (a side that did not read): %1 bytes").arg(dropped));
  if (!stoppedBy_.isEmpty()) out_.Line(QStringLiteral("Stopped by ") + stoppedBy_);
  return status;
}

int TMonitorRun::Live() {
  // With the capture on standard output, frames are not shown at all.
  showFrames_ = o_.write != QLatin1String("-");
  // The queue must exist before the sources that push into it; each batch of reads calls Drain.
  queue_ = std::make_unique<ReadQueue>([this] { Drain(); });
  LineInfo host;
  LineInfo unit;
  QString problem;
  if (!o_.proxy.isEmpty()) {
    source_ = OpenProxy(o_.proxy, o_.unitLine, o_.baud, *queue_, host, unit, problem);
  } else {
    // Both lines are read by one source each; the unit's is kept with the host's.
    struct Both final : LineSource {
      std::unique_ptr<LineSource> a, b;
      void Stop() override {
        if (a) a->Stop();
        if (b) b->Stop();
      }
    };
    auto both = std::make_unique<Both>();
    both->a = OpenTap(o_.hostLine, o_.baud, Direction::Host, *queue_, host, problem);
    // The unit tap opens only if the host tap did; if either fails, source_ stays empty and the
    // taps already opened are released with `both`.
    if (both->a) both->b = OpenTap(o_.unitLine, o_.baud, Direction::Unit, *queue_, unit, problem);
    if (both->a && both->b) source_ = std::move(both);
  }
  if (!source_) {
    out_.Error(QStringLiteral("cannot open ") + problem);
    return kExitNoValidator;
  }
  // Warnings from opening either line are reported but do not stop the run.
  for (const LineInfo* i : {&host, &unit}) {
    if (!i->warning.isEmpty()) out_.Error(i->warning);
  }
  // With port COM3 mapped to target /dev/ttyUSB0 at 9600 baud this gives "COM3 (/dev/ttyUSB0) 9600
  // baud"; the target is left out when it equals the port.
  const auto describe = [this](const LineInfo& i) {
    const QString where =
        i.target == i.port ? i.port : i.port + QStringLiteral(" (") + i.target + QLatin1Char(')');
    return (where + QStringLiteral(" %1 baud").arg(o_.baud)).toStdString();
  };
  // The capture opens after the lines, so its header can describe both; on failure the sources are
  // stopped before returning.
  if (!OpenCapture({"host", describe(host)}, {"unit", describe(unit)}, o_.linkType)) {
    source_->Stop();
    return kExitUsage;
  }
  if (out_.Json() && showFrames_) out_.Schema(kCommand);
  if (!o_.proxy.isEmpty())
    out_.Error(QStringLiteral("proxy: the host program opens %1").arg(o_.proxy));

  // A signal ends the run with kExitSignalBase plus its number, named as the reason; stopSignals
  // lives until Live returns.
  TCliSignals stopSignals(
      [this](int n) { End(kExitSignalBase + n, QLatin1String(SignalName(n))); });
  // A broken output stream ends the run as a SIGPIPE would.
  out_.OnBroken = [this] { End(kExitSignalBase + SIGPIPE, QStringLiteral("SIGPIPE")); };
  deadline_.setSingleShot(true);
  deadline_.setTimerType(Qt::PreciseTimer);
  QObject::connect(&deadline_, &QTimer::timeout, [this] { Drain(); });
  if (o_.seconds) {
    limit_.setSingleShot(true);
    QObject::connect(&limit_, &QTimer::timeout, [this] { End(kExitOk); });
    // Seconds become milliseconds, capped at 2e9 to fit an int: --seconds 1e8 would give 1e11 ms
    // and becomes 2,000,000,000 ms.
    limit_.start(static_cast<int>(std::min(*o_.seconds * 1000, 2e9)));
  }
  const Nanos started = CaptureClock();
  QEventLoop loop;
  loop_ = &loop;
  // End may already have run, for example from a drain during setup, when there was no loop to
  // quit.
  if (status_ < 0) loop.exec();
  loop_ = nullptr;

  // The end: every read taken, what the framers hold cut, what the pairing holds let out.
  source_->Stop();
  // A last drain takes the reads queued after the loop quit.
  Drain();
  std::vector<LineRecord> records;
  std::vector<MonitorEvent> events;
  // Each framer's unfinished bytes become final records, host first, then unit.
  for (LineFramer& f : framers_) {
    f.Finish(records);
    for (LineRecord& r : records) pairing_.Take(std::move(r), events);
    records.clear();
  }
  pairing_.Finish(CaptureClock(), events);
  Handle(events);
  // The span runs from just before the loop to after the final flush.
  return Summary(CaptureClock() - started);
}

int TMonitorRun::Read() {
  QFile file(o_.read);
  if (!file.open(QIODevice::ReadOnly)) {
    out_.Error(QStringLiteral("cannot read %1: %2").arg(o_.read, file.errorString()));
    return kExitUsage;
  }
  // Larger files are refused before readAll loads the whole file into memory.
  if (file.size() > kLongestCaptureFile) {
    out_.Error(QStringLiteral("%1 is larger than 2 GiB").arg(o_.read));
    return kExitUsage;
  }
  const QByteArray bytes = file.readAll();
  Capture capture;
  std::string error;
  if (!ReadPcapng(
          {reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<size_t>(bytes.size())},
          capture, error)) {
    out_.Error(o_.read + QStringLiteral(": ") + QString::fromStdString(error));
    return kExitUsage;
  }
  if (out_.Json()) out_.Schema(kCommand);
  // Each packet is one record of its line, as it was written.
  std::vector<MonitorEvent> events;
  // A first of 0 means it is not yet set; last keeps the latest time seen, even if stamps go
  // backwards.
  Nanos first = 0;
  Nanos last = 0;
  for (CapturedPacket& p : capture.packets) {
    if (first == 0) first = p.time;
    last = std::max(last, p.time);
    // Pairing sees each stored packet at its stored time, so deadlines replay as they did live;
    // the framers are skipped because the file already holds whole records.
    pairing_.Advance(p.time, events);
    // Only a frame can have a good check code; a frame flagged with kFlagCrcError reads as bad.
    const bool crcOk = p.kind == LineRecord::Kind::Frame && !(p.flags & kFlagCrcError);
    pairing_.Take(LineRecord{p.kind, p.direction, crcOk, std::move(p.bytes), p.time, p.time},
                  events);
    // Read never opens a capture, so Handle only shows and counts here.
    Handle(events);
  }
  // The final waits are closed at the last packet's time, not the current clock.
  pairing_.Finish(last, events);
  Handle(events);
  // An empty capture gives a span of 0 seconds.
  return Summary(last - first);
}

}  // namespace

// Skips options, plus the value after --port and --baud, then decides on the first other word:
// "--port COM3 monitor" is the monitor, "--json status monitor" is not.
bool IsMonitorCommand(const QStringList& args) {
  for (qsizetype i = 0; i < args.size(); ++i) {
    const QString& a = args[i];
    if (a == QLatin1String("--port") || a == QLatin1String("--baud")) {
      ++i;
      continue;
    }
    if (a.startsWith(QLatin1Char('-'))) continue;
    return a == kCommand;
  }
  return false;
}

bool ParseMonitorArguments(const QStringList& args, MonitorOptions& o, bool& help,
                           QString& message) {
  help = false;
  bool command = false;
  for (qsizetype i = 0; i < args.size(); ++i) {
    QString a = args[i];
    QString value;
    // A "--name=value" argument is split here; take() then uses the attached value, or else
    // consumes the next argument, and refuses an empty value either way.
    const bool hasValue = SplitOptionValue(a, value);
    const auto take = [&]() {
      if (!hasValue) {
        if (i + 1 >= args.size()) return false;
        value = args[++i];
      }
      return !value.isEmpty();
    };
    const auto port = [&](QString& into) {
      if (!take()) return message = a + QStringLiteral(" needs a port"), false;
      // A port must be COM<n> or a target the port map parses; anything else is refused while
      // parsing.
      if (zelnet_ports::ComNumber(value) == 0 && !zelnet_ports::ParseTarget(value)) {
        message = QStringLiteral("%1 %2 is neither COM<n> nor a port map target").arg(a, value);
        return false;
      }
      into = value;
      return true;
    };
    // --help returns at once, so any later arguments, even wrong ones, are not checked.
    if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
      help = true;
      return true;
    }
    // The command word is accepted only once; a second "monitor" falls to the unknown-option
    // branch.
    if (a == kCommand && !command) {
      command = true;
    } else if (a == QLatin1String("--json")) {
      o.json = true;
    } else if (a == QLatin1String("--host-line")) {
      if (!port(o.hostLine)) return false;
    } else if (a == QLatin1String("--unit-line")) {
      if (!port(o.unitLine)) return false;
    } else if (a == QLatin1String("--proxy")) {
      if (!take()) return message = QStringLiteral("--proxy needs a path for the link"), false;
      o.proxy = value;
    } else if (a == QLatin1String("--read")) {
      if (!take()) return message = QStringLiteral("--read needs a capture file"), false;
      o.read = value;
    } else if (a == QLatin1String("-w") || a == QLatin1String("--write")) {
      if (!take())
        return message = QStringLiteral("-w needs a file, or - for standard output"), false;
      o.write = value;
    } else if (a == QLatin1String("--baud")) {
      bool ok = false;
      // A missing value leaves ok false, so the same message covers it.
      const uint baud = take() ? value.toUInt(&ok) : 0;
      if (!ok || !KnownBaud(baud))
        return message = QStringLiteral(
                             "--baud must be a serial rate (9600, 19200, ... 115200), not \"%1\"")
                             .arg(value),
               false;
      o.baud = baud;
    } else if (a == QLatin1String("--seconds")) {
      bool ok = false;
      const double s = take() ? value.toDouble(&ok) : 0;
      if (!ok || !std::isfinite(s) || s <= 0 || s > kMaxSeconds)
        return message =
                   QStringLiteral("--seconds must be a positive number, not \"%1\"").arg(value),
               false;
      o.seconds = s;
    } else if (a == QLatin1String("--linktype")) {
      bool ok = false;
      const uint type = take() ? value.toUInt(&ok) : 0;
      if (!ok || type < kLinkTypeUser0 || type > kLinkTypeUser15)
        return message = QStringLiteral("--linktype must be 147 to 162, not \"%1\"").arg(value),
               false;
      o.linkType = static_cast<uint16_t>(type);
    } else {
      message = QStringLiteral("monitor does not take \"%1\" (see velkor-cli monitor --help)")
                    .arg(args[i]);
      return false;
    }
  }
  // A --read run refuses the live options checked here; the other options are accepted.
  if (!o.read.isEmpty()) {
    if (!o.hostLine.isEmpty() || !o.unitLine.isEmpty() || !o.proxy.isEmpty() ||
        !o.write.isEmpty() || o.seconds)
      return message = QStringLiteral("--read takes only --json"), false;
    return true;
  }
  if (o.unitLine.isEmpty())
    return message = QStringLiteral(
               "monitor needs --unit-line PORT with --host-line PORT or --proxy LINK"),
           false;
  // Exactly one of --host-line and --proxy must be given: both empty or both set is refused.
  if (o.hostLine.isEmpty() == o.proxy.isEmpty())
    return message = QStringLiteral("monitor takes either --host-line PORT or --proxy LINK"), false;
  if (o.write == QLatin1String("-") && o.json)
    return message = QStringLiteral(
               "-w - writes the capture on standard output: --json has no room there"),
           false;
  return true;
}

QString MonitorUsage() {
  return QStringLiteral(
      "Usage: velkor-cli monitor --host-line PORT --unit-line PORT [OPTIONS]\n"
      "       velkor-cli monitor --proxy LINK --unit-line PORT [OPTIONS]\n"
      "       velkor-cli monitor --read FILE.pcapng [--json]\n"
      "Shows what a host and a validator say to each other, decoded, every byte kept; never\n"
      "writes a byte to a tapped line.\n"
      "\n"
      "  --host-line PORT   the line that carries what the host sends (COM<n>, a device path,\n"
      "                     a network target)\n"
      "  --unit-line PORT   the line that carries what the validator answers\n"
      "  --proxy LINK       make a pseudo-terminal at LINK for a host program on this PC and\n"
      "                     forward it to --unit-line both ways, recording both directions\n"
      "  --baud RATE        the line's rate (default 9600)\n"
      "  -w FILE|-          write a pcapng capture (- for standard output, flushed per packet:\n"
      "                     velkor-cli monitor ... -w - | wireshark -k -i -)\n"
      "  --linktype N       the capture's link type, 147 (the default) to 162\n"
      "  --json             JSON Lines (records frame, anomaly, summary)\n"
      "  --seconds S        end after S seconds (otherwise at Ctrl-C)\n"
      "  --read FILE        decode a capture this monitor wrote\n");
}

// Usage errors go to stderr with the program's name; --help prints the usage on stdout and exits
// with kExitOk.
int MonitorMain(const QStringList& args) {
  MonitorOptions options;
  bool help = false;
  QString message;
  if (!ParseMonitorArguments(args, options, help, message)) {
    std::fprintf(stderr, "velkor-cli: %s\n", message.toLocal8Bit().constData());
    return kExitUsage;
  }
  if (help) {
    std::fputs(MonitorUsage().toLocal8Bit().constData(), stdout);
    return kExitOk;
  }
  return RunMonitor(options);
}

int RunMonitor(const MonitorOptions& options) {
  // With -w -, standard output carries the capture, so the output stream given to TCliOutput is
  // stderr instead.
  TCliOutput out(options.json, false, options.write == QLatin1String("-") ? stderr : stdout,
                 stderr);
  TMonitorRun run(options, out);
  return options.read.isEmpty() ? run.Live() : run.Read();
}

}  // namespace velkor::cli
