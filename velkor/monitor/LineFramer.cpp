#include "LineFramer.h"

#include <algorithm>

#include "AnswerAssembler.h"
#include "Crc.h"
#include "Frame.h"

namespace velkor::monitor {

namespace {

// A request's length is known from its third byte, or its seventh in the extended form (which
// only the download's block frame uses); an answer's from its fifth (the link's rule).
constexpr size_t kRequestExtendedAt = 7;
constexpr size_t kAnswerLengthKnownAt = 5;
constexpr size_t kShortestExtendedRequest = kShortestFrame + 3;
// Records are taken off the front of the held bytes; they are moved down once this many lie
// before them.
constexpr size_t kCompactAt = 1 << 16;

}  // namespace

size_t AnnouncedLength(Direction direction, std::span<const uint8_t> bytes) {
  if (direction == Direction::Host) return RequestFrameLength(bytes);
  return bytes.size() < kAnswerLengthKnownAt ? 0 : AnswerFrameLength(bytes);
}

bool PlausibleLength(Direction direction, std::span<const uint8_t> bytes, size_t length) {
  if (direction == Direction::Unit) {
    // The link's rule for answers (any capacity up to the longest frame), read from the bytes
    // that announce `length`.
    return bytes.size() >= kAnswerLengthKnownAt &&
           ZelnetFraming().AnswerStep(bytes, kLongestFrame) != LineFraming::Step::Malformed;
  }
  if (bytes.size() < 3) return false;
  if (bytes[2] != 0) return length >= kShortestFrame;
  return bytes.size() > 3 && bytes[3] == kCmdDownload && length >= kShortestExtendedRequest;
}

LineFramer::Look LineFramer::Candidate(size_t at, size_t& length) const {
  const std::span<const uint8_t> held(bytes_.data() + at, bytes_.size() - at);
  // A request whose short length is already too small, or whose extended form is not the
  // download's, is no frame whatever follows.
  if (direction_ == Direction::Host && held.size() >= 3 && held[2] != 0 && held[2] < kShortestFrame)
    return Look::Impossible;
  if (direction_ == Direction::Host && held.size() >= 4 && held[2] == 0 && held[3] != kCmdDownload)
    return Look::Impossible;
  length = AnnouncedLength(direction_, held);
  if (length == 0 &&
      held.size() < (direction_ == Direction::Host ? kRequestExtendedAt : kAnswerLengthKnownAt))
    return Look::Short;
  if (!PlausibleLength(direction_, held, length)) return Look::Impossible;
  if (held.size() < length) return Look::Short;
  const uint16_t crc = CalcCrc(held.data(), length);
  const bool good = held[length - 2] == (crc & 0xFF) && held[length - 1] == (crc >> 8);
  return good ? Look::Good : Look::Bad;
}

void LineFramer::Push(std::span<const uint8_t> bytes, Nanos time, std::vector<LineRecord>& out) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  times_.insert(times_.end(), bytes.size(), time);
  Cut(out);
  FlushNoise(out);
}

void LineFramer::Finish(std::vector<LineRecord>& out) {
  finishing_ = true;
  Cut(out);
  FlushNoise(out);
  finishing_ = false;
}

void LineFramer::Cut(std::vector<LineRecord>& out) {
  while (Held() > 0) {
    const auto begin = bytes_.begin() + static_cast<std::ptrdiff_t>(head_);
    const size_t sync = static_cast<size_t>(std::find(begin, bytes_.end(), kFrameSync) - begin);
    if (sync > 0) {
      Emit(LineRecord::Kind::Noise, sync, false, out);
      continue;
    }
    size_t length = 0;
    const Look look = Candidate(head_, length);
    if (look == Look::Impossible) {
      Emit(LineRecord::Kind::Noise, 1, false, out);
      continue;
    }
    if (look == Look::Good) {
      Emit(LineRecord::Kind::Frame, length, true, out);
      continue;
    }
    if (look == Look::Short && !finishing_) return;
    // A bad check code, or a candidate the capture ended in: the first good frame that starts
    // inside it ends it.
    const size_t end = look == Look::Bad ? head_ + length : bytes_.size();
    bool wait = false;
    size_t inner = 0;
    for (size_t q = head_ + 1; q < end && inner == 0 && !wait; ++q) {
      if (bytes_[q] != kFrameSync) continue;
      size_t innerLength = 0;
      const Look innerLook = Candidate(q, innerLength);
      if (innerLook == Look::Good) inner = q;
      if (innerLook == Look::Short && !finishing_) wait = true;
    }
    if (inner != 0) {
      Emit(LineRecord::Kind::Truncated, inner - head_, false, out);
    } else if (wait) {
      return;
    } else if (look == Look::Bad) {
      Emit(LineRecord::Kind::Frame, length, false, out);
    } else {
      Emit(LineRecord::Kind::Truncated, Held(), false, out);
    }
  }
}

void LineFramer::Emit(LineRecord::Kind kind, size_t count, bool crcOk,
                      std::vector<LineRecord>& out) {
  const auto from = bytes_.begin() + static_cast<std::ptrdiff_t>(head_);
  const Nanos first = times_[head_];
  const Nanos last = times_[head_ + count - 1];
  if (kind == LineRecord::Kind::Noise) {
    if (!hasNoise_) {
      noise_ = LineRecord{LineRecord::Kind::Noise, direction_, false, {}, first, last};
      hasNoise_ = true;
    }
    noise_.bytes.insert(noise_.bytes.end(), from, from + static_cast<std::ptrdiff_t>(count));
    noise_.last = last;
  } else {
    FlushNoise(out);
    out.push_back(LineRecord{kind, direction_, crcOk,
                             std::vector<uint8_t>(from, from + static_cast<std::ptrdiff_t>(count)),
                             first, last});
  }
  head_ += count;
  if (head_ == bytes_.size()) {
    bytes_.clear();
    times_.clear();
    head_ = 0;
  } else if (head_ >= kCompactAt) {
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(head_));
    times_.erase(times_.begin(), times_.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = 0;
  }
}

void LineFramer::FlushNoise(std::vector<LineRecord>& out) {
  if (!hasNoise_) return;
  out.push_back(std::move(noise_));
  noise_ = {};
  hasNoise_ = false;
}

}  // namespace velkor::monitor
