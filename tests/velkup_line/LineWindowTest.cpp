// Velkup Line offscreen over a real line: two velkup-batch --watch stations on bvsim units, each
// logged in as its own role, and the window as the manual's reader. Done and failed units with
// their reasons on the stations' own tiles, the failures pane and a unit's whole record, a
// station killed with SIGKILL greyed with its last-seen time, and the server killed and started
// again under the window, which comes back by itself.
#include <gtest/gtest.h>
#include <signal.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QTableWidget>
#include <QTest>

#include "LineRecordsRig.h"
#include "LineWindow.h"
#include "QtPrinters.h"
#include "TileWidget.h"

using namespace velkup::test;

namespace {

// Waits (bounded) with the window alive until `holds` is true.
bool Until(const std::function<bool()>& holds, int timeoutMs = 60000) {
  QDeadlineTimer deadline(timeoutMs);
  while (!holds()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    QThread::msleep(20);
  }
  return true;
}

struct LineWindow : LineRecords {
  std::unique_ptr<velkup::TLineWindow> window;

  void Open(const QStringList& named) {
    velkup::TRecordsConfig reader;
    reader.url = pg.Url("line", "reader");
    window = std::make_unique<velkup::TLineWindow>(reader, named);
    window->show();
  }
  // What a station's tile shows, in words ("one /tmp/.../port0: done, SN-A, ..."); empty while
  // it has none.
  QString TileSays(const QString& station, const QString& port) const {
    velkup::TStationPanel* panel = window->Panel(station);
    velkup::TTileWidget* tile = panel ? panel->Tile(port) : nullptr;
    return tile ? tile->accessibleName() : QString();
  }
  bool TileShows(const QString& station, const QString& port, const QString& text) const {
    return TileSays(station, port).startsWith(station + " " + port + ": " + text);
  }
  bool Greyed(const QString& station) const {
    velkup::TStationPanel* panel = window->Panel(station);
    return panel && panel->Greyed();
  }
};

TEST_F(LineWindow, ShowsEveryStationLiveGreysTheDeadOneAndComesBackAfterTheServer) {
  Init();
  Roles({"one", "two"});
  // One: SN-A is updated on port 0; port 2 has no adapter yet. Two: SN-B's block is refused.
  AddSim(Unit("SN-A"));
  AddSim(Unit("SN-B")).InjectFault(RefusedBlock(0xB300, 0x30));
  QProcess* one = Station("one", {Port(0), Port(2)}, home1);
  QProcess* two = Station("two", {Port(1)}, home2);
  Open({"ghost"});

  // Each station's panel and tiles, as the stations' own tiles word them.
  ASSERT_TRUE(Until([&] { return TileShows("one", Port(0), "done, SN-A"); }))
      << TileSays("one", Port(0)).toStdString();
  ASSERT_TRUE(Until([&] {
    return TileShows("two", Port(1), "failed, SN-B, block 0xB300 refused (code 30)");
  })) << TileSays("two", Port(1)).toStdString();
  EXPECT_TRUE(TileShows("one", Port(2), "adapter missing"))
      << TileSays("one", Port(2)).toStdString();
  velkup::TTileWidget* failed = window->Panel("two")->Tile(Port(1));
  EXPECT_EQ(failed->findChild<QLabel*>("reason")->text(), "block 0xB300 refused (code 30)");
  EXPECT_EQ(failed->palette().color(QPalette::Window).name(),
            velkup::TileBackground(velkup::TTileColour::Red));
  EXPECT_FALSE(failed->Use()->isVisible());
  ASSERT_TRUE(Until([&] {
    return window->Panel("two")->accessibleName().startsWith(
        "two, ok 0, failed 1, already done 0, ");
  })) << window->Panel("two")->accessibleName().toStdString();
  EXPECT_TRUE(window->Panel("one")->accessibleName().startsWith("one, ok 1, failed 0, "));
  // A station named but never heard from is there too, and the window is the reader's only.
  ASSERT_NE(window->Panel("ghost"), nullptr);
  EXPECT_EQ(window->Panel("ghost")->accessibleName(), "ghost, never heard from");
  EXPECT_TRUE(Greyed("ghost"));
  EXPECT_TRUE(window->Banner()->isHidden());

  // The failures pane: SN-B at station two; a double click shows its whole record.
  QTableWidget* failures = window->Failures();
  ASSERT_TRUE(Until([&] { return failures->rowCount() == 1; }));
  EXPECT_EQ(failures->item(0, 1)->text(), "two");
  EXPECT_EQ(failures->item(0, 2)->text(), Port(1));
  EXPECT_EQ(failures->item(0, 3)->text(), "SN-B");
  EXPECT_TRUE(failures->item(0, 4)->text().startsWith("failed (encryption: refused with code 30"))
      << failures->item(0, 4)->text().toStdString();
  emit failures->cellDoubleClicked(0, 0);
  QDialog* record = nullptr;
  ASSERT_TRUE(Until([&] { return (record = window->findChild<QDialog*>("unitRecord")); }));
  const auto* rows = record->findChild<QTableWidget*>("records");
  ASSERT_EQ(rows->rowCount(), 1);
  EXPECT_EQ(rows->item(0, 1)->text(), "two");
  EXPECT_EQ(rows->item(0, 3)->text(), "SN-B");

  // Station two killed: its panel stays, greyed, with its last-seen time; one stays live.
  ::kill(static_cast<pid_t>(two->processId()), SIGKILL);
  ASSERT_TRUE(Until([&] { return Greyed("two"); }));
  EXPECT_TRUE(window->Panel("two")->accessibleName().contains(
      QRegularExpression(", last seen [0-9]{2}:[0-9]{2}:[0-9]{2}$")))
      << window->Panel("two")->accessibleName().toStdString();
  EXPECT_TRUE(TileShows("two", Port(1), "failed, SN-B"));
  EXPECT_FALSE(Greyed("one"));

  // The server killed: the whole window greys and says since when.
  ASSERT_TRUE(pg.Kill()) << pg.Problem().toStdString();
  ASSERT_TRUE(Until([&] { return window->Banner()->isVisible(); }));
  EXPECT_TRUE(window->Banner()->text().contains(
      QRegularExpression("^records server away since [0-9]{2}:[0-9]{2}:[0-9]{2}")))
      << window->Banner()->text().toStdString();
  // Meanwhile SN-C is updated at station one: the station keeps its latest state.
  AddSim(Unit("SN-C"));
  ASSERT_TRUE(WaitForOutput(one, Port(2) + "  SN-C  ok")) << seen.toStdString();

  // Started again: the window recovers by itself and shows what happened while it was away.
  ASSERT_TRUE(pg.Start()) << pg.Problem().toStdString();
  ASSERT_TRUE(Until([&] { return window->Banner()->isHidden(); }));
  ASSERT_TRUE(Until([&] { return TileShows("one", Port(2), "done, SN-C"); }))
      << TileSays("one", Port(2)).toStdString();
  EXPECT_FALSE(Greyed("one"));
  EXPECT_TRUE(Greyed("two"));
  EXPECT_TRUE(window->Panel("one")->accessibleName().startsWith("one, ok 2, failed 0, "))
      << window->Panel("one")->accessibleName().toStdString();

  // The manual's Grafana query runs on the stable view as printed: units by station.
  const QString grafana = ManualSql(VELKUP_LINE_MANUAL, "grafana")
                              .replace("$__timeFilter(time)", "time > now() - interval '1 day'")
                              .replace(";", "");
  EXPECT_EQ(pg.Sql("SELECT string_agg(station || '=' || n, ' ' ORDER BY station) FROM (SELECT "
                   "station, sum(units) AS n FROM (" +
                       grafana + ") AS g GROUP BY station) AS s",
                   "line")
                .toString(),
            "one=2 two=1");
}

}  // namespace
