// The units velkup-batch updated: what became of each, the line it gets on standard output in
// --watch, and the book a watch run keeps (serial numbers already done, counts per port) for its
// summary.
#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <mutex>
#include <vector>

#include "RecordsDatabase.h"
#include "UnitCheck.h"
#include "UpdateHistory.h"
#include "UpdateSequence.h"

namespace velkup {

inline const QString kResultOk = QStringLiteral("ok");
inline const QString kResultFailed = QStringLiteral("failed");
inline const QString kResultAlreadyDone = QStringLiteral("already done");
inline const QString kDidNotComeBack = QStringLiteral("did not come back");
inline const QString kStoppedBeforeComeBack = QStringLiteral("stopped before it came back");

// One unit on one port.
struct TUnitRecord {
  int port = 0;  // index among the ports given
  QDateTime started;
  TRunReport run;
  TUnitCheck check;
  QString result;  // kResultOk, kResultFailed or kResultAlreadyDone
  QString reason;  // kDidNotComeBack, when that is why it failed beyond its images
  double seconds = 0;
  // --watch: where and when the unit was done before (kResultAlreadyDone, or a rework), and
  // whether that was judged from the line's records or only from this PC's.
  std::optional<TDoneAt> doneAt;
  std::optional<bool> lineChecked;
  QString rework;  // written again although done: why
};

// What the line's records add to a unit's result: where and when it was done before ("STATION,
// 2026-12-10 16:02:11 UTC", for one already done), "rework: REASON", and "judged from this PC's
// records" when the server could not be asked.
QStringList RecordsNotes(const TUnitRecord& record);

// Sets result and reason from the run and the check: ok when every chosen image was written
// and the unit came back (or was not checked).
void SetUnitResult(TUnitRecord& record);

// Whether a stop cut the unit's run short: an image stopped, or the check that it comes back.
bool UnitStopped(const TUnitRecord& record);

// --watch, once a unit is done: what answers on its port while the port waits for the unit to be
// taken away. A unit put in its place meanwhile is never taken for it: one that gives another
// serial number, or one in power-up where the old unit had been seen past power-up (a unit
// plugged in, or the old one plugged in again), is another unit. The old unit restarting after
// its update (silent a while, then in power-up) stays itself.
class TDoneUnit {
 public:
  explicit TDoneUnit(const TUnitRecord& record);
  // Whether what answers is worth identifying: only a known serial number can differ.
  bool HasSerial() const { return !serial_.isEmpty(); }
  // One answer to a Poll (the state in it), with the identification when it was asked for;
  // true when it comes from another unit.
  bool IsAnother(uint8_t state, const std::optional<TUnitIdentity>& identity);

 private:
  QString serial_;            // empty: never identified
  bool pastPowerUp_ = false;  // seen in a state past power-up since its update
};

// The history line of a unit: file is the image file's absolute path, program the one that
// wrote it ("velkup-batch", "velkup-station"), station this PC's name (the host's when empty).
THistoryEntry UnitHistoryEntry(const QString& port, const QString& file, const TUnitRecord& r,
                               const QString& program = QStringLiteral("velkup-batch"),
                               const QString& station = {});

// The serial number, or "not identified".
QString SerialText(const TUnitCheck& check);
// "came back after N.N s, status S", "did not come back", or empty when not checked.
QString ComeBackText(const TUnitCheck& check);
// The line of a unit done in --watch: time, port, serial number, result, seconds.
QString UnitLine(const QString& port, const TUnitRecord& record);

// Units per hour over seconds (0 before any time has passed).
double UnitsPerHour(int units, double seconds);

// A watch run's book. Thread-safe: every port's thread adds its units.
class TWatchLedger {
 public:
  struct TCounts {
    int ok = 0, failed = 0, alreadyDone = 0;
    int Units() const { return ok + failed + alreadyDone; }
    TCounts& operator+=(const TCounts& o) {
      ok += o.ok;
      failed += o.failed;
      alreadyDone += o.alreadyDone;
      return *this;
    }
  };

  explicit TWatchLedger(const QStringList& ports);
  void Add(const TUnitRecord& record);
  // Units per port with ok, failed and already done, the totals and units per hour.
  QString Summary(double seconds) const;
  // Every unit ok or already done (none at all counts as that).
  bool AllOk() const;
  // Of every port together.
  TCounts Totals() const;

 private:
  const QStringList ports_;
  mutable std::mutex mu_;
  std::vector<TCounts> counts_;
};

}  // namespace velkup
