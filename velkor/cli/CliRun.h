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

class QSocketNotifier;

namespace velkor::cli {

class TCliRun final : private ConsoleHost {
 public:
  TCliRun(const CliOptions& options, TCliOutput& out);
  ~TCliRun() override;

  // Runs the command of the options, a session included; returns the exit status.
  int Main();
  // SIGINT, SIGTERM or SIGHUP: the command under way ends where it can stop safely (an exchange at
  // once, a search or a command at its next step, a poll loop after its pass), and the program
  // ends with 128 + n. Firmware is never cut by one signal: a download that has begun goes on to
  // its end (its blocks and DownloadFinish); a second signal stops it after the block in flight.
  void Signal(int n);
  // Standard output cannot be written any more: only the output ends. A poll loop ends after its
  // pass and a session after the command under way (nobody reads them); everything else, a
  // download above all, goes on to its end with its own exit status.
  void OutputBroken();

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
  // The result record with this exit status.
  int Result(int status, QJsonObject fields);
  // Whether a signal came: those noted but not yet delivered are taken first (an exchange whose
  // answers come at once never waits in the event loop, where they are delivered).
  bool Signalled();
  // A signal came between two steps: the command ends here, 128 + n.
  int Stopped();
  // The failure of a console operation's result.
  int FailResult(int result);
  // The log lines of the command so far, for its closing record.
  QJsonArray TakeLines();

  // The session's input: lines read as they come, cut and parsed while the queue has room (reading
  // waits while it is full), and run one at a time in their order.
  void ReadInput();
  void CutLines();
  void Queue(const QString& line, bool tooLong);
  void RunQueued();
  // Ends the poll loop under way (after its pass) when a "stop" or "quit" waits in the queue with
  // no other "poll --follow" before it: a stop belongs to the loop it follows.
  void StopLoopIfAsked();
  // The session ends after the command under way.
  void EndSession();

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
  bool StopRequested() override;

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
  bool downloadBegun_ = false;  // the command's Download went out
  std::optional<QString> chosenFile_;
  QStringList attempts_;
  QSet<QString> noted_;
  int signal_ = 0;   // the first signal
  int signals_ = 0;  // how many came
  bool outputBroken_ = false;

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
    bool unbounded = false;   // no --count, --seconds or --until: it runs until stopped
  } follow_;

  // The session: its input, the lines waiting to run (parsed as they are queued: a line that is
  // no command holds its message), and the bytes read but not yet cut into lines.
  struct Queued {
    QString line;
    std::optional<CliCommand> command;
    QString message;
  };
  bool session_ = false;
  QSocketNotifier* input_ = nullptr;  // disabled while the queue is full
  std::deque<Queued> queue_;
  QByteArray unread_;
  QByteArray partial_;
  bool discarding_ = false;  // the rest of a line too long to take
  bool inputEnded_ = false;
  bool quit_ = false;
};

}  // namespace velkor::cli
