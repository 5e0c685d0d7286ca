#include "BatchRun.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>

#include "Commdrv.h"
#include "Discovery.h"
#include "UpdateHistory.h"

namespace velkup {

namespace {

constexpr int kEmptyPollMs = 1000;   // one Poll a second while a port is empty
constexpr int kAdapterLookMs = 250;  // how often a missing adapter is looked for
constexpr int kGoneAfterMs = 3000;   // a unit is gone after this long without an answer

}  // namespace

TPortRun::TPortRun(int index, const QString& port, const TBatchOptions& options,
                   const TImageMemory& image, const QString& sha256, TPortEvents& events,
                   TWatchLedger* ledger, TLineRecords* records)
    : index_(index),
      port_(port),
      options_(options),
      image_(image),
      sha256_(sha256),
      events_(events),
      ledger_(ledger),
      records_(records),
      thread_(QThread::create([this] { Work(); })) {}

TPortRun::~TPortRun() {
  Stop();
  Wait();
}

void TPortRun::Start() {
  thread_->start();
}

void TPortRun::Stop(bool now) {
  {
    std::lock_guard lock(sleepMu_);
    stop_ = std::max(stop_.load(), now ? kStopNow : kStopAfterUnit);
  }
  sleepCv_.notify_all();
}

void TPortRun::Wait() {
  if (thread_) thread_->wait();
}

void TPortRun::TellFinishing() {
  if (finishingTold_ || StoppingNow()) return;
  finishingTold_ = true;
  events_.Finishing(index_);
}

bool TPortRun::Sleep(qint64 ms) {
  std::unique_lock lock(sleepMu_);
  if (ms > 0) sleepCv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return Stopping(); });
  return !Stopping();
}

namespace {

// The device a port's name leads to now; empty when its path leads nowhere.
QString DeviceBehind(const QString& port) {
  const QString target = ResolvePortName(port);
  return target.startsWith(QLatin1Char('/')) ? QFileInfo(target).canonicalFilePath() : target;
}

}  // namespace

QString LastingTarget(const QString& port) {
  const QString target = ResolvePortName(port);
  if (!target.startsWith(QLatin1Char('/'))) return target;  // a network port, or none
  const std::vector<zelnet_ports::Adapter> adapters = zelnet_ports::DiscoverPorts();
  const zelnet_ports::Adapter* adapter = zelnet_ports::FindAdapter(adapters, target);
  return adapter ? zelnet_ports::LastingName(*adapter) : target;
}

QString TPortRun::Target() {
  if (target_.isEmpty()) target_ = LastingTarget(port_);
  return target_.isEmpty() ? port_ : target_;
}

bool TPortRun::PortPresent() {
  return !DeviceBehind(Target()).isEmpty();
}

bool TPortRun::DropStaleLine(TCommDrv& drv) {
  if (!drv.Connected()) {
    openedOn_.clear();
    return false;
  }
  const QString now = DeviceBehind(Target());
  if (openedOn_.isEmpty()) openedOn_ = now;
  if (!drv.LineLost() && !now.isEmpty() && now == openedOn_) return false;
  drv.Disconnect();
  openedOn_.clear();
  return true;
}

// Runs on the port's thread: the component and its polling timer live here, and the sequence's
// event passes serve this thread's events only.
void TPortRun::Work() {
  TCommDrv drv(nullptr);
  drv.SetPollingDelay(500);  // as the window sets it
  drv.SetPortName(Target());
  drv.SetBaudRateValue(options_.baud);
  TUnitProbe probe(drv, options_.bvTypeIndex == 0 ? kAddressQA : kAddressQBQC);
  if (ledger_) {
    Watch(drv, probe);
  } else {
    record_ = UpdateUnit(drv, probe);
    events_.UnitDone(index_, record_);
  }
  drv.Disconnect();
  events_.PortEnded(index_);
}

TUnitRecord TPortRun::UpdateUnit(TCommDrv& drv, TUnitProbe& probe) {
  TUnitRecord record;
  record.port = index_;
  record.started = QDateTime::currentDateTime();
  finishingTold_ = false;
  QElapsedTimer elapsed;
  elapsed.start();
  events_.UnitStarted(index_);
  events_.StateChanged(index_, TPortState::Identifying);
  record.check.before = probe.Identify();
  events_.Identified(index_, record.check);
  // A port that did not open for the identification fails once, within its bound: the
  // sequence would only try it again.
  if (!drv.Connected()) {
    record.run = NotOpened(drv);
    for (const TImageReport& r : record.run.images)
      if (r.chosen) events_.Progress(index_, r);
    record.seconds = static_cast<double>(elapsed.elapsed()) / 1000;
    record.run.seconds = record.seconds;
    SetUnitResult(record);
    return record;
  }

  std::optional<TJudgement> judged;
  if (records_) {
    judged = records_->Judge(record.check.before ? record.check.before->serialNumber : QString(),
                             sha256_);
    if (!records_->Config().url.isEmpty()) record.lineChecked = judged->lineChecked;
    record.doneAt = judged->done;
    if (judged->done) record.rework = options_.rework;
  }
  if (judged && judged->done && options_.rework.isEmpty()) {
    record.run.portName = port_;
    record.run.baud = options_.baud;
    record.run.bvTypeIndex = options_.bvTypeIndex;
    record.run.sha256 = sha256_;
    record.result = kResultAlreadyDone;
    record.seconds = static_cast<double>(elapsed.elapsed()) / 1000;
    return record;
  }
  // An identification answered too late must not be read as the sequence's first answer.
  if (!record.check.before) drv.FlushBuffers(true, false);

  TUpdateSequence* seq = nullptr;
  TUpdateSequence::TView view;
  view.SetStatus = [](const QString&) {};
  view.PhaseChanged = [this](TPhase phase) { events_.PhaseChanged(index_, phase); };
  view.SetStartEnabled = [](bool) {};
  view.BVTypeIndex = [this] { return options_.bvTypeIndex; };
  view.ImageChecked = [this](TImage image) { return options_.images[static_cast<size_t>(image)]; };
  view.ProcessEvents = [this, &seq] {
    QCoreApplication::processEvents();
    // A validator already in update mode is finished unless the stop is for now.
    if (!seq || !Stopping()) return;
    if (StoppingNow() || seq->Phase() < TPhase::SwitchingToUpdateMode)
      seq->RequestStop();
    else
      TellFinishing();
  };
  view.ShowError = [](const QString&) {};  // the image is loaded and checked before any port
  view.ImageProgress = [this](const TImageReport& r) { events_.Progress(index_, r); };

  TUpdateSequence sequence(drv, std::move(view));
  seq = &sequence;
  TUpdateOptions options;
  options.portName = Target();
  options.baudRateIndex = options_.baud == 9600 ? 0 : 1;
  events_.StateChanged(index_, TPortState::Updating);
  const TRunOutcome outcome = sequence.RunLoaded(options, image_, sha256_);
  record.run = sequence.LastReport();

  // Only a unit that got DownloadFinish restarts: one whose port was lost or never opened, or
  // whose run was stopped, is not waited for.
  bool stoppedInCheck = false;
  if (options_.verify && record.run.finishSent && outcome != TRunOutcome::Stopped &&
      !StoppingNow()) {
    events_.StateChanged(index_, TPortState::CheckingComeBack);
    record.check.verified = true;
    record.check.after = probe.WaitForComeBack(options_.verifyTimeoutS * 1000, [this] {
      if (Stopping()) TellFinishing();
      return StoppingNow();
    });
    if (!record.check.after.back && StoppingNow()) {
      record.check.verified = false;
      stoppedInCheck = true;
    }
    events_.Checked(index_, record.check);
  }
  record.seconds = static_cast<double>(elapsed.elapsed()) / 1000;
  SetUnitResult(record);
  if (stoppedInCheck) {
    record.result = kResultFailed;
    record.reason = kStoppedBeforeComeBack;
  }
  return record;
}

TRunReport TPortRun::NotOpened(const TCommDrv& drv) const {
  TRunReport run;
  for (size_t i = 0; i < kImages.size(); ++i) {
    TImageReport& r = run.images[i];
    r.image = kImages[i].image;
    r.blocks = BlockCount(kImages[i]);
    r.chosen = options_.images[i];
    if (!r.chosen) continue;
    r.failure = TImageFailure::PortNotOpen;
    r.failedBlockAddress = kImages[i].first;
    r.problem = drv.OpenProblem();
  }
  run.portName = drv.PortName();
  run.target = drv.Target();
  run.baud = options_.baud;
  run.bvTypeIndex = options_.bvTypeIndex;
  run.sha256 = sha256_;
  return run;
}

void TPortRun::Watch(TCommDrv& drv, TUnitProbe& probe) {
  const QString file = QFileInfo(options_.imageFile).absoluteFilePath();
  QElapsedTimer tick;
  bool next = false;  // another unit took the last one's place
  while (!Stopping()) {
    // Empty: one Poll a second while the adapter is there; a missing one is looked for, and
    // nothing is sent until it is back.
    if (!next) events_.StateChanged(index_, TPortState::WaitingForUnit);
    while (!next && !Stopping()) {
      tick.start();
      DropStaleLine(drv);
      if (!drv.Connected() && !PortPresent()) {
        if (adapterPresent_) events_.AdapterPresent(index_, adapterPresent_ = false, target_);
        Sleep(kAdapterLookMs);
        continue;
      }
      if (!adapterPresent_) events_.AdapterPresent(index_, adapterPresent_ = true, Target());
      drv.SetPortName(Target());  // the name may have led nowhere until now
      next = probe.Poll().has_value();
      DropStaleLine(drv);
      if (!next) Sleep(kEmptyPollMs - tick.elapsed());
    }
    if (!next) break;

    const TUnitRecord record = UpdateUnit(drv, probe);
    ledger_->Add(record);
    QString error;
    if (!TUpdateHistory().Append(
            {UnitHistoryEntry(port_, file, record, options_.program, options_.station)}, &error))
      events_.Warning(index_, error);
    if (records_) records_->Written();
    events_.UnitDone(index_, record);
    if (Stopping()) break;
    next = WaitForRemoval(drv, probe, record);
  }
}

bool TPortRun::WaitForRemoval(TCommDrv& drv, TUnitProbe& probe, const TUnitRecord& record) {
  // The next unit only once this one is gone: no answer for three seconds, or its line gone with
  // it (a unit that carries its own adapter); or at once when another answers in its place. A
  // unit written to its end and not checked may be restarting: it is given the check's time to
  // answer again first, so that its restart is not taken for a unit plugged in.
  events_.StateChanged(index_, TPortState::WaitingForRemoval);
  TDoneUnit done(record);
  qint64 goneAfterMs = kGoneAfterMs;
  if (record.run.finishSent && !record.check.verified)
    goneAfterMs = std::max<qint64>(goneAfterMs, options_.verifyTimeoutS * 1000);
  QElapsedTimer tick, silent;
  silent.start();
  while (!Stopping() && silent.elapsed() < goneAfterMs) {
    tick.start();
    if (DropStaleLine(drv)) return false;
    if (drv.Connected() || PortPresent()) {
      drv.SetPortName(Target());
      if (const std::optional<uint8_t> state = probe.Poll()) {
        silent.restart();
        goneAfterMs = kGoneAfterMs;
        const std::optional<TUnitIdentity> id =
            done.HasSerial() ? probe.Identify() : std::optional<TUnitIdentity>();
        if (done.IsAnother(*state, id)) return true;
      }
    }
    if (DropStaleLine(drv)) return false;
    Sleep(kEmptyPollMs - tick.elapsed());
  }
  return false;
}

}  // namespace velkup
