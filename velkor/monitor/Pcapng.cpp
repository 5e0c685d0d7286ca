/*
 * Writes and reads pcapng captures of the two line directions. Header produces a section header
 * followed by two interface blocks, host first (id 0) and unit second (id 1). Packet turns each
 * record into an enhanced packet block with nanosecond timestamps, direction flags, a CRC-error
 * flag and a comment marking noise or truncated bytes. ReadPcapng walks the blocks back into a
 * Capture, rebuilding each record's kind from its comment and its direction from its flags or its
 * interface's name. Block builds one block in host byte order, and Reader reads fields in either
 * byte order.
 */
#include "Pcapng.h"

#include <cstring>

namespace velkor::monitor {

namespace {

// These are pcapng block types and option codes. Option code 2 means the interface name in
// interface blocks but the packet flags in packet blocks, because option codes depend on the block
// type.
constexpr uint32_t kSectionHeader = 0x0A0D0D0A;
constexpr uint32_t kInterfaceDescription = 1;
constexpr uint32_t kEnhancedPacket = 6;
constexpr uint32_t kByteOrderMagic = 0x1A2B3C4D;
constexpr uint16_t kOptEnd = 0;
constexpr uint16_t kOptComment = 1;
constexpr uint16_t kOptIfName = 2;
constexpr uint16_t kOptIfDescription = 3;
constexpr uint16_t kOptIfTsResol = 9;
constexpr uint16_t kOptEpbFlags = 2;
constexpr uint8_t kNanoseconds = 9;
// A block holds at most this many bytes (the longest frame and its options fit many times).
constexpr uint32_t kLongestBlock = 1u << 20;

class Block {
 public:
  // Every block starts with its type and a zero length that Done patches later.
  explicit Block(uint32_t type) {
    U32(type);
    U32(0);
  }
  void U16(uint16_t v) { Bytes(&v, 2); }
  // Fields are written in host byte order; the byte-order magic in the section header lets a
  // reader tell which order that was.
  void U32(uint32_t v) { Bytes(&v, 4); }
  void Bytes(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    bytes_.insert(bytes_.end(), b, b + n);
  }
  // Rounds the size up to a multiple of 4; for example, 5 bytes become 8.
  void Pad() { bytes_.resize((bytes_.size() + 3) / 4 * 4, 0); }
  void Option(uint16_t code, const void* p, size_t n) {
    U16(code);
    U16(static_cast<uint16_t>(n));
    Bytes(p, n);
    Pad();
  }
  void Option(uint16_t code, std::string_view text) { Option(code, text.data(), text.size()); }
  std::vector<uint8_t> Done() {
    // The total counts the trailing copy of the length. A 24-byte body becomes a 28-byte block,
    // and that total is written both at the end and at offset 4.
    const uint32_t total = static_cast<uint32_t>(bytes_.size() + 4);
    U32(total);
    std::memcpy(bytes_.data() + 4, &total, 4);
    // The buffer is moved out, so each Block yields one finished block.
    return std::move(bytes_);
  }

 private:
  std::vector<uint8_t> bytes_;
};

void Append(std::vector<uint8_t>& to, const std::vector<uint8_t>& from) {
  to.insert(to.end(), from.begin(), from.end());
}

// The fields are link type, a reserved 16 bits and a snapshot length of 0, followed by the name,
// the description and a time resolution of 9, meaning nanoseconds.
std::vector<uint8_t> Interface(const CaptureInterface& i, uint16_t linkType) {
  Block b(kInterfaceDescription);
  b.U16(linkType);
  b.U16(0);
  b.U32(0);  // no snapshot length
  b.Option(kOptIfName, i.name);
  b.Option(kOptIfDescription, i.description);
  b.Option(kOptIfTsResol, &kNanoseconds, 1);
  // This one 32-bit zero is the end-of-options code together with its zero length.
  b.U32(kOptEnd);
  return b.Done();
}

// Reads fields of one byte order inside a span; every read is checked by its caller's bounds.
class Reader {
 public:
  Reader(std::span<const uint8_t> bytes, bool swap) : b_(bytes), swap_(swap) {}
  uint16_t U16(size_t at) const {
    uint16_t v;
    std::memcpy(&v, b_.data() + at, 2);
    return swap_ ? static_cast<uint16_t>(v >> 8 | v << 8) : v;
  }
  uint32_t U32(size_t at) const {
    uint32_t v;
    std::memcpy(&v, b_.data() + at, 4);
    return swap_ ? __builtin_bswap32(v) : v;
  }

 private:
  std::span<const uint8_t> b_;
  bool swap_;
};

// The options from `at` to the block's trailer: calls `take` for each.
template <class Take>
bool Options(std::span<const uint8_t> block, size_t at, const Reader& r, Take take) {
  // Returns false only when an option's value would run past the trailer; a leftover of fewer than
  // 4 bytes is ignored.
  const size_t end = block.size() - 4;
  while (at + 4 <= end) {
    const uint16_t code = r.U16(at);
    const uint16_t length = r.U16(at + 2);
    at += 4;
    if (code == kOptEnd) return true;
    if (at + length > end) return false;
    take(code, block.subspan(at, length));
    // Values are padded to 4 bytes, so a 5-byte value advances the position by 8.
    at += (length + 3u) / 4 * 4;
  }
  return true;
}

}  // namespace

std::vector<uint8_t> PcapngWriter::Header(const CaptureInterface& host,
                                          const CaptureInterface& unit, uint16_t linkType) {
  // The section header carries the magic, version 1.0 and a section length of all ones, written as
  // two 32-bit words.
  Block section(kSectionHeader);
  section.U32(kByteOrderMagic);
  section.U16(1);  // version 1.0
  section.U16(0);
  section.U32(0xFFFFFFFF);  // section length not given
  section.U32(0xFFFFFFFF);
  section.U32(kOptEnd);
  std::vector<uint8_t> bytes = section.Done();
  // The order fixes the interface ids, host 0 and unit 1, which Packet writes into every packet
  // block.
  Append(bytes, Interface(host, linkType));
  Append(bytes, Interface(unit, linkType));
  return bytes;
}

std::vector<uint8_t> PcapngWriter::Packet(const LineRecord& record) {
  Block b(kEnhancedPacket);
  b.U32(record.direction == Direction::Host ? 0 : 1);
  const uint64_t t = static_cast<uint64_t>(record.first);
  // The 64-bit nanosecond timestamp is written as its high word, then its low word.
  b.U32(static_cast<uint32_t>(t >> 32));
  b.U32(static_cast<uint32_t>(t));
  const uint32_t length = static_cast<uint32_t>(record.bytes.size());
  b.U32(length);
  // The captured and original lengths are equal, because no bytes are cut.
  b.U32(length);
  b.Bytes(record.bytes.data(), record.bytes.size());
  b.Pad();
  // Each direction gets its own flag, and the CRC error flag is set only for frames whose check
  // code failed.
  uint32_t flags = record.direction == Direction::Host ? kFlagOutbound : kFlagInbound;
  if (record.kind == LineRecord::Kind::Frame && !record.crcOk) flags |= kFlagCrcError;
  b.Option(kOptEpbFlags, &flags, 4);
  if (record.kind == LineRecord::Kind::Noise) b.Option(kOptComment, kNoiseComment);
  if (record.kind == LineRecord::Kind::Truncated) b.Option(kOptComment, kTruncatedComment);
  b.U32(kOptEnd);
  return b.Done();
}

bool ReadPcapng(std::span<const uint8_t> file, Capture& capture, std::string& error) {
  // The capture is reset first. On failure it keeps whatever was read before the error.
  capture = {};
  bool swap = false;
  std::vector<uint8_t> resolutions;  // per interface: 9 (ns) or 6 (µs)
  size_t at = 0;
  bool section = false;
  while (at < file.size()) {
    // Twelve bytes is the smallest block: type, length and trailer.
    if (file.size() - at < 12) return error = "the file ends inside a block", false;
    uint32_t type;
    std::memcpy(&type, file.data() + at, 4);
    // The type is compared without swapping because the section header's type has the same bytes
    // in either order.
    if (type == kSectionHeader) {
      uint32_t magic;
      std::memcpy(&magic, file.data() + at + 8, 4);
      if (magic != kByteOrderMagic && magic != __builtin_bswap32(kByteOrderMagic))
        return error = "not a pcapng file (bad byte-order magic)", false;
      // Byte order is decided per section. A new section clears the interfaces and resolutions but
      // keeps the packets already read.
      swap = magic != kByteOrderMagic;
      section = true;
      resolutions.clear();
      capture.interfaces.clear();
    } else if (!section) {
      return error = "not a pcapng file", false;
    }
    const Reader r(file.subspan(at), swap);
    const uint32_t length = r.U32(4);
    // The length must be at least 12, a multiple of 4, at most 1 MiB and inside the file, and the
    // trailer must repeat it.
    if (length < 12 || length % 4 != 0 || length > kLongestBlock || length > file.size() - at)
      return error = "a block of a bad length at byte " + std::to_string(at), false;
    if (r.U32(length - 4) != length)
      return error = "a block's trailer does not match at byte " + std::to_string(at), false;
    const std::span<const uint8_t> block = file.subspan(at, length);
    const uint32_t kind = r.U32(0);
    // Interface blocks shorter than 20 bytes and blocks of other types are skipped. A missing
    // resolution option means microseconds.
    if (kind == kInterfaceDescription && length >= 20) {
      CaptureInterface i;
      uint8_t resolution = 6;
      // Each interface block overwrites linkType, so the last one read wins.
      capture.linkType = r.U16(8);
      Options(block, 16, r, [&](uint16_t code, std::span<const uint8_t> v) {
        const std::string text(v.begin(), v.end());
        if (code == kOptIfName) i.name = text;
        if (code == kOptIfDescription) i.description = text;
        if (code == kOptIfTsResol && !v.empty()) resolution = v[0];
      });
      capture.interfaces.push_back(i);
      resolutions.push_back(resolution);
    } else if (kind == kEnhancedPacket && length >= 32) {
      const uint32_t id = r.U32(8);
      if (id >= capture.interfaces.size())
        return error = "a packet of an unknown interface at byte " + std::to_string(at), false;
      // The layout is interface id at 8, timestamp at 12 and 16, captured length at 20 and data at
      // 28. The minimum of 32 is the 28-byte head plus the trailer.
      const uint32_t captured = r.U32(20);
      if (captured > length - 32) return error = "a packet longer than its block", false;
      CapturedPacket p;
      const uint64_t stamp = uint64_t{r.U32(12)} << 32 | r.U32(16);
      // Resolutions other than 10^-9 and 10^-6 are not written by this program.
      p.time = static_cast<Nanos>(resolutions[id] == 9 ? stamp : stamp * 1000);
      // The interface name gives the first guess at direction, and the flags override it. The
      // outbound flag is checked last, so it wins when both flags are set.
      p.direction = capture.interfaces[id].name == "unit" ? Direction::Unit : Direction::Host;
      p.bytes.assign(block.begin() + 28, block.begin() + 28 + captured);
      Options(block, 28 + (captured + 3u) / 4 * 4, r,
              [&](uint16_t code, std::span<const uint8_t> v) {
                if (code == kOptEpbFlags && v.size() == 4) {
                  const Reader f(v, swap);
                  p.flags = f.U32(0);
                }
                if (code == kOptComment) p.comment.assign(v.begin(), v.end());
              });
      if (p.flags & kFlagInbound) p.direction = Direction::Unit;
      if (p.flags & kFlagOutbound) p.direction = Direction::Host;
      // The kind comes from the comment text alone. A frame's check-code state stays only in
      // p.flags.
      p.kind = p.comment == kNoiseComment       ? LineRecord::Kind::Noise
               : p.comment == kTruncatedComment ? LineRecord::Kind::Truncated
                                                : LineRecord::Kind::Frame;
      capture.packets.push_back(std::move(p));
    }
    at += length;
  }
  // An empty file ends here, since no section was ever seen.
  if (!section) return error = "not a pcapng file (empty)", false;
  return true;
}

}  // namespace velkor::monitor
