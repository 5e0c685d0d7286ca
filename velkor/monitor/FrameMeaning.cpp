/*
 * Turns captured request and answer frames into the lines a viewer shows. Request names the
 * command through CommandText and adds lines read from the request's data. Answer decodes an
 * answer by the code of the request it belongs to. The object carries state from one frame to the
 * next, so the order of calls matters. A bill table answer fills names_, which later Poll answers
 * use for their status lines. A Setup Barcode request sets barcodeLength_, which later Extract
 * Barcode answers are cut by.
 */
#include "FrameMeaning.h"

#include "DeviceAnswers.h"
#include "DownloadFrames.h"
#include "Frame.h"
#include "HexText.h"
#include "ZelnetLink.h"

namespace velkor::monitor {

namespace {

// A request's data begins after its sync, two header bytes and command code, which sits at index
// 3.
constexpr size_t kRequestData = 4;

std::string Hex(unsigned value, int digits) {
  std::string text = "0x";
  AppendHex(text, value, digits);
  return text;
}

// The data runs from index 4 and is the frame's size minus kShortestFrame long. A frame shorter
// than kShortestFrame gives an empty span, so every size check on the data fails.
std::span<const uint8_t> RequestData(std::span<const uint8_t> frame) {
  if (frame.size() < kShortestFrame) return {};
  return frame.subspan(kRequestData, frame.size() - kShortestFrame);
}

// Returns nullptr for a sub-command outside the four, which makes CommandText fall back to
// "Download 0x..".
const char* SubCommandName(uint8_t sub) {
  switch (sub) {
    case DownloadStart:
      return "DownloadStart";
    case DownloadQueryBlockSize:
      return "DownloadQueryBlockSize";
    case DownloadWriteBlock:
      return "DownloadWriteBlock";
    case DownloadFinish:
      return "DownloadFinish";
    default:
      return nullptr;
  }
}

std::string Text(const QString& text) {
  return text.toStdString();
}

}  // namespace

std::string FrameMeaning::CommandText(std::span<const uint8_t> frame) {
  if (frame.size() < 4) return {};
  const uint8_t code = frame[3];
  const std::span<const uint8_t> data = RequestData(frame);
  // An Enable Bill Types request whose six mask bytes are all zero gets its own name. Request
  // compares against this exact text to leave out the mask lines.
  if (code == kCmdEnableBillTypes && data.size() >= 6) {
    bool none = true;
    for (const uint8_t b : data.first(6)) none = none && b == 0;
    if (none) return "Disable Bill Types";
  }
  // The download's block frame is recognised by frame[2] == 0. Any other download request counts
  // only when it carries data, since its sub-command is the first data byte.
  if (code == kCmdDownload && (frame[2] == 0 || frame.size() > kShortestFrame)) {
    const char* sub = frame.size() > kRequestData ? SubCommandName(frame[kRequestData]) : nullptr;
    return sub ? sub : "Download " + Hex(frame[kRequestData], 2);
  }
  // A code that CommandName does not know is shown in hex, as in "0x62".
  const std::string_view name = CommandName(code);
  return name.empty() ? Hex(code, 2) : std::string(name);
}

std::vector<std::string> FrameMeaning::Request(std::span<const uint8_t> frame) {
  if (frame.size() < 4) return {};
  std::vector<std::string> lines{CommandText(frame)};
  const std::span<const uint8_t> data = RequestData(frame);
  switch (frame[3]) {
    case kCmdEnableBillTypes:
      if (data.size() >= 6 && lines[0] != "Disable Bill Types") {
        lines.push_back("enable " + MaskLine(data, 0));
        lines.push_back("escrow " + MaskLine(data, 3));
      }
      break;
    case kCmdSetSecurity:
      if (data.size() >= 3) lines.push_back(MaskLine(data, 0));
      break;
    case kCmdSetupBarcode:
      if (data.size() >= 2) {
        // Kept for later Extract Barcode answers. Until a Setup Barcode is seen, the default of 18
        // holds.
        barcodeLength_ = data[1];
        lines.push_back(std::to_string(data[1]) + " numbers");
      }
      break;
    case kCmdDownload:
      // The block frame: its 3-byte address, low byte first, then the block.
      if (frame[2] == 0 && frame.size() >= 12) {
        // The address is three bytes, low byte first. For example, bytes 34 12 00 give 0x001234.
        // Every byte beyond the first 12 is counted as block data.
        const unsigned address = frame[7] | frame[8] << 8 | frame[9] << 16;
        lines.push_back("address " + Hex(address, 6) + ", " + std::to_string(frame.size() - 12) +
                        " bytes");
      }
      break;
    default:
      break;
  }
  return lines;
}

std::vector<std::string> FrameMeaning::Answer(std::span<const uint8_t> frame,
                                              std::optional<uint8_t> code) {
  // An answer with no data gives no lines at all.
  const std::span<const uint8_t> data = AnswerData(frame);
  if (data.empty()) return {};
  // The statistics request is checked first, because its long block must not be taken for any
  // other answer.
  if (code == kStatisticsRequestCode) {
    if (ClassifyAnswer(frame, *code) == kAnswerBadStatistics) return {Text(kTextBadStatistics)};
    return {"statistics block, " + std::to_string(frame.size()) + " bytes"};
  } else if (data[0] == 0x30 && data.size() == 1) {
    return {Text(kTextInvalidCommand)};
  }
  if (!code) return {};
  switch (*code) {
    case kCmdPoll: {
      const PollAnswer poll = ReadPollAnswer(data);
      // StatusText names the bill from names_, so the names come from the last bill table this
      // object decoded.
      if (const auto line = StatusText(poll.status, poll.sub, names_)) return {*line};
      return {"status " + Hex(poll.status, 2)};
    }
    case kCmdGetStatus:
      return {"enabled " + MaskLine(data, 0), "security " + MaskLine(data, 3)};
    case kCmdIdentification: {
      const auto lines = IdentificationLines(data);
      return {lines.begin(), lines.end()};
    }
    case kCmdGetBillTable: {
      std::vector<std::string> lines;
      const auto entries = DecodeBillTable(data);
      for (size_t k = 0; k < entries.size(); ++k) {
        // Each decoded entry replaces the name at its index. Names past the new table's length
        // stay as they were.
        names_[k] = entries[k].name;
        lines.push_back(entries[k].line);
      }
      return lines;
    }
    case kCmdExtractBarcode:
      return {BarcodeLine(data, barcodeLength_)};
    case kCmdCrc32:
      // A CRC32 answer too short for its value falls through to the ACK and NAK checks below.
      if (frame.size() >= kCrc32AnswerSize) return {Crc32Line(frame)};
      break;
    case kCmdDownload:
      // Any other first byte falls through to the ACK and NAK checks below.
      if (data[0] == kDownloadAccepted) return {"DownloadAccepted"};
      break;
    default:
      break;
  }
  // One-byte answers that no case above decoded are shown as ACK or NAK.
  if (data.size() == 1 && data[0] == kAnswerAck) return {"ACK"};
  if (data.size() == 1 && data[0] == kAnswerNak) return {"NAK"};
  return {};
}

}  // namespace velkor::monitor
