// zelnet-ports: what COM1 to COM8 mean on this machine and whether each can be opened, the serial
// adapters plugged in, and the user's or the system's port map edited by port name.
//   zelnet-ports [--json] [--probe]            the table of COM1 to COM8 (network ports are
//                                              connected to only with --probe)
//   zelnet-ports check COM<n> [--json]         one port, a network one connected to
//   zelnet-ports adapters [--json]             every serial adapter and built-in port
//   zelnet-ports [--system] set COM<n> TARGET  name a port (an adapter's kernel name: its lasting
//                                              name)
//   zelnet-ports [--system] unset COM<n>
// Exit status: 0 every named port is usable (or the edit is made), 1 one is not (or the edit
// failed), 2 bad usage.
#include <unistd.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSerialPortInfo>
#include <cstdio>
#include <vector>

#include "Discovery.h"
#include "PortCheck.h"
#include "PortMap.h"
#include "PortMapFile.h"
#include "Target.h"
#include "TextTable.h"

namespace {

using namespace zelnet_ports;

constexpr int kUsable = 0;
constexpr int kNotUsable = 1;
constexpr int kBadUsage = 2;
// How long an edit waits for another edit of the same map to end.
constexpr int kEditWaitMs = 10000;

// Every text for the terminal goes through the printable filter, line by line: much of it is
// not ours (targets and notes of a map, a process's name, a device's strings, what a server's
// certificate names), and none of it may move the cursor or rewrite what is shown.
QByteArray Shown(const QString& text) {
  QStringList lines = text.split(QLatin1Char('\n'));
  for (QString& line : lines) line = PrintableText(line);
  return lines.join(QLatin1Char('\n')).toLocal8Bit();
}

void Out(const QString& text) {
  std::fputs(Shown(text).constData(), stdout);
}

void Err(const QString& line) {
  std::fprintf(stderr, "zelnet-ports: %s\n", Shown(line).constData());
}

int Usage(const QString& why) {
  Err(why);
  Err(QStringLiteral("try zelnet-ports --help"));
  return kBadUsage;
}

// JSON carries every text as it is: a character the filter would not show is written as its \u
// escape, which every reader takes for the same character.
void PrintJson(const QJsonObject& object) {
  const QString json = QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Indented));
  QString safe;
  safe.reserve(json.size());
  const auto escaped = [](QChar c) {
    return QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
  };
  for (qsizetype i = 0; i < json.size(); ++i) {
    const QChar c = json[i];
    const bool pair = c.isHighSurrogate() && i + 1 < json.size() && json[i + 1].isLowSurrogate();
    const char32_t code = pair ? QChar::surrogateToUcs4(c, json[i + 1]) : c.unicode();
    const QString text = pair ? QString(json.mid(i, 2)) : QString(c);
    if (pair) ++i;
    if (c == QLatin1Char('\n') || Printable(code))
      safe += text;
    else
      for (const QChar unit : text) safe += escaped(unit);
  }
  std::fputs(safe.toUtf8().constData(), stdout);
}

// Every port with hardware, with what Qt's serial port information adds on a real machine.
std::vector<Adapter> Adapters() {
  std::vector<Adapter> adapters = DiscoverPorts();
  if (!SystemRoot().isEmpty()) return adapters;  // a test's tree: sysfs is all there is
  for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
    for (Adapter& a : adapters) {
      if (a.kernelName != info.portName()) continue;
      if (a.description.isEmpty()) a.description = info.description();
      if (a.manufacturer.isEmpty()) a.manufacturer = info.manufacturer();
      if (a.serialNumber.isEmpty()) a.serialNumber = info.serialNumber();
      if (!a.hasIds && info.hasVendorIdentifier() && info.hasProductIdentifier()) {
        a.vendorId = info.vendorIdentifier();
        a.productId = info.productIdentifier();
        a.hasIds = true;
      }
    }
  }
  return adapters;
}

// A network port is connected to only when asked: a connection to a port that a server gives to
// one client at a time is refused while a program uses it, or, with ser2net's kickolduser,
// throws that program off the line in the middle of its work.
void SayProbing(const Resolution& r) {
  Err(QStringLiteral("connecting to %1 (%2) to check it").arg(r.target, r.name));
}

int List(bool json, bool probe, int only = 0) {
  const std::vector<Adapter> adapters = DiscoverPorts();
  QJsonArray ports;
  TextTable table({"PORT", "TARGET", "SOURCE", "STATE"});
  QStringList notes;
  bool allUsable = true;
  bool anyNetwork = false;
  for (int n = only ? only : 1; n <= (only ? only : kMapPorts); ++n) {
    const Resolution r = Resolve(QStringLiteral("COM%1").arg(n));
    const std::optional<Target> parsed = ParseTarget(r.target);
    const bool network = parsed && IsNetwork(*parsed);
    anyNetwork |= network;
    if (network && probe) SayProbing(r);
    const PortCheck check = CheckTarget(r.target, probe);
    if (!r.target.isEmpty() && !check.Usable()) allUsable = false;
    QString where = SourceText(r.source);
    QJsonObject port{{"name", r.name},
                     {"target", r.target.isEmpty() ? QJsonValue() : QJsonValue(r.target)},
                     {"source", where},
                     {"state", StateText(check.state)}};
    if (!r.file.isEmpty()) {
      port["file"] = r.file;
      port["line"] = r.line;
    }
    if (const Adapter* a = r.target.isEmpty() ? nullptr : FindAdapter(adapters, r.target))
      port["device"] = a->devicePath;
    if (!check.detail.isEmpty()) port["detail"] = check.detail;
    if (!check.fix.isEmpty()) port["fix"] = check.fix;
    if (check.remoteBaud) port["remote_baud"] = static_cast<qint64>(check.remoteBaud);
    ports.append(port);
    table.Add({r.name, r.target.isEmpty() ? QStringLiteral("-") : r.target, where,
               StateText(check.state)});
    // A present port is noted only for a doubt about it (a lock file that proves nothing).
    if (r.target.isEmpty() || check.state == PortState::NotChecked ||
        (check.state == PortState::Present && check.detail.isEmpty()))
      continue;
    QString note = r.name + QStringLiteral(": ") + check.Reason();
    if (!check.fix.isEmpty()) note += QStringLiteral("; fix: ") + check.fix;
    notes << note;
  }
  if (anyNetwork && !probe) {
    notes << QStringLiteral(
        "network ports are not connected to here; zelnet-ports check COM<n> (or --probe) "
        "connects to one");
  }
  if (json) {
    PrintJson({{"ports", ports},
               {"user_map", UserMapPath()},
               {"system_map", SystemMapPath()},
               {"usable", allUsable}});
  } else {
    Out(table.Text());
    for (const QString& note : notes) Out(note + QLatin1Char('\n'));
  }
  return allUsable ? kUsable : kNotUsable;
}

int ListAdapters(bool json) {
  const std::vector<Adapter> adapters = Adapters();
  // The COM names that reach each adapter now.
  std::vector<QStringList> names(adapters.size());
  for (int n = 1; n <= kMapPorts; ++n) {
    const Resolution r = Resolve(QStringLiteral("COM%1").arg(n));
    if (r.target.isEmpty()) continue;
    if (const Adapter* a = FindAdapter(adapters, r.target))
      names[static_cast<size_t>(a - adapters.data())]
          << QStringLiteral("%1 (%2)").arg(r.name, SourceText(r.source));
  }
  QJsonArray list;
  QString text;
  for (size_t i = 0; i < adapters.size(); ++i) {
    const Adapter& a = adapters[i];
    const QString ids = a.hasIds ? QStringLiteral("%1:%2")
                                       .arg(a.vendorId, 4, 16, QLatin1Char('0'))
                                       .arg(a.productId, 4, 16, QLatin1Char('0'))
                                 : QString();
    const auto orNull = [](const QString& s) { return s.isEmpty() ? QJsonValue() : QJsonValue(s); };
    // Above 1 ms every answer waits for the timer; the programs lower it while they hold the port.
    const QString latencyNote =
        a.latencyTimerMs > 1
            ? QStringLiteral(
                  "Velkor, Velkup and velkup-batch lower it to 1 ms while they hold the port")
            : QString();
    const QJsonValue latency = a.latencyTimerMs < 0 ? QJsonValue() : QJsonValue(a.latencyTimerMs);
    list.append(QJsonObject{{"kernel_name", a.kernelName},
                            {"device", a.devicePath},
                            {"by_id", orNull(a.byId)},
                            {"by_path", orNull(a.byPath)},
                            {"lasting_name", LastingName(a)},
                            {"usb", a.usb},
                            {"driver", orNull(a.driver)},
                            {"description", orNull(a.description)},
                            {"manufacturer", orNull(a.manufacturer)},
                            {"serial_number", orNull(a.serialNumber)},
                            {"vid_pid", orNull(ids)},
                            {"latency_timer_ms", latency},
                            {"latency_note", orNull(latencyNote)},
                            {"com", QJsonArray::fromStringList(names[i])}});
    text += a.kernelName + QStringLiteral("  ") +
            (a.usb ? QStringLiteral("USB adapter") : QStringLiteral("built-in port"));
    if (!a.driver.isEmpty()) text += QStringLiteral(" (") + a.driver + QLatin1Char(')');
    text += QLatin1Char('\n');
    // The adapter's own strings (description, maker, serial number) come from its firmware.
    const auto field = [&text](const char* label, const QString& value) {
      if (!value.isEmpty())
        text += QStringLiteral("  %1%2\n")
                    .arg(QString::fromLatin1(label).leftJustified(15),
                         zelnet_ports::PrintableText(value));
    };
    field("description:", a.description);
    field("manufacturer:", a.manufacturer);
    field("serial number:", a.serialNumber);
    field("VID:PID:", ids);
    if (a.latencyTimerMs >= 0) {
      field("latency timer:",
            QStringLiteral("%1 ms").arg(a.latencyTimerMs) +
                (latencyNote.isEmpty() ? QString()
                                       : QStringLiteral(" (") + latencyNote + QLatin1Char(')')));
    }
    field("by-id:", a.byId);
    field("by-path:", a.byPath);
    field("set as:", LastingName(a));
    field("now:",
          names[i].isEmpty() ? QStringLiteral("no COM name") : names[i].join(QStringLiteral(", ")));
  }
  if (json) {
    PrintJson({{"adapters", list}});
  } else if (adapters.empty()) {
    Out(QStringLiteral("No serial adapters or built-in serial ports found.\n"));
  } else {
    Out(text);
  }
  return kUsable;
}

// The map a command edits.
QString MapPath(bool system) {
  return system ? SystemMapPath() : UserMapPath();
}

int SaveFailed(const QString& path, const QString& error, bool system, const QStringList& args) {
  Err(QStringLiteral("cannot write %1: %2").arg(path, error));
  if (system && geteuid() != 0) {
    Err(QStringLiteral("the system map needs root: sudo zelnet-ports --system %1")
            .arg(args.join(QLatin1Char(' '))));
  }
  return kNotUsable;
}

// A map that was not read whole is never written back: the edit would lose what was not read.
int RefuseEdit(const QString& path, const PortMapFile& map) {
  Err(QStringLiteral("%1: %2; nothing changed").arg(path, map.ReadProblem()));
  return kNotUsable;
}

int ComArgument(const QString& text) {
  const int n = ComNumber(text);
  return n >= 1 && n <= kMapPorts ? n : 0;
}

int Set(const QStringList& args, bool system) {
  const int n = ComArgument(args.value(1));
  if (args.size() != 3 || n == 0)
    return Usage(
        QStringLiteral("usage: zelnet-ports [--system] set COM<n> TARGET (n from 1 to 8)"));
  QString target = args[2];
  if (!target.contains(QLatin1Char('/')) && !target.contains(QLatin1Char(':'))) {
    // An adapter by its kernel name: the name of it that lasts.
    const std::vector<Adapter> adapters = Adapters();
    const Adapter* a = FindAdapter(adapters, target);
    if (!a) {
      Err(QStringLiteral("no adapter %1 on this machine (zelnet-ports adapters lists them)")
              .arg(target));
      return kNotUsable;
    }
    target = LastingName(*a);
  }
  QString why;
  if (!ParseTarget(target, &why) || !PortMapFile::Holds(target, &why))
    return Usage(QStringLiteral("bad target %1: %2").arg(target, why));

  const QString path = MapPath(system);
  MapEditLock lock;
  QString error;
  if (!lock.Lock(path, kEditWaitMs, error)) return SaveFailed(path, error, system, args);
  PortMapFile map = PortMapFile::Load(path);
  if (!map.ReadWhole()) return RefuseEdit(path, map);
  map.Set(n, target);
  if (!map.Save(&error)) return SaveFailed(path, error, system, args);
  Out(QStringLiteral("COM%1 = %2 (in %3)\n").arg(n).arg(target, path));
  const PortCheck check = CheckTarget(target);
  if (check.state == PortState::Missing)
    Out(QStringLiteral("note: %1 is not there now\n").arg(target));
  if (qEnvironmentVariableIsSet(qPrintable(QStringLiteral("ZELNET_COM%1").arg(n))))
    Out(QStringLiteral("note: ZELNET_COM%1 is set in this environment and goes before the map\n")
            .arg(n));
  const Resolution now = Resolve(QStringLiteral("COM%1").arg(n));
  if (system && now.source == Source::UserMap)
    Out(QStringLiteral("note: your user map %1 names COM%2 too and goes before it\n")
            .arg(now.file)
            .arg(n));
  return kUsable;
}

int Unset(const QStringList& args, bool system) {
  const int n = ComArgument(args.value(1));
  if (args.size() != 2 || n == 0)
    return Usage(QStringLiteral("usage: zelnet-ports [--system] unset COM<n> (n from 1 to 8)"));
  const QString path = MapPath(system);
  MapEditLock lock;
  QString error;
  if (!lock.Lock(path, kEditWaitMs, error)) return SaveFailed(path, error, system, args);
  PortMapFile map = PortMapFile::Load(path);
  if (!map.ReadWhole()) return RefuseEdit(path, map);
  if (!map.Unset(n)) {
    Out(QStringLiteral("COM%1 is not named in %2\n").arg(n).arg(path));
    return kUsable;
  }
  if (!map.Save(&error)) return SaveFailed(path, error, system, args);
  const Resolution now = Resolve(QStringLiteral("COM%1").arg(n));
  Out(QStringLiteral("COM%1 removed from %2; it is now %3 (%4)\n")
          .arg(n)
          .arg(path, now.target.isEmpty() ? QStringLiteral("unassigned") : now.target,
               SourceText(now.source)));
  return kUsable;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("zelnet-ports"));
  QCoreApplication::setApplicationVersion(QStringLiteral(ZELNET_PORTS_VERSION));

  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral(
      "The serial ports COM1 to COM8 of Velkor and Velkup: where each leads, where that comes\n"
      "from (environment ZELNET_COM<n>, user map ~/.config/zelnet/ports.conf, system map\n"
      "/etc/zelnet/ports.conf, automatic numbering) and whether it can be opened."));
  parser.addHelpOption();
  parser.addVersionOption();
  const QCommandLineOption json(QStringLiteral("json"), QStringLiteral("Print JSON (listings)."));
  const QCommandLineOption system(
      QStringLiteral("system"),
      QStringLiteral("Edit the system map /etc/zelnet/ports.conf (root)."));
  const QCommandLineOption probe(
      QStringLiteral("probe"),
      QStringLiteral("List: connect to every network port to check it (as check does)."));
  parser.addOption(json);
  parser.addOption(system);
  parser.addOption(probe);
  parser.addPositionalArgument(
      QStringLiteral("command"),
      QStringLiteral("list (default), check COM<n>, adapters, set COM<n> TARGET, unset COM<n>"),
      QStringLiteral("[command]"));
  if (!parser.parse(app.arguments())) return Usage(parser.errorText());
  if (parser.isSet(QStringLiteral("help"))) {
    Out(parser.helpText());
    return kUsable;
  }
  if (parser.isSet(QStringLiteral("version"))) {
    Out(QStringLiteral("zelnet-ports %1\n").arg(QCoreApplication::applicationVersion()));
    return kUsable;
  }

  const QStringList args = parser.positionalArguments();
  const QString command = args.value(0, QStringLiteral("list"));
  const bool edit = command == QLatin1String("set") || command == QLatin1String("unset");
  if (parser.isSet(system) && !edit)
    return Usage(QStringLiteral("--system goes with set and unset"));
  if (parser.isSet(json) && edit) return Usage(QStringLiteral("--json goes with the listings"));
  if (parser.isSet(probe) && command != QLatin1String("list"))
    return Usage(QStringLiteral("--probe goes with the list"));
  if (command == QLatin1String("list")) {
    if (args.size() > 1) return Usage(QStringLiteral("list takes no arguments"));
    return List(parser.isSet(json), parser.isSet(probe));
  }
  if (command == QLatin1String("check")) {
    const int n = ComArgument(args.value(1));
    if (args.size() != 2 || n == 0)
      return Usage(QStringLiteral("usage: zelnet-ports check COM<n> (n from 1 to 8)"));
    return List(parser.isSet(json), /*probe=*/true, n);
  }
  if (command == QLatin1String("adapters")) {
    if (args.size() > 1) return Usage(QStringLiteral("adapters takes no arguments"));
    return ListAdapters(parser.isSet(json));
  }
  if (command == QLatin1String("set")) return Set(args, parser.isSet(system));
  if (command == QLatin1String("unset")) return Unset(args, parser.isSet(system));
  return Usage(QStringLiteral("unknown command %1").arg(command));
}
