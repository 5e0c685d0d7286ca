// Writes the Wireshark dissector: its template with the tables of Velkor's own rules put in where
// it says "-- @TABLES@" (the command table with its answer time-outs, the status lines, the
// rejection reasons, the failure lines and the transaction's texts), so the dissector and the
// monitor speak from one source.
//   zelnet-lua-tables TEMPLATE OUTPUT
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "DownloadFrames.h"
#include "FirmwareDownload.h"
#include "Frame.h"
#include "FrameMeaning.h"
#include "Pairing.h"
#include "Pcapng.h"
#include "StatusText.h"
#include "ZelnetLink.h"

namespace {

using namespace velkor;

// Wraps the text in double quotes and puts a backslash before each quote and backslash, so a"b
// becomes "a\"b". Every other character, newlines included, passes through unchanged.
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Each table scans every code from 0 to 255 and writes only the codes the C++ rules name or have a
// text for, so the Lua tables are sparse and follow those rules exactly.
std::string Tables() {
  std::ostringstream lua;
  lua << "local COMMANDS = {\n";
  for (int code = 0; code < 256; ++code) {
    const std::string_view name = CommandName(static_cast<uint8_t>(code));
    // Each command entry pairs the command's name with its answer time-out in ticks.
    if (name.empty()) continue;
    lua << "  [" << code << "] = {" << Quoted(std::string(name)) << ", "
        << AnswerTicks(static_cast<uint8_t>(code)) << "},\n";
  }
  lua << "}\nlocal STATUS = {\n";
  // An empty bill-name table and no sub-code give each status its plain line.
  const BillNameTable none{};
  for (int code = 0; code < 256; ++code) {
    const auto c = static_cast<uint8_t>(code);
    // The rejecting and failure statuses are left out here. The dissector gets their codes as
    // STATUS_REJECTING and STATUS_FAILURE, and their texts come from REJECT and FAILURE.
    if (c == kStatusRejecting || c == kStatusFailure) continue;
    if (const auto line = StatusText(c, kNoSubCode, none))
      lua << "  [" << code << "] = " << Quoted(*line) << ",\n";
  }
  lua << "}\nlocal BILL_EVENTS = { [" << int{kStatusEscrow} << "] = true, [" << int{kStatusStacked}
      << "] = true, [" << int{kStatusReturned} << "] = true }\nlocal REJECT = {\n";
  for (int code = 0; code < 256; ++code) {
    if (const auto line = RejectReasonText(static_cast<uint8_t>(code)))
      lua << "  [" << code << "] = " << Quoted(*line) << ",\n";
  }
  lua << "}\nlocal FAILURE = {\n";
  for (int code = 0; code < 256; ++code) {
    if (const auto line = FailureText(static_cast<uint8_t>(code)))
      lua << "  [" << code << "] = " << Quoted(*line) << ",\n";
  }
  lua << "}\nlocal STATUS_REJECTING = " << int{kStatusRejecting}
      << "\nlocal STATUS_FAILURE = " << int{kStatusFailure}
      << "\nlocal TEXT_INVALID = " << Quoted(kTextInvalidCommand.toStdString())
      << "\nlocal TEXT_BAD_STATISTICS = " << Quoted(kTextBadStatistics.toStdString())
      << "\nlocal TEXT_CRC_ERROR = " << Quoted(kTextCrcError.toStdString())
      << "\nlocal DOWNLOAD_TICKS = { command = " << kDownloadCommandTicks << ", ["
      << int{DownloadStart} << "] = " << kDownloadStartTicks << ", [" << int{DownloadQueryBlockSize}
      << "] = " << kDownloadQueryTicks << ", [" << int{DownloadWriteBlock}
      << "] = " << kDownloadBlockTicks << ", [" << int{DownloadFinish}
      << "] = " << kDownloadFinishTicks << " }\nlocal UNLISTED_TICKS = " << monitor::kUnlistedTicks
      << "\nlocal REORDER_WINDOW = " << monitor::kReorderWindow / 1'000'000'000.0
      << "\nlocal NOISE_COMMENT = " << Quoted(std::string(monitor::kNoiseComment))
      << "\nlocal TRUNCATED_COMMENT = " << Quoted(std::string(monitor::kTruncatedComment)) << "\n";
  return lua.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: zelnet-lua-tables TEMPLATE OUTPUT\n");
    // The exit code is 2 for wrong usage, 1 for a bad template or a failed write, and 0 otherwise.
    return 2;
  }
  std::ifstream in(argv[1]);
  std::stringstream text;
  text << in.rdbuf();
  std::string lua = text.str();
  const std::string marker = "-- @TABLES@\n";
  const size_t at = lua.find(marker);
  // A template that could not be opened leaves in failed. That case and a template without the
  // marker line both end with code 1 and this message.
  if (!in || at == std::string::npos) {
    std::fprintf(stderr, "zelnet-lua-tables: %s has no %s", argv[1], marker.c_str());
    return 1;
  }
  // Only the first marker is replaced, together with its newline, and the generated text supplies
  // a newline of its own.
  lua.replace(at, marker.size(), Tables());
  std::ofstream out(argv[2]);
  out << lua;
  // Success is judged by the stream's state after writing, so an output that could not be created
  // or written gives 1.
  return out ? 0 : 1;
}
