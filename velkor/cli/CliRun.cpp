/*
 * Runs one command, or each command of a session, on a `TConsole` and turns the outcome into an
 * exit status and closing records. `Execute` clears the per-command state and either dispatches to
 * search, poll loop, statistics or download, or runs a single console operation from `kSingles`.
 * The console reports back through `AddMessage`, `ErrorBox`, `Done`, `Polled` and `BlockWritten`.
 * `Done` stores each operation's result in `results_` and merges its fields into `fields_`, which
 * the caller then reads. `Succeed`, `Result` and `Fail` write the one result or error record with
 * those fields and the lines gathered since the last record. `Signal` sets `signal_`, which turns
 * later outcomes into 128 + n.
 */
#include "CliRun.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QTimer>
#include <csignal>

#include "CliReports.h"
#include "CliSignals.h"
#include "DownloadProcedure.h"

namespace velkor::cli {

namespace {

using Kind = CliCommand::Kind;

// Bounds of what is kept: the lines of one command for its record, the port records of one
// search.
constexpr qsizetype kMaxLines = 1000;
// At most 16 port records are kept; `RecordPortAttempt` ignores the rest.
constexpr qsizetype kMaxAttempts = 16;

// The word a poll-loop "event" record gives each operation, matching the command words.
const char* OpName(ConsoleOp op) {
  switch (op) {
    case ConsoleOp::BusReset:
      return "reset --hard";
    case ConsoleOp::Reset:
      return "reset";
    case ConsoleOp::GetStatus:
      return "status";
    case ConsoleOp::SetSecurity:
      return "security";
    case ConsoleOp::EnableBills:
      return "enable";
    case ConsoleOp::DisableBills:
      return "disable";
    case ConsoleOp::Stack:
      return "stack";
    case ConsoleOp::Return:
      return "return";
    case ConsoleOp::Hold:
      return "hold";
    case ConsoleOp::Identification:
      return "identify";
    case ConsoleOp::SetupBarcode:
      return "barcode setup";
    case ConsoleOp::ExtractBarcode:
      return "barcode read";
    case ConsoleOp::GetBillTable:
      return "bill-table";
    case ConsoleOp::Poll:
      return "poll";
    case ConsoleOp::Crc32:
      return "crc32";
  }
  return "";
}

// The exit status, the error kind and the message of a console result other than success.
struct Failure {
  int status;
  const char* kind;
  QString message;
};
// Any code not listed is reported as a damaged answer (exit 4).
Failure FailureOf(int result) {
  switch (result) {
    case txTimeOut:
      return {kExitNoAnswer, "timeout", kTextTimeOut};
    case txCrcError:
      return {kExitNoAnswer, "damaged", kTextCrcError};
    case txInvalidCommand:
      return {kExitRefused, "invalid_command", kTextInvalidCommand};
    case txBadStatistics:
      return {kExitRefused, "bad_statistics", kTextBadStatistics};
    case txNoPort:
      return {kExitNoValidator, "no_port", kTextNoPort};
    case txBusy:
      return {kExitRefused, "busy", kTextBusy};
    case kNotFound:
      return {kExitNoValidator, "not_found", kTextBusNotFound};
    case kIncorrectValue:
      return {kExitUsage, "usage", kTextIncorrectValue};
    default:
      return {kExitNoAnswer, "damaged", kTextCrcError};
  }
}

// The commands that are one console operation on an open port.
struct SingleCommand {
  Kind kind;
  ConsoleOp op;
  void (TConsole::*run)();
};
// `Execute` looks the kind up here only after its special cases, so Reset reaches `ResetSoft` only
// when it is neither hard nor in need of a search.
constexpr SingleCommand kSingles[] = {
    {Kind::Status, ConsoleOp::GetStatus, &TConsole::GetStatus},
    {Kind::Identify, ConsoleOp::Identification, &TConsole::Identification},
    {Kind::BillTable, ConsoleOp::GetBillTable, &TConsole::GetBillTable},
    {Kind::Poll, ConsoleOp::Poll, &TConsole::Poll},
    {Kind::Crc32, ConsoleOp::Crc32, &TConsole::Crc32},
    {Kind::Enable, ConsoleOp::EnableBills, &TConsole::EnableBills},
    {Kind::Disable, ConsoleOp::DisableBills, &TConsole::DisableBills},
    {Kind::Security, ConsoleOp::SetSecurity, &TConsole::SetSecurity},
    {Kind::Stack, ConsoleOp::Stack, &TConsole::Stack},
    {Kind::Return, ConsoleOp::Return, &TConsole::Return},
    {Kind::Hold, ConsoleOp::Hold, &TConsole::Hold},
    {Kind::BarcodeSetup, ConsoleOp::SetupBarcode, &TConsole::SetupBarcode},
    {Kind::BarcodeRead, ConsoleOp::ExtractBarcode, &TConsole::ExtractBarcode},
    {Kind::Reset, ConsoleOp::Reset, &TConsole::ResetSoft},
};

// Keys in `from` replace the same keys already in `into`.
void Merge(QJsonObject& into, const QJsonObject& from) {
  for (auto it = from.begin(); it != from.end(); ++it) into.insert(it.key(), it.value());
}

}  // namespace

TCliRun::TCliRun(const CliOptions& options, TCliOutput& out) : options_(options), out_(out) {
  // With --port, the console's search is limited to that one port.
  if (!options_.port.isEmpty()) console_.SearchPorts = {options_.port};
  out_.OnBroken = [this] { OutputBroken(); };
}

TCliRun::~TCliRun() = default;

int TCliRun::Main() {
  // The schema record comes before any other record and is named after the command.
  if (out_.Json()) out_.Schema(options_.command.name);
  return options_.command.kind == Kind::Session ? Session() : Execute(options_.command);
}

// The first signal's number is kept for the exit status, while every signal is counted. During a
// download the first signal only warns. Otherwise, a poll loop ends after its current pass, a
// waiting exchange has its read ended at once, and an idle session leaves the event loop.
void TCliRun::Signal(int n) {
  ++signals_;
  if (signal_ == 0) signal_ = n;
  quit_ = true;
  if (downloading_) {
    // StopRequested() is true from the second signal on.
    if (signals_ == 1) {
      out_.Error(QStringLiteral("%1: the download goes on to its end; a second signal stops it "
                                "after the block in flight and leaves the firmware incomplete")
                     .arg(QLatin1String(SignalName(n))));
    }
    return;
  }
  if (follow_.active) {
    console_.PollActive = 0;  // after the pass under way
  } else if (console_.Link.ExchangeBusy()) {
    console_.Link.TimerComPortTimer();  // the waiting read ends now
  }
  if (session_ && !running_) QCoreApplication::exit(0);
}

// Pending events are processed before `signal_` is read, so the answer takes in whatever they
// delivered.
bool TCliRun::Signalled() {
  QCoreApplication::processEvents();
  return signal_ != 0;
}

// During a download two signals are needed; otherwise one is enough.
bool TCliRun::StopRequested() {
  Signalled();
  return downloading_ ? signals_ >= 2 : signal_ != 0;
}

// Output is unusable, so the poll loop ends after its pass and a session ends.
void TCliRun::OutputBroken() {
  outputBroken_ = true;
  if (follow_.active) console_.PollActive = 0;
  if (session_) EndSession();
}

// ---- One command.

int TCliRun::Execute(const CliCommand& c) {
  // Per-command state is cleared so records carry only this command's lines, fields and results.
  command_ = c.name;
  lines_.clear();
  fields_ = {};
  results_.clear();
  lastBox_.clear();
  downloadBegun_ = false;
  running_ = true;
  // The guard clears `running_` on every return path; `Signal` tests it to decide whether an idle
  // session may exit.
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{running_};

  // The window's choices this command sets.
  if (c.bills) masks_[0] = *c.bills;
  if (c.escrow) masks_[1] = *c.escrow;
  if (c.security) masks_[2] = *c.security;
  if (c.escrowAction) escrowAction_ = *c.escrowAction;
  if (c.barcodeLength) barcodeLength_ = *c.barcodeLength;

  if (Signalled()) return Stopped();
  switch (c.kind) {
    case Kind::Find:
      return Search(c, ZelnetLink::Probe::BusReset);
    case Kind::Reset:
      // reset --hard searches with a bus reset, as find does.
      if (c.hard) return Search(c, ZelnetLink::Probe::BusReset);
      // Without --port and with no port open yet, Reset searches as the window's does.
      if (options_.port.isEmpty() && !console_.Link.IsOpen())
        return Search(c, ZelnetLink::Probe::Reset);
      break;
    case Kind::Poll:
      if (c.follow) return Follow(c);
      break;
    case Kind::Statistics:
      return Statistics(c);
    case Kind::Download:
      return Download(c);
    default:
      break;
  }
  // A kind that has no entry, such as Quit or Stop, ends as usage.
  for (const SingleCommand& single : kSingles) {
    if (single.kind == c.kind) return Single(c, single.op, single.run);
  }
  return kExitUsage;
}

// The reset itself searches the ports; `Done` records its result in `results_`, and a missing
// entry counts as not found. Each recorded port attempt becomes an indented line, which `Fail`
// prints as a separate error line.
int TCliRun::Search(const CliCommand& c, ZelnetLink::Probe probe) {
  attempts_.clear();
  if (probe == ZelnetLink::Probe::BusReset) {
    console_.BusReset();
  } else {
    console_.ResetSoft();
  }
  const ConsoleOp op =
      probe == ZelnetLink::Probe::BusReset ? ConsoleOp::BusReset : ConsoleOp::Reset;
  const int result = results_.count(op) ? results_[op] : kNotFound;
  if (Signalled()) return Stopped();
  if (result != txOk) {
    QString message = probe == ZelnetLink::Probe::BusReset ? kTextBusNotFound : kTextResetNotFound;
    for (const QString& attempt : attempts_) message += QStringLiteral("\n  ") + attempt;
    return Fail(kExitNoValidator, QStringLiteral("not_found"), message);
  }
  // The result's "port" and "target" came with the search's Done.
  if (c.kind == Kind::Find && !out_.Json())
    out_.Line(console_.OpenPortName() + QLatin1Char(' ') + console_.Link.PortTarget());
  return Succeed();
}

// An open port is kept. With --port, the reason for a failure is taken in turn from the port's
// problem text, the last recorded attempt, or the bare port name.
int TCliRun::EnsurePort() {
  if (console_.Link.IsOpen()) return kExitOk;
  attempts_.clear();
  if (!options_.port.isEmpty()) {
    if (console_.OpenPort(options_.port, options_.baud)) return kExitOk;
    // The port library's reason with its fix, or the record of the attempt ("COM2: /dev/ttyUSB1
    // (user map) - missing").
    const QString problem = console_.Link.OpenProblem();
    QString why = problem.isEmpty() ? QString() : options_.port + QStringLiteral(": ") + problem;
    if (why.isEmpty()) why = attempts_.isEmpty() ? options_.port : attempts_.last();
    return Fail(kExitNoValidator, QStringLiteral("no_port"), QStringLiteral("cannot open ") + why);
  }
  // The first of COM1 to COM4 that answers a Poll: no reset, no wait, and its exchanges are not
  // the command's (they go to standard error with --trace).
  quiet_ = true;
  const int found = console_.Search(ZelnetLink::Probe::Poll);
  quiet_ = false;
  if (found) return kExitOk;
  QString message = QStringLiteral("no validator answered a Poll on COM1 to COM4");
  for (const QString& attempt : attempts_) message += QStringLiteral("\n  ") + attempt;
  return Fail(kExitNoValidator, QStringLiteral("not_found"), message);
}

int TCliRun::Single(const CliCommand& c, ConsoleOp op, void (TConsole::*run)()) {
  if (const int status = EnsurePort()) return status;
  if (Signalled()) return Stopped();
  (console_.*run)();
  // An operation that reported no result counts as no port.
  const int result = results_.count(op) ? results_[op] : txNoPort;
  if (result == kNotSent) {
    // Enable Bill Types with no bill type enabled sends nothing, as the window's button.
    if (!out_.Json())
      out_.Error(QStringLiteral("%1: no bill type enabled, nothing sent").arg(c.name));
    return Succeed({{QStringLiteral("sent"), false}});
  }
  return result == txOk ? Succeed() : FailResult(result);
}

// ---- The poll loop.

int TCliRun::Follow(const CliCommand& c) {
  if (const int status = EnsurePort()) return status;
  if (Signalled()) return Stopped();
  // Counters and events from an earlier loop are cleared.
  follow_ = {};
  follow_.count = c.count;
  follow_.until = c.until;
  QElapsedTimer elapsed;
  elapsed.start();
  QTimer limit;
  if (c.seconds) {
    limit.setSingleShot(true);
    limit.setTimerType(Qt::PreciseTimer);
    QObject::connect(&limit, &QTimer::timeout, [this] { console_.PollActive = 0; });
    // Seconds become milliseconds, capped at 2e9 to fit an int; e.g. 3.5 gives 3500. When the
    // timer fires, the loop ends after its pass.
    limit.start(static_cast<int>(std::min(*c.seconds * 1000, 2e9)));
  }
  if (!console_.BeginPoll()) return FailResult(txNoPort);
  follow_.active = true;
  // Unbounded: only a stop, a signal or lost output ends this loop.
  follow_.unbounded = !c.count && !c.seconds && !c.until;
  // A signal, a closed output, a "stop" already queued, or the end of a session's input for a loop
  // that only a "stop" would end, may have come before the loop's first pass.
  if (signal_ || outputBroken_ || (session_ && inputEnded_ && follow_.unbounded))
    console_.PollActive = 0;
  if (session_) StopLoopIfAsked();
  // Runs passes until `PollActive` is 0; each pass reports through `Polled`.
  console_.RunPoll();
  follow_.active = false;
  limit.stop();

  const double seconds = static_cast<double>(elapsed.elapsed()) / 1000;
  int status = kExitOk;
  QString stop;
  // Checked in this order: a signal or lost output (counted as SIGPIPE) gives 128 + n, answering
  // none of the polls gives 4, and an unreached --until gives 1.
  if (signal_ || outputBroken_) {
    const int n = signal_ ? signal_ : SIGPIPE;
    status = kExitSignalBase + n;
    stop = QLatin1String(SignalName(n));
  } else if (follow_.polls > 0 && follow_.answered == 0) {
    status = kExitNoAnswer;
  } else if (follow_.until && !follow_.untilReached) {
    status = kExitRefused;
  }
  QJsonObject events;
  QStringList eventText;
  // Events appear in the order their statuses were first seen.
  for (const auto& [name, n] : follow_.events) {
    events.insert(name, n);
    eventText << QStringLiteral("%1 %2").arg(name).arg(n);
  }
  if (out_.Json()) {
    out_.Record(
        QStringLiteral("summary"), command_,
        {{QStringLiteral("polls"), follow_.polls},
         {QStringLiteral("answered"), follow_.answered},
         {QStringLiteral("failures"), follow_.failures},
         {QStringLiteral("events"), events},
         {QStringLiteral("escrows"), QJsonObject{{QStringLiteral("stacked"), follow_.stacked},
                                                 {QStringLiteral("returned"), follow_.returned}}},
         {QStringLiteral("seconds"), seconds},
         {QStringLiteral("until_reached"),
          follow_.until ? QJsonValue(follow_.untilReached) : QJsonValue()},
         {QStringLiteral("stopped_by"), stop.isEmpty() ? QJsonValue() : QJsonValue(stop)},
         {QStringLiteral("exit"), status}});
  } else {
    out_.Line(QStringLiteral("Polls: %1 (%2 answered, %3 failed) in %4 s")
                  .arg(follow_.polls)
                  .arg(follow_.answered)
                  .arg(follow_.failures)
                  .arg(seconds, 0, 'f', 1));
    out_.Line(QStringLiteral("Events: ") + (eventText.isEmpty()
                                                ? QStringLiteral("none")
                                                : eventText.join(QStringLiteral(", "))));
    out_.Line(QStringLiteral("Escrows: %1 stacked, %2 returned")
                  .arg(follow_.stacked)
                  .arg(follow_.returned));
    if (!stop.isEmpty()) out_.Line(QStringLiteral("Stopped by ") + stop);
    if (follow_.until && !follow_.untilReached)
      out_.Error(QStringLiteral("poll --follow: %1 not reached").arg(StatusKey(*follow_.until)));
  }
  return status;
}

// Counts each pass of the active loop. A failure becomes an error event with the lines gathered so
// far. A changed status is counted under its `StatusKey` and opens an escrow for `Done`'s
// counting. Reaching --until, or --count polls (e.g. the fifth of 5), ends the loop after this
// pass.
void TCliRun::Polled(int result, const PollAnswer& answer, bool changed) {
  if (!follow_.active) return;
  ++follow_.polls;
  if (result != txOk) {
    ++follow_.failures;
    const Failure failure = FailureOf(result);
    if (out_.Json()) {
      out_.Record(QStringLiteral("event"), command_,
                  {{QStringLiteral("event"), QStringLiteral("error")},
                   {QStringLiteral("error"), QLatin1String(failure.kind)},
                   {QStringLiteral("message"), failure.message},
                   {QStringLiteral("lines"), TakeLines()}});
    }
  } else {
    ++follow_.answered;
    follow_.status = answer.status;
    if (changed) {
      const QString key = StatusKey(answer.status);
      auto it = std::find_if(follow_.events.begin(), follow_.events.end(),
                             [&key](const auto& e) { return e.first == key; });
      if (it == follow_.events.end()) {
        follow_.events.emplace_back(key, 1);
      } else {
        ++it->second;
      }
      if (answer.status == kStatusEscrow) follow_.escrowOpen = true;
      if (out_.Json()) {
        QJsonObject fields = PollFields(answer, console_.BillNames);
        fields.insert(QStringLiteral("event"), QStringLiteral("status"));
        out_.Record(QStringLiteral("event"), command_, fields);
      }
    }
    if (follow_.until && answer.status == *follow_.until) {
      follow_.untilReached = true;
      console_.PollActive = 0;
    }
  }
  if (follow_.count && follow_.polls >= *follow_.count) console_.PollActive = 0;
}

// ---- Statistics.

int TCliRun::Statistics(const CliCommand&) {
  if (const int status = EnsurePort()) return status;
  if (Signalled()) return Stopped();
  const StatisticsOutcome outcome = console_.RequestStatistics();
  switch (outcome) {
    case StatisticsOutcome::Ok:
      break;
    // The exchange succeeded but the block failed its check: refused as statistics_not_correct;
    // otherwise the exchange's own failure is reported.
    case StatisticsOutcome::NotCorrect: {
      const int result = console_.StatisticsResult();
      if (result != txOk) return FailResult(result);
      return Fail(kExitRefused, QStringLiteral("statistics_not_correct"), kTextBadStatistics);
    }
    default:
      return FailResult(console_.StatisticsResult());
  }
  const std::span<const uint8_t> block = console_.StatisticsBlock();
  if (out_.Json()) return Succeed({{QStringLiteral("statistics"), StatisticsFields(block)}});
  for (const QString& line : StatisticsTreeLines(block)) out_.Line(line);
  return Succeed();
}

// ---- Download.

int TCliRun::Download(const CliCommand& c) {
  // The file is read once and checked whole before anything goes out (both passes, into an image
  // of its own); those bytes are what the validator gets, whatever happens to the file meanwhile.
  const QFileInfo info(c.file);
  // Any file problem exits with usage status (2) before a port is opened.
  const auto badFile = [&](const QString& why) {
    return Fail(kExitUsage, QStringLiteral("file"), QStringLiteral("%1: %2").arg(c.file, why));
  };
  if (!info.exists()) return badFile(QStringLiteral("no such file"));
  if (!info.isFile()) return badFile(QStringLiteral("not a regular file"));
  std::string contents;
  if (!ReadFirmwareFile(c.file, contents)) return badFile(QStringLiteral("cannot be read"));
  if (!IsHexFileName(c.file.toStdString()))
    return badFile(QStringLiteral("not a HEX file (its name must end in hex or HEX)"));
  std::string detail;
  TNoProgress quiet;
  if (!CheckHexFile(contents, quiet, &detail))
    return badFile(QStringLiteral("ERROR HEX-FILE!!! ") + QString::fromStdString(detail));
  {
    // Loading into a separate image only checks the file; the image is freed at the end of this
    // block, and `contents` is what gets sent.
    auto image = std::make_unique<FirmwareImageBytes>();
    HexLoadState state;
    if (LoadHexImage(contents, *image, state, quiet, &detail) != HexLoadResult::Ok)
      return badFile(QStringLiteral("ERROR HEX-FILE!!! ") + QString::fromStdString(detail));
  }
  if (const int status = EnsurePort()) return status;
  if (Signalled()) return Stopped();

  // From the Download command on, one signal no longer stops anything (Signal).
  chosenFile_ = c.file;
  downloading_ = true;
  downloadBegun_ = true;
  const DownloadOutcome outcome = console_.Download(contents);
  // A signal that arrived during the last block is taken in before `downloading_` is cleared.
  Signalled();
  downloading_ = false;
  chosenFile_.reset();

  QJsonObject fields{{QStringLiteral("file"), c.file},
                     {QStringLiteral("blocks"), static_cast<qint64>(outcome.blocks)},
                     {QStringLiteral("block_size"), static_cast<qint64>(outcome.blockSize)}};
  if (outcome.command != txOk) return FailResult(outcome.command);
  const TFirmwareDownload::Failure& failure = outcome.failure;
  // A zero or negative exchange is a console result code mapped by `FailureOf`; a positive one
  // means the validator answered, with its code shown in hex, e.g. 5 gives "answered 05".
  const auto exchangeFailure = [&](const QString& what) {
    if (failure.exchange <= 0) {
      const Failure f = FailureOf(failure.exchange);
      return Fail(f.status, QLatin1String(f.kind), what + QStringLiteral(": ") + f.message, fields);
    }
    return Fail(kExitRefused, QStringLiteral("refused"),
                what + QStringLiteral(": answered 0x%1").arg(failure.code, 2, 16, QLatin1Char('0')),
                fields);
  };
  if (!outcome.downloadMode) return exchangeFailure(QStringLiteral("DownloadStart"));
  // The validator is in download mode from here on: whatever ends the download, something was
  // sent, so no exit status says otherwise.
  const auto resultLine = [](DownloadResult r) {
    const std::string_view line = DownloadResultLine(r);
    return QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()));
  };
  // Refused rather than usage, since download mode was already entered.
  if (!outcome.fileTaken || outcome.result == dlHexError)
    return Fail(kExitRefused, QStringLiteral("file"),
                resultLine(dlHexError) + QStringLiteral(" the BV stays in download mode"), fields);
  switch (outcome.result) {
    case dlOk:
      // A download that ends whole still gives a result record, but a signal during it makes the
      // exit status 128 + n.
      if (!signal_) return Result(kExitOk, fields);
      out_.Error(QStringLiteral("%1: the firmware is written whole; stopped by %2")
                     .arg(command_, QLatin1String(SignalName(signal_))));
      fields.insert(QStringLiteral("stopped_by"), QLatin1String(SignalName(signal_)));
      return Result(kExitSignalBase + signal_, fields);
    case dlStopped:
      return Fail(kExitSignalBase + signal_, QStringLiteral("stopped"), resultLine(dlStopped),
                  fields);
    case dlHexError:
    case dlExchangeError:
      break;
  }
  // A block that failed is named by its address in six hex digits, with the number of times it was
  // sent.
  if (failure.blockAddress >= 0) {
    fields.insert(QStringLiteral("failed_block_address"),
                  static_cast<qint64>(failure.blockAddress));
    fields.insert(QStringLiteral("attempts"), failure.attempts);
    return exchangeFailure(
        QStringLiteral("the block at 0x%1, sent %2 time(s); the firmware in the "
                       "BV is incomplete")
            .arg(static_cast<qint64>(failure.blockAddress), 6, 16, QLatin1Char('0'))
            .arg(failure.attempts));
  }
  return exchangeFailure(resultLine(dlExchangeError));
}

void TCliRun::BlockWritten(uint32_t done, uint32_t blocks) {
  out_.Progress(command_, done, blocks);
}

// ---- The closing records.

QJsonArray TCliRun::TakeLines() {
  QJsonArray lines = QJsonArray::fromStringList(lines_);
  lines_.clear();
  return lines;
}

// Every success passes here, so a late signal still ends the command as stopped.
int TCliRun::Succeed(QJsonObject fields) {
  // A signal that came after the last exchange still ends the command as stopped.
  if (Signalled()) return Stopped();
  return Result(kExitOk, std::move(fields));
}

// Only JSON mode writes a record; text mode has already printed its lines.
int TCliRun::Result(int status, QJsonObject fields) {
  if (out_.Json()) {
    Merge(fields_, fields);
    fields_.insert(QStringLiteral("exit"), status);
    fields_.insert(QStringLiteral("lines"), TakeLines());
    out_.Record(QStringLiteral("result"), command_, fields_);
  }
  return status;
}

int TCliRun::Stopped() {
  return Fail(
      kExitSignalBase + signal_, QStringLiteral("stopped"),
      QStringLiteral("stopped by %1 before its end").arg(QLatin1String(SignalName(signal_))));
}

// A signal turns every status but usage into 128 + n. Before a download begins it also rewrites
// the error as "stopped". Text that `ErrorBox` already printed is cut from the front, and each
// remaining line goes to standard error prefixed with the command.
int TCliRun::Fail(int status, const QString& kind, const QString& message, QJsonObject fields) {
  QString why = message;
  QString errorKind = kind;
  if (signal_ && status != kExitUsage) {
    status = kExitSignalBase + signal_;
    fields.insert(QStringLiteral("stopped_by"), QLatin1String(SignalName(signal_)));
    // Whatever the exchange in flight made of it; a download, which one signal does not stop,
    // keeps its own error.
    if (!downloadBegun_ && kind != QLatin1String("stopped")) {
      errorKind = QStringLiteral("stopped");
      why = QStringLiteral("stopped by %1: %2").arg(QLatin1String(SignalName(signal_)), message);
    }
  }
  // A box already said the first part.
  QString rest = why;
  if (!lastBox_.isEmpty() && rest.startsWith(lastBox_)) rest = rest.mid(lastBox_.size());
  for (const QString& line : rest.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
    out_.Error(command_ + QStringLiteral(": ") + line.trimmed());
  if (out_.Json()) {
    Merge(fields_, fields);
    fields_.insert(QStringLiteral("error"), errorKind);
    fields_.insert(QStringLiteral("message"), why);
    fields_.insert(QStringLiteral("exit"), status);
    fields_.insert(QStringLiteral("lines"), TakeLines());
    out_.Record(QStringLiteral("error"), command_, fields_);
  }
  return status;
}

int TCliRun::FailResult(int result) {
  const Failure f = FailureOf(result);
  return Fail(f.status, QLatin1String(f.kind), f.message);
}

// ---- What the console writes and asks.

void TCliRun::AddMessage(const QString& text) {
  // Search traffic goes to standard error, and only with --trace.
  if (quiet_) {
    if (options_.trace) out_.Error(text);
    return;
  }
  if (!out_.Json()) return out_.Line(text);
  // The lines a JSON record carries: those since the last record, the newest kMaxLines.
  if (lines_.size() >= kMaxLines) lines_.removeFirst();
  lines_ << text;
  const bool request = text.startsWith(QLatin1String("-> "));
  // Frame lines also give a trace record: commas are removed and whitespace collapsed, e.g. "->
  // 02, 03" gives frame "02 03".
  if (request || text.startsWith(QLatin1String("<- "))) {
    QString frame = text.mid(3);
    frame.remove(QLatin1Char(','));
    out_.Record(
        QStringLiteral("trace"), command_,
        {{QStringLiteral("direction"), request ? QStringLiteral("->") : QStringLiteral("<-")},
         {QStringLiteral("frame"), frame.simplified()}});
  }
}

void TCliRun::ErrorBox(const QString& text) {
  // A stopped search's "not found" is the stop's doing; the closing record says it.
  if (quiet_ || (signal_ && !downloadBegun_)) return;
  // Remembered so that `Fail` does not repeat this text.
  lastBox_ = text;
  out_.Error(command_.isEmpty() ? text : command_ + QStringLiteral(": ") + text);
}

std::array<QString, 3> TCliRun::BitTexts(int group) const {
  // Groups outside 1 to 3 are clamped: 0 reads the bills mask and 5 the security mask.
  return MaskEditTexts(masks_[static_cast<size_t>(std::clamp(group, 1, 3) - 1)]);
}

void TCliRun::RecordPortAttempt(const QString& line) {
  if (attempts_.size() < kMaxAttempts) attempts_ << line;
}

void TCliRun::NoteOpenProblem(const QString& text) {
  // Each distinct problem text is printed once per run.
  if (noted_.contains(text)) return;
  noted_.insert(text);
  out_.Error(text);
}

// In the poll loop, a Stack or Return counts toward the escrow totals only while an escrow is open
// and the last poll showed escrow, so each escrow is counted once. Outside the loop the result
// goes to `results_` for the caller, and its fields to the closing record.
void TCliRun::Done(ConsoleOp op, int result, std::span<const uint8_t> answer) {
  if (quiet_) return;
  const QJsonObject fields = result == txOk ? OpFields(op, answer) : QJsonObject{};
  if (follow_.active) {
    // An action of the poll loop.
    if ((op == ConsoleOp::Stack || op == ConsoleOp::Return) && result == txOk &&
        follow_.escrowOpen && follow_.status == kStatusEscrow) {
      follow_.escrowOpen = false;
      ++(op == ConsoleOp::Stack ? follow_.stacked : follow_.returned);
    }
    // `kNotSent` (nothing sent) is not counted as a failure.
    if (result != txOk && result != kNotSent) ++follow_.failures;
    if (out_.Json()) {
      QJsonObject record = fields;
      record.insert(QStringLiteral("event"), QLatin1String(OpName(op)));
      record.insert(QStringLiteral("ok"), result == txOk);
      if (result != txOk && result != kNotSent) {
        const Failure f = FailureOf(result);
        record.insert(QStringLiteral("error"), QLatin1String(f.kind));
        record.insert(QStringLiteral("message"), f.message);
      }
      record.insert(QStringLiteral("lines"), TakeLines());
      out_.Record(QStringLiteral("event"), command_, record);
    }
    return;
  }
  results_[op] = result;
  Merge(fields_, fields);
}

QJsonObject TCliRun::OpFields(ConsoleOp op, std::span<const uint8_t> answer) const {
  // Most decoders take only the answer's data part; Crc32 checks the whole answer's length itself.
  const std::span<const uint8_t> data = AnswerData(answer);
  switch (op) {
    case ConsoleOp::GetStatus:
      return StatusFields(data);
    case ConsoleOp::Identification:
      return IdentificationFields(data);
    case ConsoleOp::GetBillTable:
      return BillTableFields(data);
    case ConsoleOp::Poll:
      return PollFields(ReadPollAnswer(data), console_.BillNames);
    case ConsoleOp::Crc32:
      return Crc32Fields(answer);
    case ConsoleOp::ExtractBarcode:
      return BarcodeFields(data, barcodeLength_);
    case ConsoleOp::SetupBarcode:
      return {{QStringLiteral("length"), barcodeLength_}};
    case ConsoleOp::EnableBills:
      return {{QStringLiteral("enabled"), MaskList(masks_[0])},
              {QStringLiteral("escrow"), MaskList(masks_[1])}};
    case ConsoleOp::SetSecurity:
      return {{QStringLiteral("security"), MaskList(masks_[2])}};
    case ConsoleOp::BusReset:
    case ConsoleOp::Reset:
      // A reset or search that left no port open adds no port or target fields.
      if (console_.OpenPortName().isEmpty()) return {};
      return {{QStringLiteral("port"), console_.OpenPortName()},
              {QStringLiteral("target"), console_.Link.PortTarget()}};
    default:
      return {};
  }
}

}  // namespace velkor::cli
