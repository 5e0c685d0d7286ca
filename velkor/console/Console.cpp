/*
 * Runs every device operation for a face that implements ConsoleHost. Each command goes through
 * TDeviceCommands, its lines go into the host's log, and host_.Done gets the operation with the
 * command's last result and answer. Searches drive the host's progress bar and remember the name
 * of the port they found. The poll loop is split in two: BeginPoll sets PollActive and RunPoll
 * clears it when the cycle ends. Each download builds a new procedure, but the firmware image and
 * the HEX load state are kept across downloads.
 */
#include "Console.h"

#include <QByteArray>
#include <string_view>

#include "WindowChoices.h"

namespace velkor {

// The link's callbacks capture `host` by reference, so the host must outlive the console.
TConsole::TConsole(ConsoleHost& host)
    : Link(LinkHost{[&host](const QString& line) { host.AddMessage(line); },
                    [&host] { return host.ShowMessages(); },
                    [&host](const QString& text) { host.ErrorBox(text); },
                    [&host](const QString& text) { host.NoteOpenProblem(text); }}),
      host_(host),
      firmwareImage_(std::make_unique<FirmwareImageBytes>()) {
  Link.SetPortRecord([&host](const QString& line) { host.RecordPortAttempt(line); });
  Link.SetSearchStop([&host] { return host.StopRequested(); });
  // The image starts as all 0xFF, so bytes that no HEX file writes stay 0xFF.
  firmwareImage_->fill(0xFF);
}

TConsole::~TConsole() = default;  // the link releases the port

void TConsole::Show(const QStringList& lines) {
  for (const QString& line : lines) host_.AddMessage(line);
}

// Done runs after the lines are shown. A failed command returns no lines, so only the result given
// to Done reports the failure; LastAnswer is empty unless the result is txOk.
void TConsole::Run(ConsoleOp op, const QStringList& lines) {
  Show(lines);
  host_.Done(op, Commands.LastResult(), Commands.LastAnswer());
}

int TConsole::Search(ZelnetLink::Probe probe) {
  TProgressSteps& progress = host_.Progress();
  // The bar's maximum is the probe's step count; the search sets the position and leaves it there.
  progress.SetMax(ZelnetLink::SearchSteps(probe));
  const int found = Link.Search(
      probe, SearchPorts, [this] { return host_.SearchBaud(); },
      [&progress](int n) { progress.SetPosition(n); });
  // found is counted from 1; for example, found 2 names SearchPorts[1].
  if (found) openName_ = SearchPorts[found - 1];
  return found;
}

bool TConsole::OpenPort(const QString& name, uint32_t baud) {
  if (!Link.OpenPort(name, baud)) return false;
  openName_ = name;
  return true;
}

int TConsole::BusReset() {
  const int found = Search(ZelnetLink::Probe::BusReset);
  if (found) {
    Show({kSeparator, QStringLiteral("Device has found on %1!").arg(SearchPorts[found - 1])});
  } else {
    host_.ErrorBox(kTextBusNotFound);
  }
  // Done is reported before the extra Poll, so that Poll reports its own Done(ConsoleOp::Poll).
  host_.Done(ConsoleOp::BusReset, found ? txOk : kNotFound, {});
  if (found) Poll();
  host_.Progress().SetPosition(0);
  return found;
}

void TConsole::ResetSoft() {
  // With a port open, only the Reset command is sent and no search takes place.
  if (Link.IsOpen()) {
    Run(ConsoleOp::Reset, Commands.Reset());
    host_.Progress().SetPosition(0);
    return;
  }
  const int found = Search(ZelnetLink::Probe::Reset);
  if (found) {
    Show({kSeparator, QStringLiteral("The device is found in %1!").arg(SearchPorts[found - 1]),
          kTextResetDone});
  } else {
    host_.ErrorBox(kTextResetNotFound);
  }
  host_.Progress().SetPosition(0);
  host_.Done(ConsoleOp::Reset, found ? txOk : kNotFound, {});
}

bool TConsole::ReadBitEdits(int group, std::array<uint8_t, 3>& bytes) {
  // Group is 1 (enable), 2 (escrow) or 3 (security); the box appears at most once per call.
  if (ParseBitTexts(host_.BitTexts(group), bytes)) return true;
  host_.ErrorBox(kTextIncorrectValue);
  return false;
}

void TConsole::SetSecurity() {
  if (TDeviceCommands::Bits security{}; ReadBitEdits(3, security)) {
    Run(ConsoleOp::SetSecurity, Commands.SetSecurity(security));
  } else {
    // The box has already been shown by ReadBitEdits; Done then gets kIncorrectValue and nothing
    // is sent.
    host_.Done(ConsoleOp::SetSecurity, kIncorrectValue, {});
  }
}

void TConsole::EnableBills() {
  std::array<uint8_t, 3> enable{};
  std::array<uint8_t, 3> escrow{};
  // The && stops at the first bad group, so group 2 is not read and only one box appears.
  if (ReadBitEdits(1, enable) && ReadBitEdits(2, escrow)) {
    Run(ConsoleOp::EnableBills, Commands.EnableBills(enable, escrow));
  } else {
    host_.Done(ConsoleOp::EnableBills, kIncorrectValue, {});
  }
}

void TConsole::SetupBarcode() {
  Run(ConsoleOp::SetupBarcode, Commands.SetupBarcode(host_.BarcodeLength()));
}

void TConsole::ExtractBarcode() {
  Run(ConsoleOp::ExtractBarcode, Commands.ExtractBarcode(host_.BarcodeLength()));
}

bool TConsole::BeginPoll() {
  if (!Link.IsOpen()) {
    host_.ErrorBox(kTextNoPort);
    return false;
  }
  // An already running loop gives false with no box, unlike a missing port.
  if (PollActive) return false;
  PollActive = 1;
  return true;
}

TPollCycle::End TConsole::RunPoll() {
  // The validator is reset before the first pass; PollActive is cleared afterwards so that a later
  // BeginPoll can start again.
  ResetSoft();
  const TPollCycle::End end = TPollCycle(Link, *this).Run(PollActive, CloseRequested);
  PollActive = 0;
  return end;
}

StatisticsOutcome TConsole::RequestStatistics() {
  const StatisticsOutcome outcome = statistics_.Run();
  // Some outcomes have no line, and then nothing is logged.
  if (const QString line = TStatisticsRequest::OutcomeLine(outcome); !line.isEmpty()) {
    host_.AddMessage(line);
  }
  return outcome;
}

DownloadOutcome TConsole::Download(std::optional<std::string_view> contents) {
  return TDownloadProcedure(Link, host_.Progress(), *this).Run(*firmwareImage_, hexLoad_, contents);
}

}  // namespace velkor
