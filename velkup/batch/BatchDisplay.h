// What velkup-batch shows while it runs and at its end: the engine's terminal face. On a terminal,
// one line per port is updated in place (port, image, percentage, blocks, elapsed time); otherwise
// plain lines are written only when an image starts, at every 10 % and when it ends, so a log stays
// readable. Everything goes through a TOutputWriter: a port never waits for the output.
#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <cstdio>
#include <mutex>
#include <vector>

#include "BatchUnits.h"
#include "OutputWriter.h"
#include "PortEvents.h"
#include "UpdateSequence.h"

namespace velkup {

class TBatchDisplay : public TPortEvents {
 public:
  // watch: the ports take unit after unit (--watch), each done unit gets a line of its own.
  // Warnings go to err.
  TBatchDisplay(std::FILE* out, bool terminal, const QStringList& ports, bool watch = false,
                std::FILE* err = stderr);

  // From the ports' threads.
  void UnitStarted(int port) override;
  void StateChanged(int port, TPortState state) override;
  // The line keeps saying "waiting for a unit" while the adapter is missing.
  void AdapterPresent(int, bool, const QString&) override {}
  void Identified(int port, const TUnitCheck& check) override;
  void PhaseChanged(int port, TPhase phase) override;
  void Progress(int port, const TImageReport& image) override;
  void Checked(int port, const TUnitCheck& check) override;
  // --watch: the unit's line is printed above the ports' lines. One update per port: the
  // port's line ends.
  void UnitDone(int port, const TUnitRecord& record) override;
  void PortEnded(int) override {}
  // The port's line says so until its unit is done.
  void Finishing(int port) override;
  void Warning(int, const QString& text) override { Warn(text); }
  // A line for the operator on the warnings' output; any thread, never waits for the output.
  void Warn(const QString& text);

  // Terminal only: writes the lines again (from the main thread, on a timer).
  void Redraw();
  // A line about the whole run below the ports' ("records: 3 waiting"); empty for none. Not on a
  // terminal it is written as a line of its own when it changes.
  void SetNote(const QString& note);
  // The last state of every line, then `last` below it; nothing is drawn after it. Returns at
  // once; Ended tells when the output has taken everything (or failed).
  void End(const QString& last = {});
  bool Ended() const;
  // Ends (End) and blocks until the output has taken everything (or failed): standard output is
  // the caller's after it.
  void Close();

 private:
  struct TLine {
    QString port;
    QString phase;  // before the images: "waiting", "starting", then the sequence's phase
    QString serial;
    bool hasImage = false;
    TImage image = TImage::Encryption;
    uint32_t written = 0;
    uint32_t blocks = 0;
    uint32_t tenths = 0;  // the last 10 % step written as a plain line
    QStringList failures;
    QElapsedTimer since;
    QElapsedTimer imageSince;
    qint64 endedMs = -1;
    bool finishing = false;
  };
  // What the port does besides the sequence: "identifying", "checking that it comes back".
  void Activity(int port, const QString& text);
  // --watch: the port waits for a unit, or (keeping the unit's serial number on its line) for
  // the unit to be taken away.
  void Waiting(int port, const QString& text, bool keepSerial);
  QString LineText(const TLine& line) const;
  // keep: a line that matters beyond progress (TOutputWriter::Line).
  void Print(const QString& text, bool keep);
  void DrawLocked();

  std::FILE* out_;
  const bool terminal_;
  const QStringList ports_;
  const bool watch_;
  // Warnings go to the terminal the ports' lines are drawn on: written above those lines, never
  // drawn over.
  const bool warningsAbove_;
  std::mutex mu_;
  std::vector<TLine> lines_;
  QString note_;
  bool noteShown_ = false;
  bool closed_ = false;
  TOutputWriter writer_;
  TOutputWriter warnings_;
};

// Whether the port wrote every image chosen for it.
bool PortWritten(const TRunReport& run);
// "ok", or each failed image with its block and why.
QString PortResultText(const TRunReport& run);
// The table printed at the end: port, serial number, part number (and the one after the update
// when it differs), result, blocks written, duration and when the unit came back.
QString SummaryTable(const QStringList& ports, const std::vector<TUnitRecord>& units);

}  // namespace velkup
