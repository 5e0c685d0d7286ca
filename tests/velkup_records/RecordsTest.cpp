// The line's records against a real server: velkup-batch runs as stations on one private
// PostgreSQL cluster, which is killed, started again, frozen and thawed under them; old
// journals, a station killed mid-forward and a cut last line; the schema's init run twice; and
// passwords kept off command lines and out of files others can read.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <fstream>

#include "LineRecordsRig.h"
#include "RecordsConfig.h"
#include "UpdateHistory.h"

using namespace velkup::test;
using zelnet::test::HexImage;
using zelnet::test::PgCluster;

namespace {

// The record ids of a journal's lines, as the forwarder derives them.
QSet<QString> JournalIds(const QString& home) {
  velkup::THistoryReader read({}, true);
  EXPECT_TRUE(read.Open(home + "/Velkup/history.jsonl"));
  QSet<QString> ids;
  while (const auto line = read.Next()) ids << (*line)["record_id"].toString();
  return ids;
}

TEST_F(LineRecords, AUnitDoneAtOneStationIsKnownAtEveryOtherWhateverTheServerDoes) {
  // The schema: created once, and a second init changes nothing at all.
  Finished f = Batch({"records", "init", "--records", url});
  ASSERT_EQ(f.exitCode, 0) << f.err.toStdString();
  EXPECT_EQ(f.out, "records: schema version 2 created\n");
  const QString objects =
      "SELECT string_agg(oid::text || relname, ',' ORDER BY oid) FROM pg_class WHERE relname "
      "LIKE 'velkup%'";
  const QString before = pg.Sql(objects, "line").toString();
  f = Batch({"records", "init", "--records", url});
  EXPECT_EQ(f.out, "records: schema version 2 is current; nothing changed\n");
  EXPECT_EQ(pg.Sql(objects, "line").toString(), before);
  EXPECT_EQ(pg.Sql("SELECT count(*) FROM velkup_schema", "line").toInt(), 1);
  // The roles as the manual makes them: the stations need no more at run time.
  pg.Sql(ManualRolesSql() +
             "CREATE ROLE one LOGIN IN ROLE velkup_station;"
             "CREATE ROLE two LOGIN IN ROLE velkup_station;"
             "CREATE ROLE reader LOGIN IN ROLE velkup_reader;",
         "line");

  // Station one updates SN-A; its record reaches the server.
  AddSim(Unit("SN-A"));
  QProcess* one = Station("one", {Port(0)}, home1);
  ASSERT_TRUE(WaitForOutput(one, Port(0) + "  SN-A  ok  ")) << seen.toStdString();
  ASSERT_TRUE(WaitFor([&] { return Count() == 1; }));
  ::kill(static_cast<pid_t>(one->processId()), SIGINT);
  EXPECT_EQ(Wait(one).exitCode, 0);
  EXPECT_EQ(Count("station = 'one' AND serial_number = 'SN-A' AND result = 'ok' AND "
                  "images = 'encryption' AND line_checked"),
            1);

  // At station two the same unit is already done, judged from the line: nothing is written.
  AddSim(Unit("SN-A"));
  QProcess* two = Station("two", {Port(1), Port(2), Port(3), Port(4)}, home2);
  ASSERT_TRUE(WaitForOutput(two, Port(1) + "  SN-A  already done (one, ")) << seen.toStdString();
  EXPECT_TRUE(BlockAddresses(sims[1]->ReceivedFrames()).empty());
  ASSERT_TRUE(WaitFor([&] { return Count() == 2; }));

  // The server killed: SN-A is judged from this PC's records alone and written; its line waits.
  ASSERT_TRUE(pg.Kill()) << pg.Problem().toStdString();
  AddSim(Unit("SN-A"));
  ASSERT_TRUE(WaitForOutput(two, Port(2) + "  SN-A  ok, judged from this PC's records  "))
      << seen.toStdString();
  EXPECT_EQ(BlockAddresses(sims[2]->ReceivedFrames()).size(), 32u);
  ASSERT_TRUE(WaitForOutput(two, "records: 1 waiting")) << seen.toStdString();
  // Started again: the backlog is caught up.
  ASSERT_TRUE(pg.Start()) << pg.Problem().toStdString();
  ASSERT_TRUE(WaitFor([&] { return Count() == 3; })) << Count();
  EXPECT_EQ(Count("station = 'two' AND serial_number = 'SN-A' AND result = 'ok' AND "
                  "line_checked = false"),
            1);

  // Frozen: the update goes on, the forwarder tells it is stalled, and resumes once thawed.
  pg.Freeze();
  AddSim(Unit("SN-C"));
  ASSERT_TRUE(WaitForOutput(two, Port(3) + "  SN-C  ok, judged from this PC's records  "))
      << seen.toStdString();
  ASSERT_TRUE(WaitForOutput(two, "records: 1 waiting")) << seen.toStdString();
  pg.Thaw();
  ASSERT_TRUE(WaitFor([&] { return Count() == 4; })) << Count();
  // Stopped while the server is frozen again: the station still ends, its waits bounded.
  pg.Freeze();
  AddSim(Unit("SN-D"));
  ASSERT_TRUE(WaitForOutput(two, Port(4) + "  SN-D  ok, judged from this PC's records  "))
      << seen.toStdString();
  ::kill(static_cast<pid_t>(two->processId()), SIGINT);
  f = Wait(two);
  EXPECT_EQ(f.exitCode, 0) << f.out.toStdString() << f.err.toStdString();
  // Why the server was away was said, as it said it.
  EXPECT_TRUE(f.err.contains("velkup-batch: records server: ")) << f.err.toStdString();
  pg.Thaw();
  const Finished sync = Wait(Launch(
      {"records", "sync", "--records", pg.Url("line", "two"), "--station", "two"}, {}, home2));
  EXPECT_EQ(sync.out, "records: 1 lines forwarded\n") << sync.err.toStdString();

  // The server holds exactly the journals' records, none twice.
  EXPECT_EQ(ServerIds(), JournalIds(home1) + JournalIds(home2));
  EXPECT_EQ(Count(), 5);
  const auto journal = ReadHistory(home2);
  ASSERT_EQ(journal.size(), 4);
  EXPECT_EQ(journal[0]["station"].toString(), "two");
  EXPECT_EQ(journal[0]["line_checked"], QJsonValue(true));
  EXPECT_EQ(journal[1]["line_checked"], QJsonValue(false));

  // Every station's records, as the history prints them.
  f = Batch({"--history", "--records", pg.Url("line", "reader")});
  ASSERT_EQ(f.exitCode, 0) << f.err.toStdString();
  EXPECT_EQ(f.out.count(QRegularExpression("\n[0-9-]+ [0-9:]+ UTC +one +")), 1)
      << f.out.toStdString();
  EXPECT_EQ(f.out.count(QRegularExpression("\n[0-9-]+ [0-9:]+ UTC +two +")), 4)
      << f.out.toStdString();
  f = Batch({"--history", "--records", pg.Url("line", "reader"), "--serial", "SN-C", "--csv"});
  const QStringList csv = f.out.split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(csv.size(), 2) << f.out.toStdString();
  EXPECT_TRUE(csv[0].endsWith(",station,record_id,rework,line_checked"));
  EXPECT_TRUE(csv[1].contains(",two,")) << csv[1].toStdString();
}

TEST_F(LineRecords, OldJournalsAStationKilledMidForwardAndACutLineAreForwardedOnce) {
  Init();
  // An old journal: lines without record_id or station, and a last line cut short.
  const QString journal = home1 + "/Velkup/history.jsonl";
  ASSERT_TRUE(QDir().mkpath(home1 + "/Velkup"));
  constexpr int kOld = 20000, kOdd = 2;
  {
    QFile out(journal);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    for (int i = 0; i < kOld; ++i)
      out.write(QStringLiteral("{\"time\":\"2025-01-01T00:00:%1.%2Z\",\"program\":\"velkup\","
                               "\"port\":\"COM1\",\"serial_number\":\"SN-%3\",\"sha256\":\"ab\","
                               "\"outcome\":[{\"name\":\"encryption\",\"result\":\"ok\"}]}\n")
                    .arg(i / 1000 % 60, 2, 10, QChar('0'))
                    .arg(i % 1000, 3, 10, QChar('0'))
                    .arg(i)
                    .toUtf8());
    // Odd lines the server must take all the same: a NUL in a unit's text, no time it can read, a
    // baud rate that is no number, images that are no list.
    out.write(
        "{\"time\":\"2025-01-01T01:00:00.000Z\",\"port\":\"COM1\",\"serial_number\":"
        "\"SN-\\u0000-X\",\"baud\":\"fast\",\"images\":\"all\"}\n");
    out.write("{\"time\":\"yesterday\",\"port\":\"COM1\",\"seconds\":\"ten\"}\n");
    out.write("{\"time\":\"2025-01-02T00:0");
  }
  // Killed in the middle of forwarding.
  QProcess* sync = Launch({"records", "sync", "--records", url, "--station", "old"}, {}, home1);
  WaitFor([&] { return Count() > 0 || sync->state() == QProcess::NotRunning; });
  ::kill(static_cast<pid_t>(sync->processId()), SIGKILL);
  Wait(sync);
  const int afterKill = Count();
  EXPECT_LE(afterKill, kOld + kOdd);

  // The next start forwards the rest, once however often it runs.
  Finished f = Wait(Launch({"records", "sync", "--records", url, "--station", "old"}, {}, home1));
  EXPECT_EQ(f.exitCode, 0) << f.err.toStdString();
  EXPECT_EQ(Count(), kOld + kOdd);
  EXPECT_EQ(Count("station = 'old' AND program = 'velkup' AND result = 'ok'"), kOld);
  EXPECT_EQ(Count("serial_number = 'SN-\uFFFD-X' AND baud IS NULL"), 1);
  EXPECT_EQ(Count("time IS NULL AND seconds IS NULL"), 1);

  // A line written after the cut one is kept whole and forwarded.
  velkup::THistoryEntry entry;
  entry.time = QDateTime::currentDateTimeUtc();
  entry.program = "velkup";
  entry.port = "COM2";
  ASSERT_TRUE(velkup::TUpdateHistory(journal).Append({entry}));
  f = Wait(Launch({"records", "sync", "--records", url, "--station", "old"}, {}, home1));
  EXPECT_EQ(f.out, "records: 1 lines forwarded\n");
  EXPECT_EQ(Count("port = 'COM2'"), 1);
  f = Wait(Launch({"records", "sync", "--records", url, "--station", "old"}, {}, home1));
  EXPECT_EQ(f.out, "records: 0 lines forwarded\n");
  EXPECT_EQ(Count(), kOld + kOdd + 1);
}

// What a records URL gives libpq, and how the journal's lines are read for forwarding.
TEST(RecordsParts, UrlsReachLibpqIntactAndTheJournalIsReadInItsOwnOrder) {
  velkup::TRecordsTarget t;
  QString error;
  ASSERT_TRUE(
      velkup::ParseRecordsUrl("postgresql://st%40tion@db.example:6543/line?sslmode=verify-full&"
                              "sslrootcert=/etc/velkup/ca%20dir/it's.pem&host=10.0.0.9",
                              t, error))
      << error.toStdString();
  EXPECT_EQ(t.host, "10.0.0.9");
  EXPECT_EQ(t.port, 6543);
  EXPECT_EQ(t.database, "line");
  EXPECT_EQ(t.user, "st@tion");
  EXPECT_EQ(t.options,
            (QStringList{"sslmode='verify-full'", "sslrootcert='/etc/velkup/ca dir/it\\'s.pem'"}));
  for (const char* bad : {"http://db/line", "postgresql://db/line?x=1;dbname=other",
                          "postgresql://db/line?Bad-Key=1"})
    EXPECT_FALSE(velkup::ParseRecordsUrl(bad, t, error)) << bad;
  EXPECT_TRUE(velkup::UrlHasPassword("postgres://u:p@db/line"));
  EXPECT_TRUE(velkup::UrlHasPassword("postgresql://u@db/line?password=p"));
  EXPECT_FALSE(velkup::UrlHasPassword("postgresql://u@db/line?passfile=/x"));

  // An old line's id is its content's, however often it is derived.
  EXPECT_EQ(velkup::StableRecordId("{\"time\":\"t\"}\n"),
            velkup::StableRecordId("{\"time\":\"t\"}"));
  EXPECT_NE(velkup::StableRecordId("{\"time\":\"t\"}"), velkup::StableRecordId("{\"time\":\"u\"}"));

  // In file order, every line with where it stands; a damaged line passed over; a last line not
  // yet ended left for later.
  QTemporaryDir dir;
  const QString path = dir.filePath("history.jsonl");
  const QByteArray a = "{\"time\":\"2026-01-02T00:00:00.000Z\",\"port\":\"COM1\"}\n";
  const QByteArray b =
      "{\"time\":\"2026-01-01T00:00:00.000Z\",\"port\":\"COM2\","
      "\"record_id\":\"6f1c3a52-8d0e-4b7a-9c55-2e4d1f0b7a93\"}\n";
  {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(a + "not a line\n" + b + "{\"time\":\"2026-01-03");
  }
  velkup::THistoryReader read({}, true);
  ASSERT_TRUE(read.Open(path));
  auto line = read.Next();
  ASSERT_TRUE(line);
  EXPECT_EQ((*line)["port"].toString(), "COM1");  // not put after the older one
  EXPECT_EQ((*line)["record_id"].toString(), velkup::StableRecordId(a));
  EXPECT_EQ(read.LineStart(), 0);
  EXPECT_EQ(read.LineEnd(), a.size());
  line = read.Next();
  ASSERT_TRUE(line);
  EXPECT_EQ((*line)["record_id"].toString(), "6f1c3a52-8d0e-4b7a-9c55-2e4d1f0b7a93");
  EXPECT_EQ(read.LineStart(), a.size() + 11);
  EXPECT_FALSE(read.Next());
  EXPECT_EQ(read.Offset(), a.size() + 11 + b.size());
  EXPECT_EQ(read.Damaged(), 1);
}

struct RecordsConfig : BatchRig {};

TEST_F(RecordsConfig, PasswordsStayOffCommandLinesAndOutOfFilesOthersMayRead) {
  // On a command line, in the user part or as a parameter: refused before anything is done.
  for (const QString& url : {QStringLiteral("postgresql://u:secret@127.0.0.1:1/line"),
                             QStringLiteral("postgresql://u@127.0.0.1:1/line?password=secret")}) {
    const Finished f = Batch({"records", "init", "--records", url});
    EXPECT_EQ(f.exitCode, 2);
    EXPECT_TRUE(f.err.contains("a password in a URL on the command line is refused"))
        << f.err.toStdString();
  }
  // In the user's records.conf: only when no one else may read it.
  const QString conf = qEnvironmentVariable("XDG_CONFIG_HOME") + "/Velkup/records.conf";
  ASSERT_TRUE(QDir().mkpath(QFileInfo(conf).absolutePath()));
  {
    QFile f(conf);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("# the line's records\nrecords = postgresql://u:secret@127.0.0.1:1/line\n");
  }
  struct Remove {
    QString path;
    ~Remove() { QFile::remove(path); }
  } remove{conf};
  QFile::setPermissions(conf, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
  Finished f = Batch({"records", "sync"});
  EXPECT_EQ(f.exitCode, 2);
  EXPECT_TRUE(f.err.contains("holds a password but others may read it")) << f.err.toStdString();
  QFile::setPermissions(conf, QFile::ReadOwner | QFile::WriteOwner);
  // Taken now: nothing listens there, which is the next thing said.
  f = Batch({"records", "sync"});
  EXPECT_EQ(f.exitCode, 1);
  EXPECT_TRUE(f.err.contains("records sync: ")) << f.err.toStdString();
  EXPECT_FALSE(f.err.contains("password")) << f.err.toStdString();
}

}  // namespace
