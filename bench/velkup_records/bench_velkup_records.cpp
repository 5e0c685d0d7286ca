// The line's records against a private PostgreSQL cluster on loopback, printing its figures
// against the targets:
//   1. "already done" at a unit's start with 1,000,000 records in the table:
//      median (<= 20 ms) and p99 (<= 50 ms); with the server killed and frozen (<= 100 ms)
//   2. a backlog of 100,000 journal lines forwarded (records sync)               (<= 60 s)
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlDatabase>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

#include "DoneJudge.h"
#include "PgCluster.h"
#include "RecordsDatabase.h"
#include "RecordsForwarder.h"

namespace {

using velkup::TDoneJudge;

// The fill gives row i the serial SN-2i, so the table holds the even serials SN-2 to SN-2000000.
constexpr int kRecords = 1000000;
constexpr int kLookups = 2000;
constexpr int kBacklog = 100000;

struct TFigures {
  double median = 0, p99 = 0, max = 0;
};

// Sorts, then picks by index: for 2000 lookups the median is element 1000 and p99 is element 1980;
// for 200 they are 100 and 198.
TFigures Measure(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms[ms.size() * 99 / 100], ms.back()};
}

// Judges `n` units (every other one done at some station); the time of each, in ms.
std::vector<double> Judge(TDoneJudge& judge, int n, int* checked = nullptr) {
  // A fixed seed per call means every call judges the same sequence of serials, so the frozen and
  // killed rounds repeat the first 200 units of the server-up round.
  std::minstd_rand random(7);
  std::vector<double> ms;
  for (int i = 0; i < n; ++i) {
    // The draw is in [0, 2000000). An even nonzero draw such as 84 matches a row (SN-84), while an
    // odd one such as 7 does not, so about half the units are done.
    const int unit = static_cast<int>(random() % (2 * kRecords));
    QElapsedTimer t;
    t.start();
    const velkup::TJudgement j = judge.Judge(QStringLiteral("SN-%1").arg(unit), "sha");
    // nsecsElapsed over 1e6 keeps sub-millisecond resolution in milliseconds.
    ms.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
    if (checked && j.lineChecked) ++*checked;
  }
  return ms;
}

void Print(const char* what, const TFigures& f, const char* target) {
  std::printf("  %-44s median %6.2f ms  p99 %6.2f ms  max %6.2f ms  %s\n", what, f.median, f.p99,
              f.max, target);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QTemporaryDir dir;
  qputenv("XDG_DATA_HOME", dir.filePath("data").toLocal8Bit());
  zelnet::test::PgCluster pg;
  if (!pg.Ok()) {
    std::fprintf(stderr, "no cluster: %s\n", pg.Problem().toLocal8Bit().constData());
    return 1;
  }
  pg.Sql("CREATE DATABASE line");
  const velkup::TRecordsConfig config{pg.Url("line"), "bench", {}};
  {
    QString error;
    bool changed = false;
    // The inner scope destroys the QSqlDatabase copy before the "init" connection is closed by
    // name.
    if (!velkup::OpenRecordsDatabase(config, "init", error)) return 1;
    QSqlDatabase db = QSqlDatabase::database("init");
    velkup::InitRecordsSchema(db, changed, error);
  }
  velkup::CloseRecordsDatabase("init");

  QElapsedTimer fill;
  fill.start();
  // The %% signs are turned into SQL modulo before arg fills %1. Row i gets station i mod 8, port
  // COM(i mod 8 + 1) and a time i seconds ago. ANALYZE then refreshes the planner's statistics for
  // the million rows.
  pg.Sql(QStringLiteral(
             "INSERT INTO velkup_records (record_id, station, journal_start, journal_end, time, "
             "program, port, serial_number, sha256, result, line) "
             "SELECT gen_random_uuid(), 'station' || (i %% 8), i, i + 1, "
             "now() - i * interval '1 second', 'velkup-batch', 'COM' || (i %% 8 + 1), "
             "'SN-' || (2 * i), 'sha', 'ok', '{}'::jsonb FROM generate_series(1, %1) AS i; "
             "ANALYZE velkup_records")
             .replace("%%", "%")
             .arg(kRecords),
         "line");
  std::printf("the line's records on loopback, %d records (filled in %.1f s)\n", kRecords,
              static_cast<double>(fill.elapsed()) / 1000);

  // 1. "Already done".
  const QString journal = dir.filePath("journal.jsonl");
  TDoneJudge judge(config, journal);
  int checked = 0;
  // Warm-up: one lookup every 50 ms, at most 100 times, until a judgement comes from the line's
  // records, so the timed round starts with the server already reached.
  for (int i = 0; i < 100 && checked == 0; ++i) {
    Judge(judge, 1, &checked);
    QThread::msleep(50);
  }
  // Reset so that only the timed lookups are counted.
  checked = 0;
  Print("already done, server up:", Measure(Judge(judge, kLookups, &checked)),
        "(<= 20 ms median, <= 50 ms p99)");
  std::printf("    %d of %d judged from the line's records\n", checked, kLookups);
  // With the server stopped, each lookup shows how long the judge takes when the server does not
  // answer.
  pg.Freeze();
  checked = 0;
  Print("already done, server frozen (SIGSTOP):", Measure(Judge(judge, 200, &checked)),
        "(<= 100 ms)");
  std::printf("    %d of 200 judged from the line's records\n", checked);
  pg.Thaw();
  pg.Kill();
  checked = 0;
  Print("already done, server killed:", Measure(Judge(judge, 200, &checked)), "(<= 100 ms)");
  std::printf("    %d of 200 judged from the line's records\n", checked);
  // The server is running again before part 2, so the forwarder has somewhere to send.
  pg.Start();

  // 2. A backlog of journal lines, as velkup-batch writes them.
  {
    // This is the journal the judge was given; WriteOnly truncates it, so only the backlog lines
    // remain.
    QFile out(journal);
    if (!out.open(QIODevice::WriteOnly)) return 1;
    // Lines cycle through COM1 to COM8 and carry the serial K21A plus i padded to eight digits (i
    // = 42 gives K21A00000042), so every serial differs.
    for (int i = 0; i < kBacklog; ++i)
      out.write(
          QStringLiteral(
              "{\"asset_number\":\"12345\",\"baud\":19200,\"came_back_s\":2.1,\"family\":\"qb\","
              "\"file\":\"/srv/fw/zbv-700-2.4.vkf\",\"images\":[\"encryption\",\"bvcontrol\"],"
              "\"outcome\":[{\"blocks_written\":128,\"name\":\"encryption\",\"result\":\"ok\"},"
              "{\"blocks_written\":128,\"name\":\"bvcontrol\",\"result\":\"ok\"}],"
              "\"part_number\":\"ZBV-700-USA\",\"part_number_after\":\"ZBV-700-USA\","
              "\"port\":\"COM%1\",\"program\":\"velkup-batch\",\"result\":\"ok\",\"seconds\":41.3,"
              "\"serial_number\":\"K21A%2\",\"sha256\":\"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2"
              "b0b822cd15d6c15b0f00a08\",\"time\":\"2026-12-10T16:02:11.412Z\"}\n")
              .arg(i % 8 + 1)
              .arg(i, 8, 10, QLatin1Char('0'))
              .toUtf8());
  }
  QElapsedTimer sync;
  sync.start();
  qint64 sent = 0;
  QString error;
  const bool ok = velkup::TRecordsForwarder::Sync(config, journal, sent, error);
  const double s = static_cast<double>(sync.elapsed()) / 1000;
  // The rate is sent divided by seconds: for example, 100000 lines in 20 s prints 5000 lines/s.
  std::printf("  backlog of %d journal lines forwarded: %lld in %.1f s, %.0f lines/s %s %s\n",
              kBacklog, static_cast<long long>(sent), s, static_cast<double>(sent) / s, "(<= 60 s)",
              ok ? "" : error.toLocal8Bit().constData());
  // The exit status follows only the sync; the figures from part 1 do not change it.
  return ok ? 0 : 1;
}
