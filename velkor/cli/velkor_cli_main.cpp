// velkor-cli: every Velkor operation from the shell, from scripts and from test rigs. It runs
// with no display at all: the console's plain classes on a core application.
#include <QCoreApplication>
#include <cstdio>

#include "CliMonitor.h"
#include "CliOptions.h"
#include "CliOutput.h"
#include "CliRun.h"
#include "CliSignals.h"

int main(int argc, char** argv) {
  using namespace velkor::cli;
  QStringList args;
  for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
  // The monitor wakes for every read of its lines: Qt's own event dispatcher does that at half
  // the cost of GLib's.
  if (IsMonitorCommand(args)) qputenv("QT_NO_GLIB", "1");
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("velkor-cli"));
  // The line monitor has options of its own.
  if (IsMonitorCommand(args)) return MonitorMain(app.arguments().mid(1));
  CliOptions options;
  QString message;
  switch (ParseCliArguments(app.arguments().mid(1), options, message)) {
    case CliParse::Help:
      std::fputs(CliUsage().toLocal8Bit().constData(), stdout);
      return kExitOk;
    case CliParse::Version:
      std::printf("%s\n", CliVersion().toLocal8Bit().constData());
      return kExitOk;
    case CliParse::Error:
      std::fprintf(stderr, "velkor-cli: %s\n", message.toLocal8Bit().constData());
      return kExitUsage;
    case CliParse::Run:
      break;
  }
  TCliOutput out(options.json, StdoutIsTerminal());
  TCliRun run(options, out);
  TCliSignals stopSignals([&run](int n) { run.Signal(n); });
  if (!stopSignals.Ok()) {
    out.Error(QStringLiteral("cannot set up signal handling"));
    return kExitUsage;
  }
  return run.Main();
}
