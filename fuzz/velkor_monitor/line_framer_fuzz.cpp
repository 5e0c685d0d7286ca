// Feeds an arbitrary byte stream to the line framer of either direction in reads of arbitrary
// sizes, then ends the capture: every byte must come out in exactly one record, in order, and
// every frame must be one the framer's rule accepts.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "LineFramer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velkor::monitor;
  if (size < 2) return 0;
  const Direction direction = data[0] & 1 ? Direction::Unit : Direction::Host;
  const size_t readSize = data[1] % 64 + 1;
  data += 2;
  size -= 2;
  LineFramer framer(direction);
  std::vector<LineRecord> records;
  for (size_t at = 0; at < size; at += readSize) {
    const size_t n = at + readSize <= size ? readSize : size - at;
    framer.Push({data + at, n}, static_cast<Nanos>(at), records);
  }
  framer.Finish(records);
  std::vector<uint8_t> together;
  for (const LineRecord& r : records) {
    if (r.bytes.empty() || r.direction != direction) __builtin_trap();
    if (r.kind == LineRecord::Kind::Frame &&
        (r.bytes[0] != 0x02 || AnnouncedLength(direction, r.bytes) != r.bytes.size()))
      __builtin_trap();
    together.insert(together.end(), r.bytes.begin(), r.bytes.end());
  }
  if (together != std::vector<uint8_t>(data, data + size)) __builtin_trap();
  if (framer.Held() != 0) __builtin_trap();
  return 0;
}
