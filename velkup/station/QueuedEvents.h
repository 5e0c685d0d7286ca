// The engine's events, brought from the ports' threads to the thread of a QObject (the window's)
// and told there to a face that lives on that thread. A port only posts and goes on: it never
// waits for the window.
#pragma once

#include <QObject>
#include <QPointer>

#include "PortEvents.h"

namespace velkup {

class TQueuedEvents : public TForwardedEvents {
 public:
  // target is told on context's thread, while context lives.
  TQueuedEvents(TPortEvents& target, QObject* context) : target_(target), context_(context) {}

 protected:
  void Forward(TCall call) override;

 private:
  TPortEvents& target_;
  QPointer<QObject> context_;
};

}  // namespace velkup
