// What happens on the ports of a run, as it happens: the one way the engine (TBatchEngine and
// its ports, TPortRun) tells its faces (velkup-batch's terminal lines, Velkup Station's tiles).
// The faces only show it; every rule lives in the engine.
#pragma once

#include <functional>

#include "BatchUnits.h"
#include "UpdateSequence.h"

namespace velkup {

// Where a port is between the sequence's phases.
enum class TPortState {
  WaitingForUnit,     // --watch: the port is empty; one Poll a second while its adapter is there
  Identifying,        // the unit is asked for its identification
  Updating,           // the update sequence runs: PhaseChanged and Progress tell more
  CheckingComeBack,   // after DownloadFinish: polled until it answers again
  WaitingForRemoval,  // --watch: the unit is done; the next one once this one is gone
};

// Called from the ports' threads, from several at once, in the order things happen on each
// port. An implementation guards its own state and returns at once: a port never waits on a
// face.
class TPortEvents {
 public:
  virtual ~TPortEvents() = default;
  // A unit's turn begins: at once for one update per port, when a unit answers in --watch.
  virtual void UnitStarted(int port) = 0;
  virtual void StateChanged(int port, TPortState state) = 0;
  // --watch: whether the port's adapter is there (told when it changes, and first when it is
  // found missing), and the target its name was resolved to for this run (empty while the name
  // has led nowhere). Nothing is sent to a missing adapter.
  virtual void AdapterPresent(int port, bool present, const QString& target) = 0;
  // The unit's identification before its update (check.before; nullopt: "not identified").
  virtual void Identified(int port, const TUnitCheck& check) = 0;
  virtual void PhaseChanged(int port, TPhase phase) = 0;
  // When an image starts, after each accepted block and when the image ends.
  virtual void Progress(int port, const TImageReport& image) = 0;
  // What the come-back check found (ComeBackText).
  virtual void Checked(int port, const TUnitCheck& check) = 0;
  // The unit is done: ok, failed or already done. In --watch its record is in the ledger and
  // its line in the update history by now.
  virtual void UnitDone(int port, const TUnitRecord& record) = 0;
  // The port's thread ends (stopped, or its one update done).
  virtual void PortEnded(int port) = 0;
  // Asked to stop, the port finishes its unit already in update mode first (its images,
  // DownloadFinish and the check that it comes back); told once, before that unit's UnitDone. A
  // stop for now cuts it short.
  virtual void Finishing(int /*port*/) {}
  // What the operator must know that is no unit's result: a unit's history line could not be
  // written (text says why).
  virtual void Warning(int /*port*/, const QString& /*text*/) {}
};

// What a face says of a port whose unit is being finished (TPortEvents::Finishing).
inline QString FinishingText() {
  return QStringLiteral("finishing before the stop");
}

// Hands every event on as one call to be made on another TPortEvents: to each of several faces,
// or on another thread. Copies of the arguments travel in the call.
class TForwardedEvents : public TPortEvents {
 public:
  using TCall = std::function<void(TPortEvents&)>;

  void UnitStarted(int port) override {
    Forward([port](TPortEvents& e) { e.UnitStarted(port); });
  }
  void StateChanged(int port, TPortState state) override {
    Forward([port, state](TPortEvents& e) { e.StateChanged(port, state); });
  }
  void AdapterPresent(int port, bool present, const QString& target) override {
    Forward([port, present, target](TPortEvents& e) { e.AdapterPresent(port, present, target); });
  }
  void Identified(int port, const TUnitCheck& check) override {
    Forward([port, check](TPortEvents& e) { e.Identified(port, check); });
  }
  void PhaseChanged(int port, TPhase phase) override {
    Forward([port, phase](TPortEvents& e) { e.PhaseChanged(port, phase); });
  }
  void Progress(int port, const TImageReport& image) override {
    Forward([port, image](TPortEvents& e) { e.Progress(port, image); });
  }
  void Checked(int port, const TUnitCheck& check) override {
    Forward([port, check](TPortEvents& e) { e.Checked(port, check); });
  }
  void UnitDone(int port, const TUnitRecord& record) override {
    Forward([port, record](TPortEvents& e) { e.UnitDone(port, record); });
  }
  void PortEnded(int port) override {
    Forward([port](TPortEvents& e) { e.PortEnded(port); });
  }
  void Finishing(int port) override {
    Forward([port](TPortEvents& e) { e.Finishing(port); });
  }
  void Warning(int port, const QString& text) override {
    Forward([port, text](TPortEvents& e) { e.Warning(port, text); });
  }

 protected:
  virtual void Forward(TCall call) = 0;
};

}  // namespace velkup
