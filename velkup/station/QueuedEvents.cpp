#include "QueuedEvents.h"

#include <QMetaObject>

namespace velkup {

template <typename F>
void TQueuedEvents::Post(F&& call) {
  // The arguments travel by value in the call; the context's event loop runs it.
  QMetaObject::invokeMethod(
      context_, [&target = target_, call = std::forward<F>(call)] { call(target); },
      Qt::QueuedConnection);
}

void TQueuedEvents::UnitStarted(int port) {
  Post([port](TPortEvents& t) { t.UnitStarted(port); });
}
void TQueuedEvents::StateChanged(int port, TPortState state) {
  Post([port, state](TPortEvents& t) { t.StateChanged(port, state); });
}
void TQueuedEvents::AdapterPresent(int port, bool present) {
  Post([port, present](TPortEvents& t) { t.AdapterPresent(port, present); });
}
void TQueuedEvents::Identified(int port, const TUnitCheck& check) {
  Post([port, check](TPortEvents& t) { t.Identified(port, check); });
}
void TQueuedEvents::PhaseChanged(int port, TPhase phase) {
  Post([port, phase](TPortEvents& t) { t.PhaseChanged(port, phase); });
}
void TQueuedEvents::Progress(int port, const TImageReport& image) {
  Post([port, image](TPortEvents& t) { t.Progress(port, image); });
}
void TQueuedEvents::Checked(int port, const TUnitCheck& check) {
  Post([port, check](TPortEvents& t) { t.Checked(port, check); });
}
void TQueuedEvents::UnitDone(int port, const TUnitRecord& record) {
  Post([port, record](TPortEvents& t) { t.UnitDone(port, record); });
}
void TQueuedEvents::PortEnded(int port) {
  Post([port](TPortEvents& t) { t.PortEnded(port); });
}

}  // namespace velkup
