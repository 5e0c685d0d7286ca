// The Download button's procedure between locking and unlocking the controls: the Download
// command, download mode, the choice and check of the HEX file, and the programming of the image
// with its result line. The window supplies its log, its dialogs and its progress bar.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "FirmwareDownload.h"
#include "HexFile.h"
#include "ZelnetLink.h"

namespace velkor {

// What the procedure needs from its window.
class DownloadHost {
 public:
  virtual ~DownloadHost() = default;
  virtual void AddMessage(const QString& text) = 0;  // one line into the message log
  virtual std::optional<QString> ChooseFile() = 0;   // the file dialog; none when cancelled
  virtual void ErrorBox(const QString& text) = 0;    // modal error box
  virtual void Message(const QString& text) = 0;     // modal message box
  // Told after every block written or skipped: the blocks done and the block count.
  virtual void BlockWritten(std::uint32_t /*done*/, std::uint32_t /*blocks*/) {}
  // Asked before every block; true stops the download there (the window never asks).
  virtual bool StopRequested() { return false; }
};

// How far a run of the procedure went and how it ended.
struct DownloadOutcome {
  int command = txNoPort;     // the Download command's transaction result
  bool downloadMode = false;  // DownloadStart was answered
  bool fileTaken = false;     // a file was chosen, read, and passed its name test and check
  DownloadResult result = dlExchangeError;
  // The exchange that failed, in download mode (DownloadStart included).
  TFirmwareDownload::Failure failure;
  std::uint32_t blockSize = 0;
  std::uint32_t blocks = 0;
};

// Reads the whole file, but never more than one byte beyond the largest HEX file taken, so a
// huge file is refused by the checking pass without being held in memory. False when the file
// cannot be opened or read.
bool ReadFirmwareFile(const QString& path, std::string& contents);

class TDownloadProcedure {
 public:
  TDownloadProcedure(ZelnetLink& link, TProgressSteps& progress, DownloadHost& host)
      : link_(link), progress_(progress), host_(host) {}

  // Runs the procedure; the image and its load state are those of the last HEX file loaded.
  // `contents`, when given, are the chosen file's bytes as the face read them (and checked them):
  // they are what is checked and sent, and the file is not read again.
  DownloadOutcome Run(FirmwareImageBytes& image, HexLoadState& state,
                      std::optional<std::string_view> contents = std::nullopt);

 private:
  void Log(std::string_view line);

  ZelnetLink& link_;
  TProgressSteps& progress_;
  DownloadHost& host_;
};

}  // namespace velkor
