#include "QueuedEvents.h"

#include <QMetaObject>

namespace velkup {

void TQueuedEvents::Forward(TCall call) {
  // The call carries copies of the arguments; the context's event loop makes it.
  QMetaObject::invokeMethod(
      context_, [&target = target_, call = std::move(call)] { call(target); },
      Qt::QueuedConnection);
}

}  // namespace velkup
