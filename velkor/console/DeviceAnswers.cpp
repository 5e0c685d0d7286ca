/*
 * Turns validator answer bytes into log text and values. Every read of a single byte goes through
 * DataByte, so a missing byte reads as zero and never past the span. AnswerData cuts the data
 * bytes out of a frame, and most decoders work on that slice. Crc32Hex takes the whole frame
 * instead. Every byte shown as text goes through ShownChars.
 */
#include "DeviceAnswers.h"

#include <algorithm>

#include "Frame.h"
#include "HexText.h"

namespace velkor {

namespace {

// Each bill entry holds a digit, three country characters and the power byte.
constexpr size_t kBillEntrySize = 5;
// The identification fields lie back to back: part number at 0-14, serial at 15-26 and asset at
// 27-33.
constexpr size_t kPartNumberWidth = 15;
constexpr size_t kSerialNumberWidth = 12;
constexpr size_t kAssetNumberWidth = 7;

// Text of a fixed-width field that ends early at its first zero byte.
std::string FieldText(std::span<const uint8_t> data, size_t offset, size_t width) {
  std::string text;
  for (size_t i = 0; i < width; ++i) {
    const uint8_t byte = DataByte(data, offset + i);
    if (byte == 0) break;
    const uint8_t one[1] = {byte};
    // Each byte goes through ShownChars on its own, so control bytes become spaces.
    text += ShownChars(one);
  }
  return text;
}

}  // namespace

std::span<const uint8_t> AnswerData(std::span<const uint8_t> buffer) {
  // The length is clamped to the buffer, so a frame length longer than what was received cannot
  // overrun it.
  const size_t length = std::min(AnswerFrameLength(buffer), buffer.size());
  // A zero in byte 2 marks the extended form, whose data start at byte 5. A buffer of two bytes or
  // fewer uses 3.
  const size_t first = buffer.size() > 2 && buffer[2] == 0 ? 5 : 3;
  if (length < first + 2) return {};
  // The last two bytes of the frame are left out. For example, L = 8 with first = 3 gives
  // subspan(3, 3), which is bytes 3 to 5.
  return buffer.subspan(first, length - 2 - first);
}

uint8_t DataByte(std::span<const uint8_t> data, size_t index) {
  return index < data.size() ? data[index] : 0;
}

PollAnswer ReadPollAnswer(std::span<const uint8_t> data) {
  PollAnswer answer;
  answer.status = DataByte(data, 0);
  // With fewer than two data bytes, sub keeps kNoSubCode and status reads as 0 when there are
  // none.
  if (data.size() >= 2) answer.sub = data[1];
  return answer;
}

std::string ShownChars(std::span<const uint8_t> bytes) {
  std::string text;
  // This is an upper bound only, because zero bytes are skipped.
  text.reserve(bytes.size());
  for (const uint8_t byte : bytes) {
    if (byte == 0) continue;
    const bool control = byte < 0x20 || byte == 0x7F || (byte >= 0x80 && byte <= 0x9F);
    text += control ? ' ' : static_cast<char>(byte);
  }
  return text;
}

std::string BillValueText(uint8_t digit, uint8_t power) {
  const size_t n = power & 0x7F;
  std::string digits = std::to_string(digit);
  // A positive power appends n zeros: digit 5 with power 1 gives "50".
  if ((power & 0x80) == 0) return digits + std::string(n, '0');
  if (n == 0) return digits;
  // Place the decimal point n digits from the right, with at least one digit before it.
  if (digits.size() <= n) digits.insert(0, n + 1 - digits.size(), '0');
  digits.insert(digits.size() - n, 1, '.');
  return digits;
}

std::array<BillEntryText, kBillTypes> DecodeBillTable(std::span<const uint8_t> data) {
  std::array<BillEntryText, kBillTypes> entries;
  for (size_t k = 0; k < kBillTypes; ++k) {
    const size_t at = k * kBillEntrySize;
    const uint8_t digit = DataByte(data, at);
    const uint8_t country[3] = {DataByte(data, at + 1), DataByte(data, at + 2),
                                DataByte(data, at + 3)};
    const uint8_t power = DataByte(data, at + 4);
    BillEntryText& entry = entries[k];
    entry.value = BillValueText(digit, power);
    entry.country = ShownChars(country);
    entry.name = entry.value + "-" + entry.country;
    // Indices below 10 get one extra space of padding, and a negative power adds a space after the
    // dash. For example, k = 2 gives "*   2- 50-USA;   ".
    entry.line = (k < 10 ? "*   " : "* ") + std::to_string(k) + ((power & 0x80) ? "-  " : "- ") +
                 entry.name + ";   ";
  }
  return entries;
}

Identification DecodeIdentification(std::span<const uint8_t> data) {
  Identification id;
  id.partNumber = FieldText(data, 0, kPartNumberWidth);
  id.serialNumber = FieldText(data, kPartNumberWidth, kSerialNumberWidth);
  const size_t assetAt = kPartNumberWidth + kSerialNumberWidth;
  for (size_t i = 0; i < kAssetNumberWidth; ++i)
    id.assetNumber = id.assetNumber * 256 + DataByte(data, assetAt + i);
  return id;
}

std::array<std::string, 3> IdentificationLines(std::span<const uint8_t> data) {
  const Identification id = DecodeIdentification(data);
  return {
      "* Part Number - " + id.partNumber,
      "* Serial Number - " + id.serialNumber,
      "* Asset Number - " + std::to_string(id.assetNumber),
  };
}

std::string MaskLine(std::span<const uint8_t> data, size_t offset) {
  std::string line;
  for (size_t b = 0; b < 3; ++b) {
    if (b > 0) line += "--";
    const uint8_t byte = DataByte(data, offset + b);
    for (int bit = 7; bit >= 0; --bit) {
      line += ((byte >> bit) & 1) ? '1' : '0';
      // A dot separates the high and the low nibble: 0x81 gives "1000.0001".
      if (bit == 4) line += '.';
    }
  }
  return line;
}

std::vector<int> MaskBillTypes(std::span<const uint8_t> data, size_t offset) {
  std::vector<int> types;
  for (int k = 0; k < static_cast<int>(kBillTypes); ++k) {
    // Types 0-7 come from byte offset+2 and types 16-23 from byte offset. For example, type 9 is
    // bit 1 of byte offset+1.
    const uint8_t byte = DataByte(data, offset + 2 - static_cast<size_t>(k / 8));
    if ((byte >> (k % 8)) & 1) types.push_back(k);
  }
  return types;
}

std::array<uint8_t, 3> BillTypesMask(const std::vector<int>& types) {
  std::array<uint8_t, 3> mask{};
  for (const int k : types) {
    // Out-of-range types are skipped; a repeated type only sets the same bit again.
    if (k >= 0 && k < static_cast<int>(kBillTypes))
      mask[static_cast<size_t>(2 - k / 8)] |= static_cast<uint8_t>(1u << (k % 8));
  }
  return mask;
}

std::string BarcodeText(std::span<const uint8_t> data, int length) {
  // A length of zero or less gives an empty text, and the count never exceeds the data. Zero bytes
  // are then dropped by ShownChars.
  const size_t count = length > 0 ? std::min(static_cast<size_t>(length), data.size()) : 0;
  return ShownChars(data.first(count));
}

std::string BarcodeLine(std::span<const uint8_t> data, int length) {
  return "BarCode: " + BarcodeText(data, length) + ";";
}

std::string Crc32Hex(std::span<const uint8_t> answer) {
  std::string hex;
  // Bytes 3-6 of the whole frame, not of AnswerData, each written as two hex digits with byte 3
  // first.
  for (size_t i = 3; i <= 6; ++i) AppendHex(hex, DataByte(answer, i), 2);
  return hex;
}

std::string Crc32Line(std::span<const uint8_t> answer) {
  return "* CRC32 = " + Crc32Hex(answer);
}

}  // namespace velkor
