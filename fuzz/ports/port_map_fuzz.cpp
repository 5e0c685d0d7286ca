// Reads arbitrary bytes as a port map, then edits it as zelnet-ports does, checking what the
// map promises: a map read whole is written back byte for byte; an edit changes the port it
// names and no other, and its result reads back the same.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "PortMapFile.h"
#include "Target.h"

using zelnet_ports::kMapPorts;
using zelnet_ports::PortMapFile;

namespace {

// The targets of COM1 to COM8, in order.
QStringList Targets(const PortMapFile& map) {
  QStringList targets;
  for (int n = 1; n <= kMapPorts; ++n) targets << map.Target(n);
  return targets;
}

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

// The first byte picks the edit: its port, whether it sets or unsets, and, for a set, where
// the target ends in the rest (the target first, the map after it).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int n = data[0] % kMapPorts + 1;
  const bool set = data[0] & 0x10;
  const size_t targetLength = set ? std::min<size_t>(data[1], size - 2) : 0;
  const QString target = QString::fromUtf8(reinterpret_cast<const char*>(data + 2),
                                           static_cast<qsizetype>(targetLength));
  const QByteArray contents(reinterpret_cast<const char*>(data + 2 + targetLength),
                            static_cast<qsizetype>(size - 2 - targetLength));

  PortMapFile map = PortMapFile::Parse(QStringLiteral("ports.conf"), contents);
  for (const auto& warning : map.Warnings()) Check(!warning.Text().isEmpty());
  if (!map.ReadWhole()) return 0;  // never written back
  Check(map.Contents() == contents);

  QStringList expected = Targets(map);
  if (set) {
    QString why;
    if (!zelnet_ports::ParseTarget(target) || !PortMapFile::Holds(target, &why)) return 0;
    map.Set(n, target);
    expected[n - 1] = target;
  } else {
    map.Unset(n);
    expected[n - 1].clear();
  }
  Check(Targets(map) == expected);
  const PortMapFile again = PortMapFile::Parse(QStringLiteral("ports.conf"), map.Contents());
  Check(again.ReadWhole() && Targets(again) == expected && again.Contents() == map.Contents());
  return 0;
}
