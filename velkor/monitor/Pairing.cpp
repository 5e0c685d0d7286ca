/*
 * Puts the host's requests and the unit's answers into one numbered stream of packets and
 * anomalies. Take is the entry point for every record. A unit frame that arrives while no request
 * waits is held in held_, together with everything after it, until a host request arrives or
 * Advance lets the reorder window lapse. Requests that expect an answer queue in requests_, oldest
 * first. Each answer pops the front request, and requests still unanswered when their wait plus
 * the margin runs out are turned into NoAnswer anomalies. Emit is the single place where packet
 * numbers are given out and anomalies are attached.
 */
#include "Pairing.h"

#include "DownloadFrames.h"
#include "FirmwareDownload.h"
#include "Frame.h"

namespace velkor::monitor {

namespace {

constexpr Nanos kTick = 10'000'000;  // the answer time-outs count ticks of 10 ms

// A request must be a host frame of more than three bytes, so that byte 3, the command code,
// exists. Its check code is not looked at, so a damaged request is still paired.
bool IsRequest(const LineRecord& r) {
  return r.direction == Direction::Host && r.kind == LineRecord::Kind::Frame && r.bytes.size() > 3;
}

// A byte 2 of 0 takes the block wait. A frame no longer than the shortest frame takes the plain
// command wait. Otherwise byte 4 picks the sub-command's wait, and unknown values fall back to the
// block wait.
int DownloadTicks(std::span<const uint8_t> request) {
  if (request[2] == 0) return kDownloadBlockTicks;
  if (request.size() <= kShortestFrame) return kDownloadCommandTicks;
  switch (request[4]) {
    case DownloadStart:
      return kDownloadStartTicks;
    case DownloadQueryBlockSize:
      return kDownloadQueryTicks;
    case DownloadFinish:
      return kDownloadFinishTicks;
    default:
      return kDownloadBlockTicks;
  }
}

}  // namespace

Nanos AnswerWait(std::span<const uint8_t> request) {
  // Frames too short to hold a code, and ACKs, get 0, so Place emits them but never queues them as
  // waiting.
  if (request.size() <= 3 || request[3] == kCmdAck) return 0;
  const uint8_t code = request[3];
  if (code == kCmdDownload) return DownloadTicks(request) * kTick;
  const int ticks = AnswerTicks(code);
  // For example, a code with no table entry waits kUnlistedTicks, which is 30 × 10 ms = 300 ms,
  // while a listed 5-tick command waits 50 ms.
  return (ticks > 0 ? ticks : kUnlistedTicks) * kTick;
}

// The packet goes out before its notes, so an anomaly always follows the packet whose number it
// carries. A unit frame with a bad check code and no request yields two notes: BadCrc, then
// Unrequested.
uint64_t Pairing::Emit(Packet packet, std::vector<MonitorEvent>& out) {
  packet.number = next_++;
  const LineRecord& r = packet.record;
  std::optional<AnomalyKind> anomaly;
  if (r.kind == LineRecord::Kind::Noise) anomaly = AnomalyKind::Noise;
  if (r.kind == LineRecord::Kind::Truncated) anomaly = AnomalyKind::Truncated;
  if (r.kind == LineRecord::Kind::Frame && !r.crcOk) anomaly = AnomalyKind::BadCrc;
  const uint64_t number = packet.number;
  // The note is built even when there is no anomaly. Its placeholder kind is only used when
  // anomaly is set, and the Unrequested copy overwrites it.
  const Anomaly note{anomaly.value_or(AnomalyKind::Noise), r.direction, number, r.first, {}, 0};
  // Only Place sets request, and only after popping a waiting request. Packet numbers start at 1,
  // so 0 means no request.
  const bool unrequested =
      r.direction == Direction::Unit && r.kind == LineRecord::Kind::Frame && packet.request == 0;
  out.emplace_back(std::move(packet));
  if (anomaly) out.emplace_back(note);
  if (unrequested) {
    Anomaly a = note;
    a.kind = AnomalyKind::Unrequested;
    out.emplace_back(a);
  }
  return number;
}

void Pairing::Expire(const Outstanding& r, std::vector<MonitorEvent>& out) {
  // A request whose own check code was bad may have gone unanswered for that reason, so its lapse
  // is dropped silently. The caller still removes it.
  if (r.damaged) return;
  out.emplace_back(
      Anomaly{AnomalyKind::NoAnswer, Direction::Host, r.packet, r.last + r.wait, r.code, r.wait});
}

// The whole deque is scanned, not just its front, because waits differ: a later request with a
// short wait can lapse before an earlier one with a long wait.
void Pairing::ExpireBefore(Nanos now, Nanos margin, std::vector<MonitorEvent>& out) {
  for (auto it = requests_.begin(); it != requests_.end();) {
    // For example, a request ending at 1000 ms with a 300 ms wait and a margin of 50 ms + 1 ns
    // expires once now reaches 1350 ms + 1 ns.
    if (it->last + it->wait + margin <= now) {
      Expire(*it, out);
      it = requests_.erase(it);
    } else {
      ++it;
    }
  }
}

void Pairing::Place(LineRecord record, std::vector<MonitorEvent>& out) {
  Packet packet;
  if (record.direction == Direction::Host) {
    if (IsRequest(record)) {
      // A request sent once the host's wait for an earlier one was over: that one had none.
      ExpireBefore(record.first, 0, out);
      packet.code = record.bytes[3];
      const Nanos wait = AnswerWait(record.bytes);
      const Nanos last = record.last;
      const bool damaged = !record.crcOk;
      const uint8_t code = record.bytes[3];
      packet.record = std::move(record);
      const uint64_t number = Emit(std::move(packet), out);
      if (wait > 0) requests_.push_back(Outstanding{number, code, last, wait, damaged});
      return;
    }
    packet.record = std::move(record);
    Emit(std::move(packet), out);
    return;
  }
  if (record.kind == LineRecord::Kind::Frame) {
    // With nothing waiting, the frame is held rather than called unrequested, since its request
    // may still be read late on the other line.
    if (requests_.empty()) {
      held_.push_back(std::move(record));
      return;
    }
    // The answer goes to the oldest waiting request, even if newer requests have been sent since.
    const Outstanding& request = requests_.front();
    packet.code = request.code;
    packet.request = request.packet;
    // The latency is negative when the answer's first byte was stamped before the request's last
    // byte, and that case is marked reordered.
    packet.latency = record.first - request.last;
    packet.reordered = record.first < request.last;
    requests_.pop_front();
  }
  // Unit noise and truncated records are emitted at once and left unpaired.
  packet.record = std::move(record);
  Emit(std::move(packet), out);
}

// Once something is held, every record that is not a request queues behind it, so output order is
// kept until a request or Advance releases the queue.
void Pairing::Take(LineRecord record, std::vector<MonitorEvent>& out) {
  if (held_.empty()) return Place(std::move(record), out);
  if (!IsRequest(record)) {
    held_.push_back(std::move(record));
    return;
  }
  // The request of the answer held: what the host line brought before it, the request, then the
  // unit's records from the answer on.
  std::deque<LineRecord> held;
  held.swap(held_);
  // Held host records go out first, then the request, then the held unit records in their old
  // order.
  for (LineRecord& h : held) {
    if (h.direction == Direction::Host) Place(std::move(h), out);
  }
  Place(std::move(record), out);
  for (LineRecord& h : held) {
    // These go back through Take rather than Place: the first one now finds the request, while a
    // later answer with no request left starts a new hold.
    if (h.direction == Direction::Unit) Take(std::move(h), out);
  }
}

// Callers call this only with held_ non-empty. Its front is always the unit frame that started the
// hold, so it goes out unrequested, with no request.
void Pairing::Release(std::vector<MonitorEvent>& out) {
  std::deque<LineRecord> held;
  held.swap(held_);
  // The first is an answer no request came for; the rest are placed again.
  Packet packet;
  packet.record = std::move(held.front());
  held.pop_front();
  Emit(std::move(packet), out);
  for (LineRecord& h : held) Take(std::move(h), out);
}

void Pairing::Advance(Nanos now, std::vector<MonitorEvent>& out) {
  // Requests lapse only after window + 1 beyond their wait, so an answer read late on the other
  // line still gets the grace the window gives it. The held front goes out once now passes its
  // last byte plus the window.
  ExpireBefore(now, window_ + 1, out);
  while (!held_.empty() && now > held_.front().last + window_) Release(out);
}

void Pairing::Finish(Nanos now, std::vector<MonitorEvent>& out) {
  Advance(now, out);
  while (!held_.empty()) Release(out);
}

// This uses the same thresholds as Advance, giving the earliest instant at which a request lapses
// or the held front is released. It returns nullopt when nothing waits.
std::optional<Nanos> Pairing::NextDeadline() const {
  std::optional<Nanos> next;
  for (const Outstanding& r : requests_) {
    const Nanos due = r.last + r.wait + window_ + 1;
    if (!next || due < *next) next = due;
  }
  if (!held_.empty()) {
    const Nanos held = held_.front().last + window_ + 1;
    if (!next || held < *next) next = held;
  }
  return next;
}

}  // namespace velkor::monitor
