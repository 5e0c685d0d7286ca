// The one place where a target becomes an open line. A network target is opened here, by the
// port library, within its bound; anything else is a device path for the program's own serial
// port class. Each program says how it wraps either kind into the line class it drives.
#pragma once

#include <QString>
#include <functional>
#include <memory>

#include "GensioLine.h"
#include "Target.h"

namespace zelnet_ports {

template <class Line>
struct LineKinds {
  // Opens a device path; null when it cannot be opened.
  std::function<std::unique_ptr<Line>(const QString& devicePath)> device;
  // Wraps an open network line.
  std::function<std::unique_ptr<Line>(std::unique_ptr<NetLine>)> network;
};

// Opens `target` (as a port name resolved to it: a device path or a network target). Null when
// it cannot be opened; for a network target with the reason in `problem`.
template <class Line>
std::unique_ptr<Line> OpenTarget(const QString& target, const NetOpenOptions& options,
                                 QString& problem, const LineKinds<Line>& kinds) {
  const std::optional<Target> parsed = ParseTarget(target);
  if (!parsed || !IsNetwork(*parsed)) return kinds.device(target);
  std::unique_ptr<NetLine> line = NetLine::Open(*parsed, problem, options);
  return line ? kinds.network(std::move(line)) : nullptr;
}

}  // namespace zelnet_ports
