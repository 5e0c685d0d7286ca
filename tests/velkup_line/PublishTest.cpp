// A station's publishing against a real server, on a schema init upgraded: while the server is away
// only the latest state of each fixture waits, all of it goes out once the server is back, a
// fixture's row is replaced on change, and the station's status (its heartbeat) carries its counts
// and backlog.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include "LineRecordsRig.h"
#include "QtPrinters.h"
#include "RecordsForwarder.h"

using namespace velkup::test;

namespace {

TEST(Publishing, OnlyTheLatestStateOfEachFixtureWaitsForTheServer) {
  PgCluster pg;
  ASSERT_TRUE(pg.Ok()) << pg.Problem().toStdString();
  pg.Sql("CREATE DATABASE line");
  velkup::TRecordsConfig config{pg.Url("line"), "bench-9", {}};
  // A line whose schema is of the first version (what stations and readers had before they
  // published): init upgrades it once, keeping its records.
  const auto init = [&] {
    QString error;
    bool changed = false;
    EXPECT_TRUE(velkup::OpenRecordsDatabase(config, "init", error)) << error.toStdString();
    {
      QSqlDatabase db = QSqlDatabase::database("init", false);
      EXPECT_TRUE(velkup::InitRecordsSchema(db, changed, error)) << error.toStdString();
    }
    velkup::CloseRecordsDatabase("init");
    return changed;
  };
  ASSERT_TRUE(init());
  pg.Sql(
      "DROP TABLE velkup_station_status; DROP FUNCTION velkup_line_changed() CASCADE; "
      "DROP INDEX velkup_records_failed; UPDATE velkup_schema SET version = 1; "
      "INSERT INTO velkup_records (record_id, station, journal_start, journal_end, line) "
      "VALUES (gen_random_uuid(), 'bench-9', 0, 10, '{}')",
      "line");
  EXPECT_TRUE(init());
  EXPECT_FALSE(init());
  EXPECT_EQ(pg.Sql("SELECT version FROM velkup_schema", "line").toInt(), 2);
  EXPECT_EQ(pg.Sql("SELECT count(*) FROM velkup_records", "line").toInt(), 1);
  const auto state = [&](const QString& port) {
    return QJsonDocument::fromJson(
               pg.Sql("SELECT state::text FROM velkup_fixture_state WHERE station = 'bench-9' "
                      "AND port = '" +
                          port + "'",
                      "line")
                   .toString()
                   .toUtf8())
        .object();
  };

  // The server away: a hundred changes of COM1 and one of COM2 wait, the latest of each kept.
  ASSERT_TRUE(pg.Kill());
  QTemporaryDir dir;
  const QString journal = dir.filePath("history.jsonl");
  QFile(journal).open(QIODevice::WriteOnly);
  velkup::TRecordsForwarder forwarder(config, journal);
  forwarder.SetStatus([] { return QJsonObject{{"ok", 3}, {"failed", 1}}; });
  forwarder.Start();
  for (int i = 0; i < 100; ++i)
    forwarder.Publish("COM1", {{"port", "COM1"}, {"state", "updating"}, {"percent", i}});
  forwarder.Publish("COM2",
                    {{"port", "COM2"}, {"state", "failed"}, {"reason", "did not come back"}});

  ASSERT_TRUE(pg.Start());
  ASSERT_TRUE(WaitFor([&] { return state("COM1")["percent"].toInt() == 99; }))
      << state("COM1")["percent"].toInt();
  EXPECT_EQ(state("COM2")["reason"].toString(), "did not come back");
  const QJsonObject status = QJsonDocument::fromJson(pg.Sql("SELECT status::text FROM "
                                                            "velkup_station_status WHERE station "
                                                            "= 'bench-9'",
                                                            "line")
                                                         .toString()
                                                         .toUtf8())
                                 .object();
  EXPECT_EQ(status, QJsonObject({{"ok", 3}, {"failed", 1}, {"backlog", 0}}));

  // A change replaces the fixture's row.
  forwarder.Publish("COM1", {{"port", "COM1"}, {"state", "done"}});
  ASSERT_TRUE(WaitFor([&] { return state("COM1")["state"].toString() == "done"; }));
  EXPECT_EQ(pg.Sql("SELECT count(*) FROM velkup_fixture_state", "line").toInt(), 2);
  forwarder.Stop();
}

}  // namespace
