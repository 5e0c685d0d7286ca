// The two directions of a tapped line put together: records in the order they happened, each
// answer with the request it answers and its latency, and the line's anomalies as records of their
// own. An answer read before its request (the two adapters pass bytes on with their own delays)
// is held for a short while and put back behind its request, marked. An answer read after the
// host's next request (a reader woken late) still answers the oldest request waiting: requests
// wait in order until answered or until Velkor's time for their answer is over. Plain C++, clock
// given in.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <variant>
#include <vector>

#include "LineFramer.h"

namespace velkor::monitor {

// How long an answer no request is out for waits for one read late on the other line.
inline constexpr Nanos kReorderWindow = 50'000'000;
// A request outside the command table waits as long as the shortest wait of the table (ticks).
inline constexpr int kUnlistedTicks = 30;

// A record of the line, numbered in output order from 1 (its packet number in a capture file).
struct Packet {
  uint64_t number = 0;
  LineRecord record;
  // Requests: the command code (byte 3). Answers: the code of the request they answer.
  std::optional<uint8_t> code;
  // Answers: the request's packet, and the time from its last byte to the answer's first.
  uint64_t request = 0;
  Nanos latency = 0;
  bool reordered = false;  // read before its request ended
};

enum class AnomalyKind : uint8_t {
  NoAnswer,     // a request without an answer within the time Velkor waits for one
  Unrequested,  // an answer no request was out for
  BadCrc,       // a frame whose check code is wrong
  Truncated,    // a frame's beginning without its end
  Noise,        // bytes that form no frame
};

struct Anomaly {
  AnomalyKind kind = AnomalyKind::Noise;
  Direction direction = Direction::Host;
  uint64_t packet = 0;  // the packet it is about
  Nanos time = 0;
  std::optional<uint8_t> code;  // NoAnswer: the request's code
  Nanos waited = 0;             // NoAnswer: the time Velkor waits for that answer
};

using MonitorEvent = std::variant<Packet, Anomaly>;

// The time Velkor waits for the answer to a request frame (its code, and for the download's
// sub-commands and blocks their own waits), in ns; 0 for a frame that gets no answer (ACK).
Nanos AnswerWait(std::span<const uint8_t> request);

class Pairing {
 public:
  explicit Pairing(Nanos reorderWindow = kReorderWindow) : window_(reorderWindow) {}

  // One record of either line, as the framers give them.
  void Take(LineRecord record, std::vector<MonitorEvent>& out);
  // The clock has reached `now`: a request whose answer time is over, and an answer held longer
  // than the window, go out.
  void Advance(Nanos now, std::vector<MonitorEvent>& out);
  // The end: whatever is held goes out.
  void Finish(Nanos now, std::vector<MonitorEvent>& out);
  // When Advance next has something to do.
  std::optional<Nanos> NextDeadline() const;

 private:
  struct Outstanding {
    uint64_t packet = 0;
    uint8_t code = 0;
    Nanos last = 0;
    Nanos wait = 0;
    bool damaged = false;  // its check code was bad: no answer is no anomaly
  };
  void Place(LineRecord record, std::vector<MonitorEvent>& out);
  void Release(std::vector<MonitorEvent>& out);
  uint64_t Emit(Packet packet, std::vector<MonitorEvent>& out);
  void Expire(const Outstanding& request, std::vector<MonitorEvent>& out);
  // Every request whose answer time (and `margin`) is over at `now`.
  void ExpireBefore(Nanos now, Nanos margin, std::vector<MonitorEvent>& out);

  Nanos window_;
  std::deque<Outstanding> requests_;  // in the order sent
  std::deque<LineRecord> held_;       // from an answer no request was out for, in the order taken
  uint64_t next_ = 1;
};

}  // namespace velkor::monitor
