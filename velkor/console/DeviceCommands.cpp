/*
 * Sends each console command through the link and turns its answer into log lines. Every command
 * starts from a zeroed Buffer and puts any request data from byte 4. Send then records result_ and
 * keeps a copy of the answer only when the result is txOk. A command that fails returns an empty
 * list, and its outcome is read afterwards through result_ and LastAnswer. GetBillTable fills
 * names_, which StatusLines hands to StatusText for later Poll status lines.
 */
#include "DeviceCommands.h"

#include <algorithm>

#include "Frame.h"

namespace velkor {

namespace {

// Request data start at frame byte 4.
constexpr size_t kRequestData = 4;

// Each byte of a decoded text becomes one Latin-1 character.
QString Latin1(const std::string& text) {
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

// Used for commands whose answer holds nothing to show: the lines come back only on txOk.
QStringList TDeviceCommands::Confirmed(uint8_t code, QStringList lines) {
  Buffer buffer{};
  return Send(code, buffer) ? lines : QStringList{};
}

bool TDeviceCommands::Send(uint8_t code, Buffer& buffer) {
  // The buffer is the caller's own: a command refused while another waits touches no answer.
  result_ = link_.SendCommand(code, buffer, AnswerTicks(code));
  if (result_ == txOk) answer_ = buffer;
  return result_ == txOk;
}

std::span<const uint8_t> TDeviceCommands::LastAnswer() const {
  // After a failure, LastAnswer is empty, so an older answer_ is never reported.
  if (result_ != txOk) return {};
  const std::span<const uint8_t> answer(answer_);
  return answer.first(std::min(AnswerFrameLength(answer), answer.size()));
}

QStringList TDeviceCommands::GetStatus() {
  Buffer buffer{};
  if (!Send(kCmdGetStatus, buffer)) return {};
  const auto data = AnswerData(buffer);
  // The enable mask is data bytes 0-2 and the security mask is bytes 3-5.
  return {kSeparator, QStringLiteral("*********  Bill types enable  ********"),
          Latin1(MaskLine(data, 0)), QStringLiteral("******  Bill types set security  ******"),
          Latin1(MaskLine(data, 3))};
}

QStringList TDeviceCommands::SetSecurity(const Bits& security) {
  Buffer buffer{};
  // The three security bytes go into frame bytes 4-6.
  std::copy(security.begin(), security.end(), buffer.begin() + kRequestData);
  if (!Send(kCmdSetSecurity, buffer)) return {};
  return {kSeparator, QStringLiteral("The Security-command is executed")};
}

QStringList TDeviceCommands::EnableBills(const Bits& enable, const Bits& escrow) {
  // If no bill type is enabled, nothing is sent. kNotSent is stored so the face's Done reports it,
  // and the escrow bytes are ignored.
  if (enable == Bits{}) {
    result_ = kNotSent;
    return {};
  }
  Buffer buffer{};
  std::copy(enable.begin(), enable.end(), buffer.begin() + kRequestData);
  // Enable goes in frame bytes 4-6 and escrow in bytes 7-9.
  std::copy(escrow.begin(), escrow.end(), buffer.begin() + kRequestData + 3);
  if (!Send(kCmdEnableBillTypes, buffer)) return {};
  return {kSeparator, QStringLiteral("The Enable Bill Types-command is executed")};
}

QStringList TDeviceCommands::DisableBills() {
  // Six 0x00 data bytes: no bill type enabled.
  return Confirmed(kCmdEnableBillTypes,
                   {kSeparator, QStringLiteral("The Disable Bill Types-command is executed")});
}

QStringList TDeviceCommands::Stack() {
  return Confirmed(kCmdStack, {QStringLiteral("The Stack-command is executed")});
}

QStringList TDeviceCommands::Return() {
  return Confirmed(kCmdReturn, {QStringLiteral("The Return-command is executed")});
}

QStringList TDeviceCommands::Reset() {
  return Confirmed(kCmdReset, {kSeparator, kTextResetDone});
}

QStringList TDeviceCommands::Hold() {
  return Confirmed(kCmdHold, {QStringLiteral("The Hold-command is executed")});
}

QStringList TDeviceCommands::Identification() {
  Buffer buffer{};
  if (!Send(kCmdIdentification, buffer)) return {};
  QStringList lines{kSeparator};
  for (const std::string& line : IdentificationLines(AnswerData(buffer))) lines << Latin1(line);
  return lines;
}

QStringList TDeviceCommands::SetupBarcode(int length) {
  Buffer buffer{};
  // Data byte 4 is 0x01 and byte 5 is the length, cast to one byte.
  buffer[kRequestData] = 0x01;
  buffer[kRequestData + 1] = static_cast<uint8_t>(length);
  if (!Send(kCmdSetupBarcode, buffer)) return {};
  return {kSeparator, QStringLiteral("The Setup Barcode-command is executed")};
}

QStringList TDeviceCommands::ExtractBarcode(int length) {
  Buffer buffer{};
  if (!Send(kCmdExtractBarcode, buffer)) return {};
  // The length decides how many answer bytes are shown as the barcode.
  return {Latin1(BarcodeLine(AnswerData(buffer), length))};
}

QStringList TDeviceCommands::GetBillTable() {
  Buffer buffer{};
  if (!Send(kCmdGetBillTable, buffer)) return {};
  QStringList lines{kSeparator};
  const auto entries = DecodeBillTable(AnswerData(buffer));
  for (size_t k = 0; k < entries.size(); ++k) {
    // All 24 names are replaced, including entries the answer did not carry, which read as zero;
    // later status lines use these names.
    names_[k] = entries[k].name;
    lines << Latin1(entries[k].line);
  }
  return lines;
}

QStringList TDeviceCommands::Poll() {
  Buffer buffer{};
  if (!Send(kCmdPoll, buffer)) return {};
  const PollAnswer answer = ReadPollAnswer(AnswerData(buffer));
  // The list can be empty when StatusText gives no line for this status.
  return StatusLines(answer.status, answer.sub);
}

QStringList TDeviceCommands::Crc32() {
  Buffer buffer{};
  if (!Send(kCmdCrc32, buffer)) return {};
  // The frame length is checked first, because Crc32Hex reads frame bytes 3-6 and would otherwise
  // show missing bytes as zeros.
  if (AnswerFrameLength(buffer) < kCrc32AnswerSize) {
    return {kSeparator, QStringLiteral("The answer holds no CRC32 value!")};
  }
  return {kSeparator, QString::fromStdString(Crc32Line(buffer))};
}

QStringList TDeviceCommands::StatusLines(uint8_t status, uint8_t sub) const {
  // StatusText gives no text for some codes, and then the list is empty.
  if (const auto line = StatusText(status, sub, names_)) return {Latin1(*line)};
  return {};
}

}  // namespace velkor
