// One port of the production line's engine (TBatchEngine) on a thread of its own, with its own
// TCommDrv, over the image that every port shares read-only. It identifies the unit, runs the
// update sequence, checks that the unit comes back; in --watch it does that for every unit plugged
// into the port, one after the other, until it is stopped.
#pragma once

#include <QDateTime>
#include <QString>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "BatchOptions.h"
#include "BatchUnits.h"
#include "ImageFile.h"
#include "LineRecords.h"
#include "PortEvents.h"
#include "UnitCheck.h"
#include "UpdateSequence.h"

namespace velkup {

// The target a port name leads to now, named so that it lasts for a whole run: an adapter's
// device path becomes the adapter's lasting name (its by-id link with a serial number, else its
// by-path link), so that when one adapter of a line is unplugged the automatic numbers of the
// others cannot move onto it; any other target stays as the environment or a map gives it, or
// as given. Empty when the name leads nowhere now.
QString LastingTarget(const QString& port);

class TPortRun {
 public:
  // events: where what happens on the port is told (from the port's thread). ledger: the watch
  // run's book, for --watch; null for one update per port. records: with --watch, who judges
  // "already done" and forwards the journal's lines.
  TPortRun(int index, const QString& port, const TBatchOptions& options, const TImageMemory& image,
           const QString& sha256, TPortEvents& events, TWatchLedger* ledger = nullptr,
           TLineRecords* records = nullptr);
  ~TPortRun();
  TPortRun(const TPortRun&) = delete;
  TPortRun& operator=(const TPortRun&) = delete;

  // The thread, to connect to its finished() signal before Start.
  QThread* Thread() const { return thread_.get(); }
  void Start();
  // Stops the port. now: after its block or exchange in flight, without DownloadFinish.
  // Otherwise a unit whose validator is in update mode is finished first (its images,
  // DownloadFinish and the check that it comes back), and anything else stops at once. A
  // watching port stops watching. Any thread; a later Stop(true) cuts a finishing unit short.
  void Stop(bool now = true);
  void Wait();

  // Valid once the thread has finished (one update per port).
  const TUnitRecord& Record() const { return record_; }

 private:
  void Work();
  // Identifies the unit on the port, updates it unless it is already done (or reworked), checks
  // that it comes back.
  TUnitRecord UpdateUnit(TCommDrv& drv, TUnitProbe& probe);
  // The run of a port that did not open for the identification: it is not opened again for the
  // sequence, each chosen image fails with the reason.
  TRunReport NotOpened(const TCommDrv& drv) const;
  // --watch, once a unit is done: waits until it is taken away. True when another unit took its
  // place meanwhile (TDoneUnit), to be updated at once.
  bool WaitForRemoval(TCommDrv& drv, TUnitProbe& probe, const TUnitRecord& record);
  // The port's target, resolved once (LastingTarget) as soon as its name leads somewhere; until
  // then the name itself.
  QString Target();
  // --watch: every unit plugged in, until stopped.
  void Watch(TCommDrv& drv, TUnitProbe& probe);
  // Whether the port's adapter is there to be opened: a device path that exists, or a target
  // that is no path.
  bool PortPresent();
  // Closes the line when what it was opened on is gone: the device went away, or the port's
  // name now leads nowhere or to another device (an adapter plugged in anew). True when it
  // closed it.
  bool DropStaleLine(TCommDrv& drv);
  // Asked to stop while its unit is in update mode: tells once that the unit is being finished.
  void TellFinishing();
  // Waits up to ms; false once stopped.
  bool Sleep(qint64 ms);
  // Asked to stop, in either way; asked to stop now.
  bool Stopping() const { return stop_ != kRunning; }
  bool StoppingNow() const { return stop_ == kStopNow; }

  const int index_;
  const QString port_;
  const TBatchOptions& options_;
  const TImageMemory& image_;
  const QString sha256_;
  TPortEvents& events_;
  TWatchLedger* const ledger_;
  TLineRecords* const records_;
  std::unique_ptr<QThread> thread_;
  static constexpr int kRunning = 0, kStopAfterUnit = 1, kStopNow = 2;
  std::atomic<int> stop_ = kRunning;
  std::mutex sleepMu_;
  std::condition_variable sleepCv_;
  TUnitRecord record_;
  QString target_;              // the lasting target, once the name has led somewhere
  QString openedOn_;            // the device the open line leads to
  bool adapterPresent_ = true;  // as last told
  bool finishingTold_ = false;  // for the unit in hand
};

}  // namespace velkup
