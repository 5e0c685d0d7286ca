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

int Refuse(const QString& message) {
  std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
  // A box where someone can close it; none for a program run without a screen.
  if (qApp && QGuiApplication::platformName() != QLatin1String("offscreen"))
    QMessageBox::critical(nullptr, QStringLiteral("Velkup Line"), message);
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
  QApplication app(argc, argv);
  QApplication::setDesktopFileName(QStringLiteral("velkup-line"));
  TRecordsConfig records;
  if (!LoadRecordsConfig(options.records, {}, records, message))
    return Refuse(QStringLiteral("velkup-line: ") + message);
  if (records.url.isEmpty())
    return Refuse(QStringLiteral(
        "velkup-line: no records server: give --records URL, or records= in records.conf"));
  TLineWindow window(records, options.stations + records.expected);
  window.show();
  return app.exec();
}
