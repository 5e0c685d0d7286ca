// Velkup Station against bvsim units behind port-map names: COM1, COM2, ... named in the user's
// port map, each leading to a link the test points at a unit's pty (plugged in) or removes
// (taken away). The window and the engine run in the test's process, offscreen; the history and
// the settings go to folders of the test.
#pragma once

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <fstream>
#include <functional>

#include "BatchRig.h"
#include "HexWriter.h"
#include "ScopedEnv.h"
#include "StationWindow.h"
#include "TileWidget.h"
#include "VelkupTestSupport.h"

namespace velkup::test {

inline bvsim::Config Unit(const std::string& serial, unsigned baud = 0) {
  bvsim::Config c = VelkupValidator();
  c.serialNumber = serial;
  c.baud = baud;
  return c;
}

struct StationRig : BatchRig {
  TempSettings settings;
  ScriptedDialogs dialogs;
  zelnet::test::ScopedEnv env;

  void SetUp() override {
    std::ofstream(image.toStdString()) << zelnet::test::HexImage(0xB000, 0xB800);
    // The history of this test alone; COM1 to COM3 named in the user's port map.
    env.Set("XDG_DATA_HOME", dataHome.toLocal8Bit());
    const QString config = dir.filePath("config");
    env.Set("XDG_CONFIG_HOME", config.toLocal8Bit());
    QDir().mkpath(config + "/zelnet");
    std::ofstream map((config + "/zelnet/ports.conf").toStdString());
    for (int n = 1; n <= 3; ++n) map << "COM" << n << " = " << Port(n - 1).toStdString() << "\n";
  }

  // Waits (the window's events running) until `done` holds.
  static bool WaitFor(const std::function<bool()>& done, int ms = 60000) {
    return QTest::qWaitFor(done, ms);
  }
  static bool WaitTile(const TStationWindow& w, int tile, TTileState state, int ms = 60000) {
    return WaitFor([&] { return w.Tiles().Tile(tile).state == state; }, ms);
  }
  template <typename T>
  static T* Find(const QWidget& w, const char* name) {
    T* child = w.findChild<T*>(QLatin1String(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
  }
  static QString TileText(const TStationWindow& w, int tile, const char* label) {
    return Find<QLabel>(*w.TileWidget(tile), label)->text();
  }
  static void Click(const QWidget& w, const char* button) {
    QTest::mouseClick(Find<QPushButton>(w, button), Qt::LeftButton);
  }
  static bool Locked(const TStationWindow& w) {
    bool locked = !Find<QPushButton>(w, "chooseImage")->isEnabled() &&
                  !Find<QLineEdit>(w, "image")->isEnabled() &&
                  !Find<QComboBox>(w, "family")->isEnabled() &&
                  !Find<QComboBox>(w, "baud")->isEnabled() &&
                  !Find<QCheckBox>(w, "imageEncryption")->isEnabled();
    for (int t = 0; t < static_cast<int>(w.Tiles().Tiles().size()); ++t)
      locked = locked && !w.TileWidget(t)->Use()->isEnabled();
    return locked;
  }
  QList<QJsonObject> History() const { return ReadHistory(dataHome); }
};

}  // namespace velkup::test
