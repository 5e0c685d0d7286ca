// The engine's events, brought from the ports' threads to the thread of a QObject (the window's)
// and told there to a face that lives on that thread. A port only posts and goes on: it never
// waits for the window.
#pragma once

#include <QObject>
#include <QPointer>

#include "PortEvents.h"

namespace velkup {

class TQueuedEvents : public TPortEvents {
 public:
  // target is told on context's thread, while context lives.
  TQueuedEvents(TPortEvents& target, QObject* context) : target_(target), context_(context) {}

  void UnitStarted(int port) override;
  void StateChanged(int port, TPortState state) override;
  void AdapterPresent(int port, bool present) override;
  void Identified(int port, const TUnitCheck& check) override;
  void PhaseChanged(int port, TPhase phase) override;
  void Progress(int port, const TImageReport& image) override;
  void Checked(int port, const TUnitCheck& check) override;
  void UnitDone(int port, const TUnitRecord& record) override;
  void PortEnded(int port) override;

 private:
  template <typename F>
  void Post(F&& call);

  TPortEvents& target_;
  QPointer<QObject> context_;
};

}  // namespace velkup
