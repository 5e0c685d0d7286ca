// A session's line as velkor-cli takes it from standard input (no line feed in it), through the
// command words and their options. A line is a command, nothing (empty, a comment) or refused with
// a one-line message; a command holds only values its console operation can run as written; a
// set of bill types read back from the window's bit groups is the same set.
#include <QString>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "CliOptions.h"

namespace {

using velkor::cli::CliCommand;
using Kind = CliCommand::Kind;

void Check(bool condition) {
  if (!condition) std::abort();
}

void CheckCommand(const CliCommand& c) {
  Check(!c.name.isEmpty());
  Check(c.kind != Kind::Session);
  if (c.count) Check(*c.count >= 1 && *c.count <= 1'000'000'000);
  if (c.seconds) Check(std::isfinite(*c.seconds) && *c.seconds > 0);
  if (c.barcodeLength)
    Check(*c.barcodeLength >= 6 && *c.barcodeLength <= 18 && *c.barcodeLength % 2 == 0);
  if (c.escrowAction) Check(*c.escrowAction == 0 || *c.escrowAction == 1);
  if (c.kind == Kind::Download) Check(!c.file.isEmpty());
  // The loop's options belong to the loop alone.
  if (c.kind == Kind::Poll && !c.follow)
    Check(!c.count && !c.seconds && !c.until && !c.escrowAction && !c.bills && !c.escrow);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QString line =
      QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  line.remove(QLatin1Char('\n'));

  std::optional<CliCommand> command;
  QString message;
  if (velkor::cli::ParseSessionLine(line, command, message)) {
    if (command) CheckCommand(*command);
  } else {
    Check(!command && !message.isEmpty() && !message.contains(QLatin1Char('\n')));
  }

  // The line as a set of bill types: what the window's bit groups show reads back the same.
  velkor::cli::Mask mask{};
  QString wrong;
  if (velkor::cli::ParseBillSet(line, mask, &wrong)) {
    const auto texts = velkor::cli::MaskEditTexts(mask);
    velkor::cli::Mask again{};
    Check(velkor::cli::ParseBillSet(texts[0] + ',' + texts[1] + ',' + texts[2], again));
    Check(again == mask);
  } else {
    Check(!wrong.isEmpty());
  }
  return 0;
}
