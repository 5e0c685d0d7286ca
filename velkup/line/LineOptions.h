// velkup-line's command line: [--records URL] [--station NAME]... [--help] [--version].
#pragma once

#include <QString>
#include <QStringList>

namespace velkup {

struct TLineOptions {
  QString records;       // empty: records.conf's
  QStringList stations;  // always shown, with records.conf's expected=
  bool help = false;
  bool version = false;
};

QString LineUsage();
// False with one line in error for an argument it does not take.
bool ParseLineOptions(const QStringList& args, TLineOptions& options, QString& error);

}  // namespace velkup
