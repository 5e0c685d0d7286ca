// The frames of one direction of a tapped line, cut from the bytes as they were read: by the sync
// byte, the length and the check code, never by a pause. Every byte read ends up in exactly one
// record, in order, so the records of a direction put together are the bytes of its line.
//
// A candidate frame starts at a sync byte (0x02) whose length is one a frame of this direction can
// have. It is held until all its bytes are there. With a good check code it is a frame. With a bad
// one, the search resumes one byte past its sync: when a good frame starts inside it, the bytes
// before that frame are a truncated frame; when none does, the candidate is a frame with a bad
// check code. Bytes that start no candidate are noise. Plain C++: no Qt, no clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace velkor::monitor {

// Nanoseconds of the capture's clock (real time in a capture, any origin in a test).
using Nanos = int64_t;

// The host line carries requests (host to unit), the unit line answers (unit to host).
enum class Direction : uint8_t { Host = 0, Unit = 1 };

// The longest frame a candidate may announce (the extended length's limit).
inline constexpr size_t kLongestFrame = 0xFFFF;

struct LineRecord {
  enum class Kind : uint8_t {
    Frame,      // a frame: its check code good or bad
    Noise,      // bytes that start no frame
    Truncated,  // a frame's beginning cut short by the next frame, or by the end of the capture
  };
  Kind kind = Kind::Noise;
  Direction direction = Direction::Host;
  bool crcOk = false;  // frames only
  std::vector<uint8_t> bytes;
  Nanos first = 0;  // when the read that brought its first byte returned
  Nanos last = 0;   // when the read that brought its last byte returned
};

// The total length a frame of this direction announces from its first bytes (0 while the bytes
// that carry it are not there), and whether a frame can have it.
size_t AnnouncedLength(Direction direction, std::span<const uint8_t> bytes);
bool PlausibleLength(Direction direction, std::span<const uint8_t> bytes, size_t length);

class LineFramer {
 public:
  explicit LineFramer(Direction direction) : direction_(direction) {}

  // One read of the line and when it returned; the records it completes are appended to `out`.
  void Push(std::span<const uint8_t> bytes, Nanos time, std::vector<LineRecord>& out);
  // The end of the capture: what is held becomes records (a candidate still short of its length
  // is a truncated frame).
  void Finish(std::vector<LineRecord>& out);
  // Bytes read but not yet in a record.
  size_t Held() const { return bytes_.size() - head_; }

 private:
  enum class Look { Good, Bad, Short, Impossible };
  // The candidate at `at`: its length in `length` when known.
  Look Candidate(size_t at, size_t& length) const;
  void Cut(std::vector<LineRecord>& out);
  // Moves `count` held bytes into a record (noise joins the noise before it).
  void Emit(LineRecord::Kind kind, size_t count, bool crcOk, std::vector<LineRecord>& out);
  void FlushNoise(std::vector<LineRecord>& out);

  Direction direction_;
  std::vector<uint8_t> bytes_;  // from head_ on: read, not yet in a record
  std::vector<Nanos> times_;    // the read time of each byte
  size_t head_ = 0;
  LineRecord noise_;  // noise not yet handed out (it joins the noise that follows it)
  bool hasNoise_ = false;
  bool finishing_ = false;
};

}  // namespace velkor::monitor
