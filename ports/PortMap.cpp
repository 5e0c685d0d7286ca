/*
 * Turns COM names into targets and passes on the warnings of the port maps. Named loads the user's
 * and the system's map when it is constructed, and Of(n) asks ZELNET_COM<n>, then each map.
 * Resolve returns any other name as its own target. For a COM name that nothing names, it numbers
 * the discovered ports that no other name reaches. EmitWarning drops texts it has already passed
 * on and sends the rest to the installed handler or to standard error.
 */
#include "PortMap.h"

#include <QCoreApplication>
#include <QDir>
#include <QMutex>
#include <QRegularExpression>
#include <QSet>
#include <cstdio>
#include <optional>

#include "Discovery.h"
#include "PortMapFile.h"
#include "TextTable.h"
#include "Warnings.h"

namespace zelnet_ports {

namespace {

// These are shared by every thread and guarded by warningMutex. warned is never cleared, so each
// text is passed on once per process.
QMutex warningMutex;
QSet<QString> warned;
std::function<void(const QString&)> warningHandler;

void Warn(const PortMapFile& map) {
  for (const MapWarning& warning : map.Warnings()) EmitWarning(warning.Text());
}

// What the environment and the two maps say of COM<n>, in that order.
class Named {
 public:
  // Each Resolve builds a new Named and so rereads both files; EmitWarning drops their repeated
  // warnings.
  Named() : user_(PortMapFile::Load(UserMapPath())), system_(PortMapFile::Load(SystemMapPath())) {
    Warn(user_);
    Warn(system_);
  }

  std::optional<Resolution> Of(int n) const {
    Resolution r;
    r.name = QStringLiteral("COM%1").arg(n);
    const QByteArray fromEnv = qgetenv(("ZELNET_COM" + QByteArray::number(n)).constData());
    // An empty variable counts as unset and falls through to the maps.
    if (!fromEnv.isEmpty()) {
      r.target = QString::fromLocal8Bit(fromEnv);
      r.source = Source::Environment;
      return r;
    }
    for (const auto& [map, source] :
         {std::pair{&user_, Source::UserMap}, std::pair{&system_, Source::SystemMap}}) {
      // Target also fills r.line with the entry's line number, or 0 when the map does not name n.
      r.target = map->Target(n, &r.line);
      if (!r.target.isEmpty()) {
        r.source = source;
        r.file = map->Path();
        return r;
      }
    }
    return std::nullopt;
  }

 private:
  PortMapFile user_;
  PortMapFile system_;
};

}  // namespace

void EmitWarning(const QString& text) {
  std::function<void(const QString&)> handler;
  {
    QMutexLocker lock(&warningMutex);
    if (warned.contains(text)) return;
    warned.insert(text);
    // The handler is copied under the lock and called after the lock is released. The mutex is not
    // recursive, so a handler that calls EmitWarning or SetWarningHandler does not block itself.
    handler = warningHandler;
  }
  if (handler) {
    handler(text);
    return;
  }
  QString program = QCoreApplication::applicationName();
  if (program.isEmpty()) program = QStringLiteral("zelnet");
  // A warning quotes its file, whoever wrote it: only what can be shown reaches the terminal.
  std::fprintf(stderr, "%s: %s\n", qPrintable(program), qPrintable(PrintableText(text)));
}

int ComNumber(const QString& name) {
  // This accepts 1 to 999 with no leading zero, so "COM0" and "COM01" give 0 and are taken as
  // literal targets.
  static const QRegularExpression com(QStringLiteral("^COM([1-9][0-9]{0,2})$"),
                                      QRegularExpression::CaseInsensitiveOption);
  const QRegularExpressionMatch m = com.match(name);
  return m.hasMatch() ? m.captured(1).toInt() : 0;
}

Resolution Resolve(const QString& name) {
  Resolution r;
  r.name = name;
  r.target = name;
#ifndef Q_OS_WIN
  const int n = ComNumber(name);
  if (n == 0) return r;
  const Named named;
  if (std::optional<Resolution> found = named.Of(n)) {
    // The name is kept as asked, for example "com3" rather than "COM3".
    found->name = name;
    return *found;
  }
  r.source = Source::Automatic;
  r.target.clear();
  // The names that the environment or a map gives, and the ports they reach.
  const QString root = SystemRoot();
  const std::vector<Adapter> ports = DiscoverPorts(root);
  QSet<QString> reached;
  int unnamedBefore = 0;
  // The loop reaches every k below n, to count the unnamed numbers before n, and reaches at least
  // kMapPorts, to find the ports that higher names take. Example: n=3, COM1 names ttyUSB1, COM2 is
  // unnamed, and the ports are ttyUSB0, 1 and 2. Then reached={ttyUSB1} and unnamedBefore=1, and
  // below ttyUSB0 gets index 0, ttyUSB1 is skipped and ttyUSB2 gets index 1, so COM3 is ttyUSB2.
  for (int k = 1; k <= std::max(n - 1, kMapPorts); ++k) {
    if (k == n) continue;
    const std::optional<Resolution> other = named.Of(k);
    if (!other) {
      if (k < n) ++unnamedBefore;
      continue;
    }
    // A named target that reaches no discovered port holds back no port from the numbering.
    if (const Adapter* adapter = FindAdapter(ports, other->target, root))
      reached.insert(adapter->kernelName);
  }
  int index = 0;
  for (const Adapter& port : ports) {
    if (reached.contains(port.kernelName)) continue;
    // With too few ports, the target stays empty: the COM name has no target.
    if (index++ == unnamedBefore) {
      r.target = port.devicePath;
      break;
    }
  }
#endif
  return r;
}

QString UserConfigFolder() {
  QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
  // A relative XDG path is invalid and ignored, as the base directory rules say.
  if (config.isEmpty() || QDir::isRelativePath(config))
    config = QDir::homePath() + QStringLiteral("/.config");
  return config + QStringLiteral("/zelnet");
}

QString UserMapPath() {
  return UserConfigFolder() + QStringLiteral("/ports.conf");
}

QString SystemMapPath() {
  // The path is built below SystemRoot().
  return SystemRoot() + QStringLiteral("/etc/zelnet/ports.conf");
}

QString SourceText(Source source) {
  switch (source) {
    case Source::Environment:
      return QStringLiteral("environment");
    case Source::UserMap:
      return QStringLiteral("user map");
    case Source::SystemMap:
      return QStringLiteral("system map");
    case Source::Automatic:
      return QStringLiteral("automatic");
    case Source::Literal:
      break;
  }
  return QStringLiteral("as given");
}

void SetWarningHandler(std::function<void(const QString& text)> handler) {
  QMutexLocker lock(&warningMutex);
  // The default is used again when handler is empty.
  warningHandler = std::move(handler);
}

}  // namespace zelnet_ports
