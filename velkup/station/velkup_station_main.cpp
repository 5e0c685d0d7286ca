// velkup-station: the production line's watch run in a window, a tile per port. The launcher's
// options are velkup-batch's (the same names, checks and messages) with --image and --start;
// what they give is preset and locked. SIGINT, SIGTERM and SIGHUP stop the run as Stop does (the
// units in update mode are finished; a second signal ends them after their block in flight) and
// close the window once it has ended.
#include <QApplication>
#include <QMessageBox>
#include <cstdio>

#include "BatchOptions.h"
#include "RecordsConfig.h"
#include "StationWindow.h"
#include "StopSignals.h"

#ifndef VELKUP_STATION_VERSION
#define VELKUP_STATION_VERSION "0"
#endif

namespace {

QString Usage() {
  return QStringLiteral(
             "usage: velkup-station [--image FILE] [--port PORT ...] [OPTION ...] [--start]\n"
             "The production line in a window: every chosen port is watched and each unit\n"
             "plugged in is identified, updated and checked, with a tile per port. The options\n"
             "preset the run (and lock what they set); --start starts watching at once.\n"
             "\n") +
         velkup::OptionsHelp(velkup::TOptionProgram::Station);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace velkup;
  // Help and version need no display.
  for (int i = 1; i < argc; ++i) {
    const QByteArray a(argv[i]);
    if (a == "-h" || a == "--help" || a == "-help") {
      std::fputs(Usage().toLocal8Bit().constData(), stdout);
      return 0;
    }
    if (a == "--version" || a == "-version") {
      std::printf("velkup-station %s\n", VELKUP_STATION_VERSION);
      return 0;
    }
  }
  QApplication app(argc, argv);
  QApplication::setDesktopFileName(QStringLiteral("velkup-station"));
  TBatchOptions options;
  QString message;
  if (ParseOptions(TOptionProgram::Station, app.arguments().mid(1), options, message) !=
      TBatchCommand::Run) {
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    QMessageBox::critical(nullptr, QStringLiteral("Velkup Station"), message);
    return 2;
  }
  // The line's records: a password on the command line is refused before the window opens.
  TRecordsConfig records;
  if (!LoadRecordsConfig(options.recordsUrl, options.station, records, message)) {
    message = QStringLiteral("velkup-station: ") + message;
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    QMessageBox::critical(nullptr, QStringLiteral("Velkup Station"), message);
    return 2;
  }
  options.recordsUrl = records.url;
  options.station = records.station;
  TStationWindow window(options);
  TStopSignals stop([&] { window.StopAndClose(); });
  window.show();
  return app.exec();
}
