// velkup-line: the supervisor's window over the line's records, every station's fixtures live.
#include <QApplication>
#include <QMessageBox>
#include <cstdio>

#include "LineOptions.h"
#include "LineWindow.h"
#include "RecordsConfig.h"

#ifndef VELKUP_LINE_VERSION
#define VELKUP_LINE_VERSION "0"
#endif

namespace {

// One line on standard error, and a box for a user who started it from the menu (none without a
// screen, or offscreen).
int Refuse(int argc, char** argv, const QString& message) {
  std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
  const bool screen =
      (qEnvironmentVariableIsSet("DISPLAY") || qEnvironmentVariableIsSet("WAYLAND_DISPLAY")) &&
      qEnvironmentVariable("QT_QPA_PLATFORM") != QLatin1String("offscreen");
  if (screen) {
    QApplication app(argc, argv);
    QMessageBox::critical(nullptr, QStringLiteral("Velkup Line"), message);
  }
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace velkup;
  QStringList args;
  for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
  TLineOptions options;
  QString message;
  if (!ParseLineOptions(args, options, message)) {
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    return 2;
  }
  // Help and version need no display.
  if (options.help) {
    std::fputs(LineUsage().toLocal8Bit().constData(), stdout);
    return 0;
  }
  if (options.version) {
    std::printf("velkup-line %s\n", VELKUP_LINE_VERSION);
    return 0;
  }
  // The records server first: a wrong configuration needs no window.
  TRecordsConfig records;
  if (!LoadRecordsConfig(options.records, {}, records, message))
    return Refuse(argc, argv, QStringLiteral("velkup-line: ") + message);
  if (records.url.isEmpty())
    return Refuse(argc, argv,
                  QStringLiteral("velkup-line: no records server: give --records URL, or "
                                 "records= in records.conf"));
  QApplication app(argc, argv);
  QApplication::setDesktopFileName(QStringLiteral("velkup-line"));
  TLineWindow window(records, options.stations + records.expected);
  window.show();
  return app.exec();
}
