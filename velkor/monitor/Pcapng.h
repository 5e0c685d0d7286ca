// Capture files in pcapng, as Wireshark and tshark read them: a section header, one interface per
// line (named "host" and "unit", the port and baud rate in its description, time stamps in
// nanoseconds), and one enhanced packet per record of the line holding exactly its bytes, with the
// direction in its flags (host to unit outbound, unit to host inbound), a bad check code as the
// flags' CRC error, and a comment on bytes that form no frame. Plain C++.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "LineFramer.h"

namespace velkor::monitor {

// LINKTYPE_USER0 to LINKTYPE_USER15: link types for a private protocol.
inline constexpr uint16_t kLinkTypeUser0 = 147;
inline constexpr uint16_t kLinkTypeUser15 = 162;

// The comments of the packets that are no frame.
inline constexpr std::string_view kNoiseComment = "noise: bytes that form no frame";
inline constexpr std::string_view kTruncatedComment = "truncated: a frame cut short";

// The flags' bits.
inline constexpr uint32_t kFlagInbound = 1;
inline constexpr uint32_t kFlagOutbound = 2;
inline constexpr uint32_t kFlagCrcError = 1u << 24;

struct CaptureInterface {
  std::string name;         // "host", "unit"
  std::string description;  // "COM5 (/dev/ttyUSB0) 9600 baud"
};

// The blocks of a capture as bytes: the caller writes them where it likes.
class PcapngWriter {
 public:
  // The section header and the two interfaces (host first).
  static std::vector<uint8_t> Header(const CaptureInterface& host, const CaptureInterface& unit,
                                     uint16_t linkType);
  // The packet of one record, stamped with the time of its first byte (ns since the epoch).
  static std::vector<uint8_t> Packet(const LineRecord& record);
};

// One packet read back.
struct CapturedPacket {
  Direction direction = Direction::Host;
  LineRecord::Kind kind = LineRecord::Kind::Frame;
  Nanos time = 0;
  uint32_t flags = 0;
  std::vector<uint8_t> bytes;
  std::string comment;
};

struct Capture {
  uint16_t linkType = 0;
  std::vector<CaptureInterface> interfaces;
  std::vector<CapturedPacket> packets;
};

// Reads a capture this writer made (either byte order, blocks it does not write skipped). False
// with the reason in `error` for anything else; nothing is read beyond the bytes given.
bool ReadPcapng(std::span<const uint8_t> file, Capture& capture, std::string& error);

}  // namespace velkor::monitor
