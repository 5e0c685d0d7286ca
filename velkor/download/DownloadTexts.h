// The lines the download writes into the message log, and its result with the line of each.
#pragma once

#include <string_view>

namespace velkor {

// dlStopped: stopped on request between two blocks (the window never asks), without finishing.
enum DownloadResult : int { dlOk = 0, dlExchangeError = 1, dlHexError = 2, dlStopped = 3 };

inline constexpr std::string_view kTextDownloadExecuted = "The Download-command is executed";
inline constexpr std::string_view kTextDownloadModeError = "The ERROR exchange in Download mode";
inline constexpr std::string_view kTextDownloadMode = "Download mode";
inline constexpr std::string_view kTextHexFileOk = "HEX-FILE - OK!";
inline constexpr std::string_view kTextPreparation = "Preparation data...";
inline constexpr std::string_view kTextPreparationOk = "** OK.";
inline constexpr std::string_view kTextProgramming = "Programming data to BV...";
inline constexpr std::string_view kTextNotHexFile = "ERROR";  // the modal box's message

// The log line for a download result: "Proramming - OK!", "ERROR exchange with BV!!!",
// "ERROR HEX-FILE!!!", or the line of a stopped download.
constexpr std::string_view DownloadResultLine(DownloadResult result) {
  switch (result) {
    case dlOk:
      return "Proramming - OK!";
    case dlHexError:
      return "ERROR HEX-FILE!!!";
    case dlStopped:
      return "Download stopped - the firmware in the BV is incomplete!";
    case dlExchangeError:
      break;
  }
  return "ERROR exchange with BV!!!";
}

}  // namespace velkor
