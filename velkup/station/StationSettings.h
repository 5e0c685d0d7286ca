// Velkup Station's remembered choices: the image file, family, baud rate, images and the ports
// of the last run, in QSettings(NativeFormat, UserScope, "Velkup", "Station"), that is
// $XDG_CONFIG_HOME/Velkup/Station.conf on Linux (Velkup's own Configuration is not touched).
// Each value is stored as the launcher's option takes it ("qb", "19200", "encryption,bvcontrol")
// and read back through the same checks.
#pragma once

#include <QString>
#include <QStringList>

#include "BatchOptions.h"

namespace velkup {

class TStationSettings {
 public:
  // The stored choices over the defaults; `given` names the options that were stored. A value
  // the option's check refuses is skipped, with one line in errors naming the setting and why.
  // Nothing stored (a first run): no image and no port.
  static TBatchOptions Read(QStringList& errors);
  // Writes the image, family, baud rate, images and ports of `options`, leaving out those named
  // in `keep` (preset by the launcher: the operator's own choices stay as they were). False
  // with a one-line reason when they cannot be written.
  static bool Write(const TBatchOptions& options, const QStringList& keep, QString& error);
  // Where they are kept.
  static QString Path();
};

}  // namespace velkup
