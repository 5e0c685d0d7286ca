/*
 * Implements the ZELNET frame rules. One length reader serves both answers and requests, a framing
 * object tells the serial layer when an answer is complete, and a closed command table gives each
 * code its request length, console name and answer time-out. SealRequest writes the header and
 * check code around data the caller placed, and BuildFrame picks the length through CommandLength
 * and hands over to it. The trace helpers render bytes as hex for the log.
 */
#include "Frame.h"

#include <algorithm>

#include "Crc.h"
#include "HexText.h"

namespace velkor {

namespace {

// In the short form, byte 2 is the length, so 0x06 gives 6. In the extended form, byte 2 is 0 and
// the length follows at extendedAt, high byte first, so 0x01, 0x04 gives 260. The result is 0
// while the needed bytes are missing.
size_t FrameLength(std::span<const uint8_t> frame, size_t extendedAt) {
  if (frame.size() < 3) return 0;
  if (frame[2] != 0) return frame[2];
  if (frame.size() < extendedAt + 2) return 0;
  return size_t{frame[extendedAt]} * 256 + frame[extendedAt + 1];
}

// The answer's length is known from its fifth byte on.
constexpr size_t kLengthKnownAt = 5;

class Framing final : public LineFraming {
 public:
  Step AnswerStep(std::span<const uint8_t> received, size_t capacity) const override {
    // With five bytes received, byte 2 and an answer's length bytes 3-4 are all present. Before
    // that, a buffer that is already full can never complete.
    if (received.size() < kLengthKnownAt) {
      return received.size() >= capacity ? Step::Malformed : Step::More;
    }
    const size_t expected = AnswerFrameLength(received);
    const size_t shortest = received[2] == 0 ? 6 : 5;
    // A declared length that is too short or that exceeds the buffer can never be reached, so
    // reading stops as malformed instead of waiting.
    if (expected < shortest || expected > capacity) return Step::Malformed;
    return received.size() >= expected ? Step::Complete : Step::More;
  }
  size_t RequestLength(std::span<const uint8_t> request) const override {
    return RequestFrameLength(request);
  }
};

}  // namespace

size_t AnswerFrameLength(std::span<const uint8_t> answer) {
  return FrameLength(answer, 3);
}

size_t RequestFrameLength(std::span<const uint8_t> request) {
  return FrameLength(request, 5);
}

const LineFraming& ZelnetFraming() {
  // A function-local static gives one shared, stateless instance, built on first use.
  static const Framing framing;
  return framing;
}

// Lengths include four header bytes and two check-code bytes: a plain command is 6; Set Security
// adds 3 data bytes for 9, Enable Bill Types 6 for 12, and Setup Barcode 2 for 8.
size_t CommandLength(uint8_t code) {
  switch (code) {
    case kCmdAck:
    case kCmdReset:
    case kCmdGetStatus:
    case kCmdPoll:
    case kCmdStack:
    case kCmdReturn:
    case kCmdIdentification:
    case kCmdHold:
    case kCmdExtractBarcode:
    case kCmdGetBillTable:
    case kCmdDownload:
    case kCmdCrc32:
    case kCmdRequestStatistics:
      return 6;
    case kCmdSetSecurity:  // 3 bytes of security bits
      return 9;
    case kCmdEnableBillTypes:  // 3 enable bytes, 3 escrow bytes
      return 12;
    case kCmdSetupBarcode:  // 0x01, number of digits
      return 8;
    default:
      return 0;
  }
}

namespace {

struct CommandRow {
  uint8_t code;
  const char* name;
  int ticks;
};

// Ticks are 10 ms each: Poll's 30 is 300 ms and Request Statistics' 10000 is 100 s. ACK's 0 means
// no answer is read.
constexpr CommandRow kCommands[] = {
    {kCmdAck, "ACK", 0},
    {kCmdReset, "Reset", 50},
    {kCmdGetStatus, "Get Status", 50},
    {kCmdSetSecurity, "Set Security", 30},
    {kCmdPoll, "Poll", 30},
    {kCmdEnableBillTypes, "Enable Bill Types", 30},
    {kCmdStack, "Stack", 30},
    {kCmdReturn, "Return", 30},
    {kCmdIdentification, "Identification", 60},
    {kCmdHold, "Hold", 30},
    {kCmdSetupBarcode, "Setup Barcode", 30},
    {kCmdExtractBarcode, "Extract Barcode Data", 60},
    {kCmdGetBillTable, "Get Bill Table", 200},
    {kCmdDownload, "Download", 50},
    {kCmdCrc32, "CRC32", 60},
    {kCmdRequestStatistics, "Request Statistics", 10000},
};

const CommandRow* FindCommand(uint8_t code) {
  for (const CommandRow& row : kCommands) {
    if (row.code == code) return &row;
  }
  return nullptr;
}

}  // namespace

std::string_view CommandName(uint8_t code) {
  const CommandRow* row = FindCommand(code);
  return row ? row->name : std::string_view();
}

int AnswerTicks(uint8_t code) {
  const CommandRow* row = FindCommand(code);
  return row ? row->ticks : 0;
}

size_t SealRequest(std::span<uint8_t> frame, uint8_t code, size_t length, bool extended) {
  // An extended request carries its length in bytes 5-6, so it needs at least 9 bytes.
  const size_t shortest = extended ? kShortestFrame + 3 : kShortestFrame;
  // The length must fit byte 2 (at most 255) or the two length bytes (at most 65535), and the
  // buffer must hold it; otherwise nothing is written.
  if (length < shortest || length > (extended ? 0xFFFFu : 0xFFu) || frame.size() < length) {
    return 0;
  }
  frame[0] = kFrameSync;
  frame[1] = kValidatorAddress;
  frame[2] = extended ? 0 : static_cast<uint8_t>(length);
  frame[3] = code;
  if (extended) {
    frame[5] = static_cast<uint8_t>(length >> 8);
    frame[6] = static_cast<uint8_t>(length & 0xFF);
  }
  // The check code is computed last, after every header byte it covers has been written.
  const uint16_t crc = CalcCrc(frame.data(), length);
  frame[length - 2] = static_cast<uint8_t>(crc & 0xFF);
  frame[length - 1] = static_cast<uint8_t>(crc >> 8);
  return length;
}

size_t BuildFrame(uint8_t code, std::span<uint8_t> frame) {
  const size_t length = CommandLength(code);
  // A code outside the table still goes out as a 6-byte frame rather than failing.
  return SealRequest(frame, code, length == 0 ? kShortestFrame : length);
}

std::string TraceLine(std::string_view prefix, std::span<const uint8_t> buffer) {
  if (buffer.size() < 3) return std::string(prefix);
  // Byte 2 bounds the trace to the frame; an extended frame has 0 there, so only the prefix comes
  // back.
  return TraceBytes(prefix, buffer.first(std::min<size_t>(buffer[2], buffer.size())));
}

std::string TraceBytes(std::string_view prefix, std::span<const uint8_t> bytes) {
  std::string line(prefix);
  // Each byte takes two hex digits plus ", ", which makes four characters.
  line.reserve(line.size() + bytes.size() * 4);
  for (const uint8_t byte : bytes) {
    AppendHex(line, byte, 2);
    line += ", ";
  }
  return line;
}

}  // namespace velkor
