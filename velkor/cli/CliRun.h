// velkor-cli's face of the console: it runs each command on TConsole exactly as the window's
// button for it runs (the same bytes, time-outs, waits and retries), with the window's choices
// taken from the command line, and writes what the window's log would show, or JSON records with
// the decoded fields, and ends each command with one record and an exit status.
//
// The choices persist for the life of the process, as the window's controls do: in a session,
// "enable --bills 0-3" leaves those bits for the poll loop's Enable Bill Types, "barcode setup 6"
// the length for the next reads. They start as the window starts: every bill type enabled, no
// escrow, no security, 18 barcode characters, "Return".
#pragma once

#include <QJsonObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <array>
#include <deque>
#include <map>
#include <optional>
#include <vector>

#include "CliOptions.h"
#include "CliOutput.h"
#include "Console.h"

namespace velkor::cli {

class TCliRun final : private ConsoleHost {
 public:
  TCliRun(const CliOptions& options, TCliOutput& out);
  ~TCliRun() override;

  // Runs the command of the options, a session included; returns the exit status.
  int Main();
  // A signal (or a closed standard output): the command under way ends where it can stop safely
  // (a poll loop after its pass, a download after its block in flight, an exchange at once), and
  // the program ends with 128 + n.
  void Signal(int n);

 private:
  // One command, from its first line to its closing record; returns its exit status.
  int Execute(const CliCommand& command);
  int Search(const CliCommand& command, ZelnetLink::Probe probe);
  int Single(const CliCommand& command, ConsoleOp op, void (TConsole::*run)());
  int Follow(const CliCommand& command);
  int Statistics(const CliCommand& command);
  int Download(const CliCommand& command);
  int Session();
  // Opens the port of --port, or finds the first of COM1 to COM4 that answers a Poll; 0, or the
  // exit status of a failure already reported.
  int EnsurePort();
  // The closing records: a result, or an error of this kind with its message and exit status.
  int Succeed(QJsonObject fields = {});
  int Fail(int status, const QString& kind, const QString& message, QJsonObject fields = {});
  // The failure of a console operation's result.
  int FailResult(int result);
  // The log lines of the command so far, for its closing record.
  QJsonArray TakeLines();

  // The session's input: lines read as they come, run one at a time.
  void ReadInput();
  void RunQueued();

  // ConsoleHost.
  void AddMessage(const QString& text) override;
  bool ShowMessages() const override { return options_.trace && !quiet_; }
  void ErrorBox(const QString& text) override;
  void Message(const QString& text) override { ErrorBox(text); }
  std::optional<QString> ChooseFile() override { return chosenFile_; }
  std::array<QString, 3> BitTexts(int group) const override;
  int EscrowChoice() const override { return escrowAction_; }
  int BarcodeLength() const override { return barcodeLength_; }
  uint32_t SearchBaud() const override { return options_.baud; }
  TProgressSteps& Progress() override { return progress_; }
  void RecordPortAttempt(const QString& line) override;
  void NoteOpenProblem(const QString& text) override;
  void Done(ConsoleOp op, int result, std::span<const uint8_t> answer) override;
  void Polled(int result, const PollAnswer& answer, bool changed) override;
  void BlockWritten(uint32_t done, uint32_t blocks) override;
  bool StopRequested() override { return signal_ != 0; }

  QJsonObject OpFields(ConsoleOp op, std::span<const uint8_t> answer) const;

  const CliOptions& options_;
  TCliOutput& out_;
  TNoProgress progress_;
  TConsole console_{*this};

  // The window's choices: bit-mask groups 1 (enable), 2 (escrow), 3 (security), the escrow
  // action, the barcode length.
  std::array<Mask, 3> masks_{Mask{0xFF, 0xFF, 0xFF}, Mask{}, Mask{}};
  int escrowAction_ = 0;
  int barcodeLength_ = 18;

  // The command under way.
  QString command_;
  QStringList lines_;
  QJsonObject fields_;
  std::map<ConsoleOp, int> results_;
  QString lastBox_;     // the last box of the command, already on standard error
  bool quiet_ = false;  // choosing the port: the probe's lines are not the command's
  bool running_ = false;
  bool downloading_ = false;
  std::optional<QString> chosenFile_;
  QStringList attempts_;
  QSet<QString> noted_;
  int signal_ = 0;

  // The poll loop under way, and its summary.
  struct FollowRun {
    bool active = false;
    std::optional<qint64> count;
    std::optional<uint8_t> until;
    bool untilReached = false;
    qint64 polls = 0;
    qint64 answered = 0;
    qint64 failures = 0;
    std::vector<std::pair<QString, qint64>> events;  // by status, in the order first seen
    qint64 stacked = 0;
    qint64 returned = 0;
    uint8_t status = 0;       // of the pass under way
    bool escrowOpen = false;  // an escrow not yet stacked or returned
  } follow_;

  // The session.
  bool session_ = false;
  std::deque<QString> queue_;
  QByteArray partial_;
  bool discarding_ = false;  // the rest of a line too long to take
  bool inputEnded_ = false;
  bool quit_ = false;
};

}  // namespace velkor::cli
