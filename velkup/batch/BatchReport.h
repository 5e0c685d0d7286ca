// The JSON report of velkup-batch --report: written whole when the run starts (nothing done yet),
// after every unit and at the end, each time into a temporary file beside it that then takes its
// name. So a run that ends in any way (a signal, a crash, the power gone) leaves the report of
// everything done so far, never a half-written one. A report that is no regular file (a pipe, a
// terminal) is written once, at the end.
#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>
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

// Writes a file whole or not at all.
class TReportFile {
 public:
  explicit TReportFile(QString path);

  // Writes the report; `last` for the one at the end of the run. False with a one-line reason
  // in error.
  bool Write(const QJsonObject& report, bool last, QString* error);

 private:
  const QString path_;
  const bool replaced_;  // a regular file (or none yet): replaced at every write
};

// The engine's face that keeps the report. A write that fails during the run is told once on
// standard error; the run goes on.
class TBatchReport : public TPortEvents {
 public:
  TBatchReport(const TBatchOptions& options, QString sha256);

  // The report of nothing done yet: a run whose report cannot be written is not started.
  bool Begin(QString* error);
  // The report at the end of the run.
  bool End(QString* error);

  // From the ports' threads: the report is written again after every unit.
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
  std::vector<TUnitRecord> units_;  // in the order they were done
  QString lastError_;
};

}  // namespace velkup
