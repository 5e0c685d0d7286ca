#include "LineOptions.h"

namespace velkup {

QString LineUsage() {
  return QStringLiteral(
      "usage: velkup-line [--records URL] [--station NAME]...\n"
      "The whole production line in one window, from the line's records: a panel per station\n"
      "with its fixtures as the station's tiles, live; a station not heard from for 15 s is\n"
      "greyed with when it was last seen; the line's last failures below. It only reads.\n"
      "\n"
      "  --records URL   the records server (postgresql://USER@HOST:PORT/DATABASE); default:\n"
      "                  records= of ~/.config/Velkup/records.conf, else /etc/velkup/records.conf\n"
      "  --station NAME  a station to show whether heard from or not (again for more); with\n"
      "                  records.conf's expected= and every station heard from in 24 hours\n"
      "  --help          this text\n"
      "  --version       the program's version\n");
}

bool ParseLineOptions(const QStringList& args, TLineOptions& o, QString& error) {
  // Options may come in any order. Each --station adds one name, while a repeated --records keeps
  // the last value.
  for (qsizetype i = 0; i < args.size(); ++i) {
    const QString& a = args[i];
    if (a == QLatin1String("-h") || a == QLatin1String("--help")) {
      o.help = true;
      continue;
    }
    if (a == QLatin1String("--version")) {
      o.version = true;
      continue;
    }
    QString name = a, value;
    // The inline form is taken only for arguments starting with "--". Something like "-x=1" is
    // treated as an unknown argument.
    const bool inline_ = a.startsWith(QLatin1String("--")) && a.contains(QLatin1Char('='));
    if (inline_) {
      name = a.section(QLatin1Char('='), 0, 0);
      // Everything after the first '=' is the value, so "--station=a=b" gives "a=b".
      value = a.section(QLatin1Char('='), 1);
    }
    if (name != QLatin1String("--records") && name != QLatin1String("--station")) {
      error = QStringLiteral("velkup-line: unknown argument \"%1\" (see --help)").arg(a);
      return false;
    }
    if (!inline_) {
      // The option is the last argument, so there is no value to take.
      if (++i >= args.size()) {
        error = QStringLiteral("velkup-line: %1 needs a value").arg(name);
        return false;
      }
      value = args[i];
    }
    // An empty value is refused in both forms, for example "--station=" or "--station" followed by
    // an empty argument.
    if (value.isEmpty()) {
      error = QStringLiteral("velkup-line: %1 needs a value").arg(name);
      return false;
    }
    if (name == QLatin1String("--records"))
      o.records = value;
    else
      o.stations << value;
  }
  return true;
}

}  // namespace velkup
