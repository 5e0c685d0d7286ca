// The console without a window: the device search and the two resets, every device command, the
// poll loop with the actions it takes, the statistics request and the download, each writing the
// lines the message log shows for it. Velkor's main window and velkor-cli are two faces of it:
// each gives its log, its boxes and its choices (the bit-mask edits, the escrow action, the
// barcode length, the baud rate) through ConsoleHost, and calls the operations below.
#pragma once

#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "BitTexts.h"
#include "DeviceCommands.h"
#include "DownloadProcedure.h"
#include "HexFile.h"
#include "PollCycle.h"
#include "StatisticsRequest.h"
#include "StatusText.h"
#include "ZelnetLink.h"

namespace velkor {

// Texts of the console's own boxes.
inline const QString kTextIncorrectValue = QStringLiteral("The incorrect value is entered!");
inline const QString kTextBusNotFound = QStringLiteral("BV hasn't found!");
inline const QString kTextResetNotFound = QStringLiteral("The BV is not found!");

// The operations that report when they are done (ConsoleHost::Done).
enum class ConsoleOp {
  BusReset,
  Reset,
  GetStatus,
  SetSecurity,
  EnableBills,
  DisableBills,
  Stack,
  Return,
  Hold,
  Identification,
  SetupBarcode,
  ExtractBarcode,
  GetBillTable,
  Poll,
  Crc32,
};

// Results beyond the transaction's (and kNotSent): a search that found no port, and a bit-mask
// group that holds something else than eight "0" or "1" in each edit.
inline constexpr int kNotFound = 257;
inline constexpr int kIncorrectValue = 258;

// What the console needs from its face.
class ConsoleHost {
 public:
  virtual ~ConsoleHost() = default;

  // One line into the message log.
  virtual void AddMessage(const QString& text) = 0;
  // "Show Messages": whether byte traces go into the log.
  virtual bool ShowMessages() const = 0;
  // The modal error box (error icon, one Yes button) and the plain message box.
  virtual void ErrorBox(const QString& text) = 0;
  virtual void Message(const QString& text) = 0;
  // The download's file; none when the choice was cancelled.
  virtual std::optional<QString> ChooseFile() = 0;
  // The texts of bit-mask group 1 (enable), 2 (escrow) or 3 (security), edit 1 first.
  virtual std::array<QString, 3> BitTexts(int group) const = 0;
  // The escrow action's item index: 0 returns the bill, any other (-1 too) stacks it.
  virtual int EscrowChoice() const = 0;
  // The number of barcode characters chosen at the moment of the request.
  virtual int BarcodeLength() const = 0;
  // The baud rate a search opens each port at.
  virtual uint32_t SearchBaud() const = 0;
  // The progress bar: the search's candidates, the HEX file's passes, the download's blocks.
  virtual TProgressSteps& Progress() = 0;

  // The record beside the log: one line per port name a search tries, and why a port did not
  // open when the user can do something about it.
  virtual void RecordPortAttempt(const QString& /*line*/) {}
  virtual void NoteOpenProblem(const QString& /*text*/) {}

  // For a face that reports more than the log's lines. Every operation of ConsoleOp when it is
  // done, with its result (a TxResult, kNotSent, kNotFound or kIncorrectValue) and, after a good
  // answer, the answer.
  virtual void Done(ConsoleOp /*op*/, int /*result*/, std::span<const uint8_t> /*answer*/) {}
  // Every Poll of the loop (TPollActions::Polled).
  virtual void Polled(int /*result*/, const PollAnswer& /*answer*/, bool /*changed*/) {}
  // The download's blocks (DownloadHost).
  virtual void BlockWritten(uint32_t /*done*/, uint32_t /*blocks*/) {}
  // Whether the operation under way stops at its next step: a search before its next port and
  // during its restart wait, a download before its next block (DownloadHost). The window never
  // asks.
  virtual bool StopRequested() { return false; }
};

class TConsole : private TPollActions, private DownloadHost {
 public:
  explicit TConsole(ConsoleHost& host);
  ~TConsole() override;
  TConsole(const TConsole&) = delete;
  TConsole& operator=(const TConsole&) = delete;

  // The command transaction with its port, and the device search.
  ZelnetLink Link;
  // Latin-1 text of bill types 0-23, filled by Get Bill Table.
  BillNameTable BillNames;
  TDeviceCommands Commands{Link, BillNames};
  uint8_t PollActive = 0;      // set while the poll loop runs
  uint8_t CloseRequested = 0;  // set once the face is closing: the loop leaves at its next pass
  // The ports a search tries, in order.
  QStringList SearchPorts = ZelnetLink::SearchPorts();

  // Searches SearchPorts with this probe, the progress bar showing the candidate (and left there)
  // and each port opened at the face's baud rate; the port found stays open. Returns its number
  // (from 1), or 0.
  int Search(ZelnetLink::Probe probe);
  // Opens a port by its name ("COM<n>" or a target) at `baud`, without probing it.
  bool OpenPort(const QString& name, uint32_t baud);
  // The name the open port was found or opened by; empty with no port open.
  QString OpenPortName() const { return Link.IsOpen() ? openName_ : QString(); }

  // Bus Reset: closes the open port and searches with an RTS pulse, the restart wait and a Poll;
  // the port found is told in the log and polled once more. Without one, the box "BV hasn't
  // found!". Returns the port's number in SearchPorts (from 1), or 0.
  int BusReset();
  // Reset: the Reset command on the open port; without one, the search by the Reset command.
  // The poll loop runs it after a power-up.
  void ResetSoft() override;
  void GetStatus() { Run(ConsoleOp::GetStatus, Commands.GetStatus()); }
  // Set Security with bit-mask group 3.
  void SetSecurity();
  // Enable Bill Types with groups 1 and 2; nothing is sent when no bill type is enabled.
  void EnableBills();
  void DisableBills() { Run(ConsoleOp::DisableBills, Commands.DisableBills()); }
  void Stack() { Run(ConsoleOp::Stack, Commands.Stack()); }
  void Return() { Run(ConsoleOp::Return, Commands.Return()); }
  void Hold() { Run(ConsoleOp::Hold, Commands.Hold()); }
  void Identification() { Run(ConsoleOp::Identification, Commands.Identification()); }
  void SetupBarcode();
  void ExtractBarcode();
  void GetBillTable() { Run(ConsoleOp::GetBillTable, Commands.GetBillTable()); }
  // One Poll and its status line; no acknowledgement.
  void Poll() { Run(ConsoleOp::Poll, Commands.Poll()); }
  void Crc32() { Run(ConsoleOp::Crc32, Commands.Crc32()); }

  // Start Poll, in two steps around the face's control lock: BeginPoll refuses (with the box,
  // nothing sent) when no port is open, and does nothing when the loop runs already; otherwise
  // it sets PollActive. RunPoll then resets the validator and polls until PollActive is cleared
  // (after the pass under way, its pause included) or CloseRequested is set (before the next).
  bool BeginPoll();
  TPollCycle::End RunPoll();

  // Request Statistics with its outcome line; after Ok, StatisticsBlock() holds the block.
  StatisticsOutcome RequestStatistics();
  std::span<const uint8_t> StatisticsBlock() const { return statistics_.Block(); }
  int StatisticsResult() const { return statistics_.LastResult(); }

  // Download: the command, download mode, the file the face chooses and its programming; with
  // `contents`, the bytes the face read from that file, sent as they are (TDownloadProcedure::Run).
  DownloadOutcome Download(std::optional<std::string_view> contents = std::nullopt);

 private:
  // Writes the lines of a command into the log and tells the face it is done.
  void Run(ConsoleOp op, const QStringList& lines);
  void Show(const QStringList& lines);
  // Reads a bit-mask group into three bytes; a wrong edit shows "The incorrect value is
  // entered!" and gives false.
  bool ReadBitEdits(int group, std::array<uint8_t, 3>& bytes);

  // TPollActions.
  void Polled(int result, const PollAnswer& answer, bool changed) override {
    host_.Polled(result, answer, changed);
  }
  void ShowStatus(uint8_t status, uint8_t sub) override { Show(Commands.StatusLines(status, sub)); }
  void BtnIdentificationClick() override { Identification(); }
  void BtnGetDescriptionClick() override { GetBillTable(); }
  void BtnEnableBillClick() override { EnableBills(); }
  void BtnStackClick() override { Stack(); }
  void BtnReturnClick() override { Return(); }
  void BtnReqBarCodeClick() override { ExtractBarcode(); }
  int EscrowChoice() const override { return host_.EscrowChoice(); }

  // DownloadHost.
  void AddMessage(const QString& text) override { host_.AddMessage(text); }
  std::optional<QString> ChooseFile() override { return host_.ChooseFile(); }
  void ErrorBox(const QString& text) override { host_.ErrorBox(text); }
  void Message(const QString& text) override { host_.Message(text); }
  void BlockWritten(uint32_t done, uint32_t blocks) override { host_.BlockWritten(done, blocks); }
  bool StopRequested() override { return host_.StopRequested(); }

  ConsoleHost& host_;
  TStatisticsRequest statistics_{Link};
  // The download image (two 64 KB banks, 0xFF where the last HEX file wrote nothing).
  std::unique_ptr<FirmwareImageBytes> firmwareImage_;
  HexLoadState hexLoad_;
  QString openName_;
};

}  // namespace velkor
