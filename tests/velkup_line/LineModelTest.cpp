// What the line's window makes of what stations publish: every tile state through its published
// form and back, and the station panels' headings as a station is heard from, goes stale, or was
// never heard from, with the server away.
#include <gtest/gtest.h>

#include <QJsonArray>

#include "LineModel.h"
#include "QtPrinters.h"

namespace {

using velkup::TTile;
using velkup::TTileState;

TEST(LineModel, ATileReadsBackAsItsStationShowedItAndOddFieldsShowNothing) {
  for (int s = 0; s <= static_cast<int>(TTileState::AlreadyDone); ++s) {
    TTile t;
    t.port = "COM3";
    t.device = "/dev/ttyUSB0";
    t.state = static_cast<TTileState>(s);
    t.serial = "SN-1";
    t.part = "P-2";
    t.after = "SN-1  P-3";
    t.reason = "block 0xB300 refused (code 30)";
    t.image = "Encryption";
    t.percent = 45;
    t.seconds = s >= static_cast<int>(TTileState::Done) ? 12.5 : -1;
    t.adapterMissing = s == 1;
    t.unitToTakeAway = s == 6;
    const TTile back = velkup::TileFromJson(velkup::TileJson(t));
    // The percentage is published only while updating, as the tile shows it only then.
    EXPECT_EQ(back.AccessibleText(), t.AccessibleText());
    EXPECT_EQ(velkup::TileJson(back), velkup::TileJson(t));
  }
  const TTile odd = velkup::TileFromJson(
      QJsonObject{{"port", "COM1"}, {"state", "exploded"}, {"percent", 900}, {"seconds", "x"}});
  EXPECT_EQ(odd.state, TTileState::Idle);
  EXPECT_EQ(odd.percent, 100);
  EXPECT_EQ(odd.seconds, -1);
}

TEST(LineModel, StationsStayOnScreenGreyedWhenStaleAndTheServerAwayIsSaid) {
  velkup::TLineModel model({"bench-3", "bench-1"});
  ASSERT_NE(model.Station("bench-3"), nullptr);
  EXPECT_EQ(model.Station("bench-3")->Heading(), "bench-3  never heard from");
  EXPECT_TRUE(model.Station("bench-3")->stale);
  EXPECT_FALSE(model.ServerAway());

  velkup::TStationRow fresh{
      "bench-1",
      {{"ok", 12}, {"failed", 1}, {"already_done", 3}, {"units_per_hour", 40.04}, {"backlog", 2}},
      QDateTime::currentDateTime(),
      3,
      QJsonArray{QJsonObject{{"port", "COM1"}, {"state", "done"}}}};
  velkup::TStationRow old{
      "bench-2", {{"ok", 1}}, QDateTime(QDate(2026, 1, 2), QTime(10, 42, 7)), 16, {}};
  EXPECT_EQ(model.Apply({{fresh, old}, {}}), QStringList({"bench-1", "bench-2"}));
  const velkup::TStationView& one = *model.Station("bench-1");
  EXPECT_FALSE(one.stale);
  EXPECT_EQ(one.Heading(),
            "bench-1  ok 12  failed 1  already done 3  40.0 units per hour  backlog 2");
  EXPECT_EQ(one.AccessibleText(),
            "bench-1, ok 12, failed 1, already done 3, 40.0 units per hour, backlog 2");
  ASSERT_EQ(one.tiles.size(), 1u);
  EXPECT_EQ(one.tiles[0].state, TTileState::Done);
  EXPECT_TRUE(model.Station("bench-2")->stale);
  EXPECT_TRUE(
      model.Station("bench-2")->Heading().endsWith("  last seen " + velkup::ClockText(old.seenAt)));
  // The same load again changes no panel; a station no longer loaded stays as it was.
  EXPECT_TRUE(model.Apply({{fresh, old}, {}}).isEmpty());
  EXPECT_TRUE(model.Apply({}).isEmpty());
  EXPECT_EQ(model.Stations().size(), 3u);

  model.Away(QDateTime(QDate(2026, 1, 2), QTime(11, 0, 1)), "connection refused");
  EXPECT_EQ(model.AwayText(), "records server away since " +
                                  velkup::ClockText(QDateTime(QDate(2026, 1, 2), QTime(11, 0, 1))) +
                                  " (connection refused)");
  model.Apply({});
  EXPECT_FALSE(model.ServerAway());
  EXPECT_TRUE(model.AwayText().isEmpty());
}

}  // namespace
