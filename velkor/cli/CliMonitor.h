// velkor-cli monitor: the line monitor's face. It reads two tapped lines (or a proxy for a host
// program on this PC), decodes every frame with Velkor's rules, and writes one line per frame (or
// JSON Lines of velkor-cli's schema) and, with -w, a pcapng capture for Wireshark:
//   velkor-cli monitor --host-line PORT --unit-line PORT [--baud RATE] [-w FILE|-] [--json]
//                      [--seconds S] [--linktype 147..162]
//   velkor-cli monitor --proxy LINK --unit-line PORT [...]
//   velkor-cli monitor --read FILE.pcapng [--json]
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

#include "LineFramer.h"

namespace velkor::cli {

struct MonitorOptions {
  QString hostLine;
  QString unitLine;
  QString proxy;
  QString read;
  QString write;  // "-" for standard output
  uint32_t baud = 9600;
  bool json = false;
  std::optional<double> seconds;
  uint16_t linkType = 147;
};

// What the text output (and the dissector's Info column) shows of a record beside its bytes: its
// meaning's lines joined by " | ", "Error CRC!" first for a bad check code, or what its bytes are
// when they form no frame.
QString MeaningText(const monitor::LineRecord& record, const QStringList& lines);

// Whether velkor-cli's arguments name the monitor command (its first word that is no option).
bool IsMonitorCommand(const QStringList& args);

// Parses the monitor's arguments (the program's arguments without its name); false with the
// reason in `message`. `help` is set for --help.
bool ParseMonitorArguments(const QStringList& args, MonitorOptions& options, bool& help,
                           QString& message);
QString MonitorUsage();

// Runs the monitor to its end; the exit status.
int RunMonitor(const MonitorOptions& options);
// The command from the program's arguments: usage, errors, then RunMonitor.
int MonitorMain(const QStringList& args);

}  // namespace velkor::cli
