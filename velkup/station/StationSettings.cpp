/*
 * Reads and writes the station's remembered choices in the user's native settings store. On
 * reading, each stored text goes through TakeOption for its launcher option, so it is checked as a
 * command-line value would be. On writing, options named in keep are left untouched. TStored ties
 * each settings key to the option that checks its value.
 */
#include "StationSettings.h"

#include <QSettings>

namespace velkup {

namespace {

// Setting names, with the option that takes each value.
struct TStored {
  const char* key;
  const char* option;
};
constexpr TStored kImage{"Image", "image"};
constexpr TStored kFamily{"Family", "family"};
constexpr TStored kBaud{"Baud", "baud"};
constexpr TStored kImages{"Images", "images"};
constexpr TStored kPorts{"Ports", "port"};

// Every call opens the same store, so Path, Read and Write refer to one file.
QSettings Open() {
  return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Velkup"),
                   QStringLiteral("Station"));
}

}  // namespace

QString TStationSettings::Path() {
  return Open().fileName();
}

TBatchOptions TStationSettings::Read(QStringList& errors) {
  const QSettings s = Open();
  TBatchOptions o;
  auto refuse = [&](const TStored& what, const QString& why) {
    // Each refusal adds a line such as "<settings file>: Baud skipped: <reason>".
    errors << QStringLiteral("%1: %2 skipped: %3").arg(s.fileName(), what.key, why);
  };
  // One value through its option's check; a refused one leaves the options as they were.
  auto take = [&](const TStored& what, const QString& value) {
    TBatchOptions tried = o;
    const QString why = TakeOption(TOptionProgram::Station, what.option, value, tried);
    if (!why.isEmpty()) return refuse(what, why);
    o = tried;
    // given names each option once, even when several ports are taken under one key.
    if (!o.given.contains(what.option)) o.given << what.option;
  };
  for (const TStored& what : {kImage, kFamily, kBaud, kImages}) {
    if (!s.contains(what.key)) continue;
    const QVariant v = s.value(what.key);
    // Any other stored type, such as a list under a single-text key, is refused rather than
    // converted.
    if (v.typeId() != QMetaType::QString)
      refuse(what, QStringLiteral("not one text"));
    else
      take(what, v.toString());
  }
  if (s.contains(kPorts.key)) {
    // A list; one port is stored as a plain text.
    const QVariant v = s.value(kPorts.key);
    if (v.typeId() == QMetaType::QString || v.typeId() == QMetaType::QStringList) {
      // Each port is checked alone; one refused port does not drop the others.
      for (const QString& port : v.toStringList()) take(kPorts, port);
    } else {
      refuse(kPorts, QStringLiteral("not a list of ports"));
    }
  }
  return o;
}

bool TStationSettings::Write(const TBatchOptions& o, const QStringList& keep, QString& error) {
  QSettings s = Open();
  if (s.isWritable()) {
    auto put = [&](const TStored& what, const QVariant& value) {
      // Options preset by the launcher keep their stored value untouched.
      if (!keep.contains(what.option)) s.setValue(what.key, value);
    };
    put(kImage, o.imageFile);
    put(kFamily, FamilyValue(o));
    put(kBaud, QString::number(o.baud));
    put(kImages, ImagesValue(o));
    put(kPorts, o.ports);
    // Flushed here so a failure to write shows in status() below.
    s.sync();
  }
  // An unwritable store skips every write and reports the same line as a failed flush.
  if (!s.isWritable() || s.status() != QSettings::NoError) {
    error = QStringLiteral("cannot write the settings %1").arg(s.fileName());
    return false;
  }
  return true;
}

}  // namespace velkup
