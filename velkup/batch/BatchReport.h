// The JSON report of velkup-batch --report: one JSON object, whole after every unit. One update
// per port: written when the run starts (nothing done yet), after every unit and at the end, each
// time into a temporary file beside it that then takes its name, so that a run that ends in any
// way (a signal, a crash) leaves the report of everything done so far. --watch: written when the
// run starts with no unit, then each unit is added on a line of its own in place of the closing
// "]}" (TReportFile::Append), so that a long shift writes each unit once. A report that is no
// regular file (a pipe, a terminal) is written once, at the end.
#pragma once

#include <QFile>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <mutex>
#include <vector>

#include "BatchOptions.h"
#include "BatchUnits.h"
#include "PortEvents.h"

namespace velkup {

// One update per port: "file", "sha256" and in "ports" one object per port done, in the order of
// the ports.
QJsonObject BatchReportJson(const QString& file, const QString& sha256, const QStringList& ports,
                            std::vector<TUnitRecord> units);
// --watch: "file", "sha256" and in "units" one object per unit, in the order they were done,
// each with its "time" as well.
QJsonObject WatchReportJson(const QString& file, const QString& sha256, const QStringList& ports,
                            const std::vector<TUnitRecord>& units);

// Writes a report file: whole or not at all, or (--watch) unit after unit.
class TReportFile {
 public:
  explicit TReportFile(QString path);

  // Writes the report; `last` for the one at the end of the run. False with a one-line reason
  // in error.
  bool Write(const QJsonObject& report, bool last, QString* error);
  // Whether units are added one by one (a regular file): Begin, then Append.
  bool Appends() const { return replaced_; }
  // The report with its "units" array empty, written whole; the file is then held open.
  bool Begin(const QJsonObject& head, QString* error);
  // Adds the units, each on a line of its own before the closing "]}": the file is one whole
  // JSON object again after each write. A unit whose write failed is tried again with the next.
  bool Append(const QJsonObject& unit, QString* error);
  // Writes the units whose write failed; true when there are none (left).
  bool WriteUnwritten(QString* error);

 private:
  const QString path_;
  const bool replaced_;  // a regular file (or none yet): replaced at every write
  QFile appended_;
  qint64 end_ = 0;        // just after the last unit added (or the "[" of none)
  bool none_ = true;      // no unit added yet
  QByteArray unwritten_;  // units whose write failed, with their separators
};

// The engine's face that keeps the report. A write that fails during the run is told once (warn);
// the run goes on.
class TBatchReport : public TPortEvents {
 public:
  // warn: where a write that failed is told; standard error when none.
  TBatchReport(const TBatchOptions& options, QString sha256,
               std::function<void(const QString&)> warn = {});

  // The report of nothing done yet: a run whose report cannot be written is not started.
  bool Begin(QString* error);
  // The report at the end of the run.
  bool End(QString* error);

  // From the ports' threads: the report is written again (--watch: added to) after every unit.
  void UnitDone(int port, const TUnitRecord& record) override;
  void UnitStarted(int) override {}
  void StateChanged(int, TPortState) override {}
  void AdapterPresent(int, bool, const QString&) override {}
  void Identified(int, const TUnitCheck&) override {}
  void PhaseChanged(int, TPhase) override {}
  void Progress(int, const TImageReport&) override {}
  void Checked(int, const TUnitCheck&) override {}
  void PortEnded(int) override {}

 private:
  bool WriteLocked(bool last, QString* error);

  const QString imageFile_;
  const QStringList ports_;
  const bool watch_;
  const QString sha256_;
  TReportFile file_;
  std::mutex mu_;
  std::vector<TUnitRecord> units_;  // in the order they were done; not kept when appended
  QString lastError_;
  const std::function<void(const QString&)> warn_;
};

}  // namespace velkup
