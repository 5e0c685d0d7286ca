// What a frame of the line means, in the words of Velkor's window and velkor-cli: the command of a
// request with its data, and the answer decoded by the request it answers (status lines, bill
// table, identification, barcode, CRC32, ACK and NAK, "Invalid command!"). Plain logic over the
// console's own decoders; it follows the conversation as the window would (bill names from the
// last bill table seen, the barcode length from the last Setup Barcode).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "StatusText.h"

namespace velkor::monitor {

// Answers of one data byte that acknowledge (0x00) or refuse (0xFF) a request.
inline constexpr uint8_t kAnswerAck = 0x00;
inline constexpr uint8_t kAnswerNak = 0xFF;

class FrameMeaning {
 public:
  // A request frame: its command's name and data ("Poll", "Enable Bill Types 1111.1111--...").
  std::vector<std::string> Request(std::span<const uint8_t> frame);
  // An answer frame to a request of `code` (nothing when no request was seen for it). Texts are
  // Latin-1 where they show the validator's characters.
  std::vector<std::string> Answer(std::span<const uint8_t> frame, std::optional<uint8_t> code);

  const BillNameTable& BillNames() const { return names_; }
  int BarcodeLength() const { return barcodeLength_; }
  // The name of a request's command ("Disable Bill Types" for 0x34 with no bill type; the
  // download's sub-commands by their names), or "0x62" for a code outside the table.
  static std::string CommandText(std::span<const uint8_t> frame);

 private:
  BillNameTable names_{};
  int barcodeLength_ = 18;
};

}  // namespace velkor::monitor
