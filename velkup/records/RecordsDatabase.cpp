/*
 * Holds all SQL for the line's records over Qt's QPSQL driver. It opens and closes named
 * connections with timeouts and keepalives, creates or upgrades the schema in versioned steps, and
 * inserts journal records a batch at a time as one JSON array parameter. It also publishes a
 * station's fixtures and heartbeat, and provides the reads that the line's window and the done
 * judge use. TBackoff, TDbShared and TDbThread give a connection's loop its retry delays, its
 * shared stop and wake flags, and a thread that can be stopped within a bounded wait. Every
 * function reports failure through error, as one line of the server's own text.
 */
#include "RecordsDatabase.h"

#include <QJsonDocument>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>

#include "UpdateHistory.h"

namespace velkup {

namespace {

// Connecting gives up after this long; a peer that stops acknowledging is dropped after
// kUserTimeoutMs, and an idle connection is probed so that a vanished server is found.
constexpr int kConnectTimeoutS = 3;
// Passed to libpq as tcp_user_timeout, which takes milliseconds.
constexpr int kUserTimeoutMs = 10000;
// The page size for EachRecord.
constexpr int kPageRows = 2000;

// Prefers the server's message over Qt's wrapper; simplified() folds a multi-line message into one
// line.
QString Why(const QSqlError& e) {
  QString text = e.databaseText().isEmpty() ? e.text() : e.databaseText();
  return text.simplified();
}

bool Exec(QSqlQuery& q, const QString& sql, QString& error) {
  if (q.exec(sql)) return true;
  error = Why(q.lastError());
  return false;
}

// The schema, step by step: step n brings version n-1 to n.
const char* const kSchemaSteps[] = {
    R"sql(
CREATE TABLE velkup_records (
  record_id uuid PRIMARY KEY,
  station text NOT NULL,
  journal_start bigint NOT NULL,
  journal_end bigint NOT NULL,
  time timestamptz,
  program text,
  port text,
  target text,
  family text,
  baud integer,
  file text,
  sha256 text,
  images text,
  result text,
  reason text,
  seconds double precision,
  serial_number text,
  part_number text,
  part_number_after text,
  asset_number text,
  came_back_s double precision,
  rework text,
  line_checked boolean,
  received_at timestamptz NOT NULL DEFAULT now(),
  line jsonb NOT NULL);
CREATE INDEX velkup_records_done ON velkup_records (serial_number, sha256) WHERE result = 'ok';
CREATE INDEX velkup_records_journal ON velkup_records (station, journal_end);
CREATE INDEX velkup_records_time ON velkup_records (time, record_id);
CREATE TABLE velkup_fixture_state (
  station text NOT NULL,
  port text NOT NULL,
  state jsonb NOT NULL,
  updated_at timestamptz NOT NULL DEFAULT now(),
  PRIMARY KEY (station, port));
CREATE VIEW velkup_updates AS
  SELECT time, program, port, target, family, baud, file, sha256, images, result, reason,
         seconds, serial_number, part_number, part_number_after, asset_number, came_back_s,
         record_id, station, line_checked, received_at
  FROM velkup_records;
)sql",
    // What each station tells of itself (its counts and backlog, a heartbeat), and a
    // notification to the line's windows whenever a station or a fixture changes.
    R"sql(
CREATE TABLE velkup_station_status (
  station text PRIMARY KEY,
  status jsonb NOT NULL,
  seen_at timestamptz NOT NULL DEFAULT now());
CREATE INDEX velkup_records_failed ON velkup_records (time DESC) WHERE result = 'failed';
CREATE FUNCTION velkup_line_changed() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  PERFORM pg_notify('velkup_line', '');
  RETURN NULL;
END $$;
CREATE TRIGGER velkup_fixture_state_changed AFTER INSERT OR UPDATE OR DELETE
  ON velkup_fixture_state FOR EACH STATEMENT EXECUTE FUNCTION velkup_line_changed();
CREATE TRIGGER velkup_station_status_changed AFTER INSERT OR UPDATE OR DELETE
  ON velkup_station_status FOR EACH STATEMENT EXECUTE FUNCTION velkup_line_changed();
)sql",
};

// A text for a jsonb value: PostgreSQL keeps no NUL character in one.
QJsonValue Storable(const QJsonValue& v) {
  // A NUL inside a string becomes U+FFFD; a string without one is returned unchanged.
  if (v.isString()) {
    QString s = v.toString();
    return s.contains(QChar(0)) ? QJsonValue(s.replace(QChar(0), QChar(0xFFFD))) : v;
  }
  if (v.isArray()) {
    QJsonArray a;
    for (const auto& x : v.toArray()) a.append(Storable(x));
    return a;
  }
  if (v.isObject()) {
    QJsonObject o;
    const QJsonObject in = v.toObject();
    for (auto it = in.begin(); it != in.end(); ++it)
      o[Storable(it.key()).toString()] = Storable(*it);
    return o;
  }
  return v;
}

// Anything but a number becomes null, so the float8 cast in the insert never fails on text.
QJsonValue NumberOrNull(const QJsonValue& v) {
  return v.isDouble() ? v : QJsonValue();
}

// One record as the insert reads it: the typed columns checked here, so that no line, however
// odd, can make the server refuse its batch.
QJsonObject InsertElement(const TJournalRecord& r) {
  // The line is cleaned before it is stored whole in the line column.
  const QJsonObject line = Storable(r.line).toObject();
  QJsonObject e;
  // record_id is passed through unchanged; ON CONFLICT on it makes a resent record a no-op.
  e["id"] = line["record_id"];
  e["s"] = r.start;
  e["e"] = r.end;
  const QDateTime t = QDateTime::fromString(line["time"].toString(), Qt::ISODateWithMs);
  // A valid time is normalised to UTC ISO with milliseconds; a missing or unparsable time becomes
  // null.
  e["t"] = t.isValid() ? QJsonValue(t.toUTC().toString(Qt::ISODateWithMs)) : QJsonValue();
  const double baud = line["baud"].toDouble(-1);
  // Only values in [0, 1e9) are kept, which fits an integer column: 115200.5 becomes 115200. A
  // missing baud reads as -1 and becomes null.
  e["b"] = baud >= 0 && baud < 1e9 ? QJsonValue(static_cast<qint64>(baud)) : QJsonValue();
  e["sec"] = NumberOrNull(line["seconds"]);
  e["cb"] = NumberOrNull(line["came_back_s"]);
  // Only a real boolean survives, so the boolean cast cannot fail.
  e["lc"] = line["line_checked"].isBool() ? line["line_checked"] : QJsonValue();
  QStringList images;
  for (const auto& v : line["images"].toArray()) images << v.toString();
  // The images are joined by spaces: ["a.bin","b.bin"] gives "a.bin b.bin".
  e["im"] = images.join(QLatin1Char(' '));
  // HistoryResult is the same verdict the done judge filters its journal on.
  e["r"] = HistoryResult(line);
  e["line"] = line;
  return e;
}

}  // namespace

// Adds a connection under name and opens it. On any failure the name is removed again, so a retry
// can add it afresh.
bool OpenRecordsDatabase(const TRecordsConfig& config, const QString& name, QString& error) {
  TRecordsTarget t;
  if (!ParseRecordsUrl(config.url, t, error)) return false;
  {
    // Scoped, so this handle is gone before removeDatabase below.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
    if (!db.isValid()) {
      error = QStringLiteral("Qt's PostgreSQL driver (QPSQL) is not installed");
    } else {
      db.setHostName(t.host);
      db.setPort(t.port);
      db.setDatabaseName(t.database);
      db.setUserName(t.user);
      // Keepalive probes start after 5 idle seconds and repeat every 2 seconds, 3 times, so a
      // silent server is noticed after about 5 + 2 × 3 = 11 seconds.
      QStringList options = {
          QStringLiteral("connect_timeout=%1").arg(kConnectTimeoutS),
          QStringLiteral("keepalives=1"),
          QStringLiteral("keepalives_idle=5"),
          QStringLiteral("keepalives_interval=2"),
          QStringLiteral("keepalives_count=3"),
          QStringLiteral("tcp_user_timeout=%1").arg(kUserTimeoutMs),
          QStringLiteral("application_name=velkup"),
      };
      // The URI's own options come last and win.
      options += t.options;
      // QPSQL takes its connect options as one ';'-separated string.
      db.setConnectOptions(options.join(QLatin1Char(';')));
      if (db.open()) return true;
      error = Why(db.lastError());
    }
  }
  QSqlDatabase::removeDatabase(name);
  return false;
}

// Closes and forgets the named connection, so the name can be added again.
void CloseRecordsDatabase(const QString& name) {
  QSqlDatabase::database(name, false).close();
  QSqlDatabase::removeDatabase(name);
}

// Brings the schema to kRecordsSchemaVersion inside one transaction, so a failed step leaves the
// database as it was. changed is true only when something was committed.
bool InitRecordsSchema(QSqlDatabase& db, bool& changed, QString& error) {
  changed = false;
  if (!db.transaction()) {
    error = Why(db.lastError());
    return false;
  }
  auto fail = [&](const QString& why) {
    error = why;
    db.rollback();
    return false;
  };
  QSqlQuery q(db);
  // Two inits at once: the second waits for the first and then finds its work done.
  if (!Exec(q, QStringLiteral("SELECT pg_advisory_xact_lock(7463311)"), error) ||
      !Exec(q, QStringLiteral("SELECT to_regclass('velkup_schema') IS NOT NULL"), error) ||
      !q.next())
    return fail(error);
  // Stays 0 when velkup_schema does not exist yet, which is a fresh database.
  int version = 0;
  if (q.value(0).toBool()) {
    if (!Exec(q, QStringLiteral("SELECT max(version) FROM velkup_schema"), error) || !q.next())
      return fail(error);
    version = q.value(0).toInt();
  }
  // A schema newer than this program is refused rather than touched.
  if (version > kRecordsSchemaVersion)
    return fail(
        QStringLiteral("the records schema is version %1, newer than this program knows (%2)")
            .arg(version)
            .arg(kRecordsSchemaVersion));
  if (version == kRecordsSchemaVersion) {
    db.rollback();  // nothing to do, nothing written
    return true;
  }
  // The version table is created only on a fresh database.
  if (version == 0 &&
      !Exec(q, QStringLiteral("CREATE TABLE velkup_schema (version integer NOT NULL)"), error))
    return fail(error);
  // Runs only the missing steps: from version 1, only kSchemaSteps[1] runs.
  for (int v = version; v < kRecordsSchemaVersion; ++v)
    if (!Exec(q, QString::fromUtf8(kSchemaSteps[v]), error)) return fail(error);
  // The table keeps a single row, the version just reached.
  if (!Exec(q, QStringLiteral("DELETE FROM velkup_schema"), error) ||
      !Exec(q, QStringLiteral("INSERT INTO velkup_schema VALUES (%1)").arg(kRecordsSchemaVersion),
            error))
    return fail(error);
  // Only after this commit is changed set.
  if (!db.commit()) return fail(Why(db.lastError()));
  changed = true;
  return true;
}

bool InsertRecords(QSqlDatabase& db, const QString& station,
                   const std::vector<TJournalRecord>& batch, QString& error) {
  // An empty batch costs no round trip.
  if (batch.empty()) return true;
  QJsonArray elements;
  for (const TJournalRecord& r : batch) elements.append(InsertElement(r));
  QSqlQuery q(db);
  // One statement inserts the whole batch from a single jsonb array, with typed columns read from
  // the checked elements and text columns read from the line. A record already present is skipped,
  // so resending a batch is harmless.
  q.prepare(QStringLiteral(R"sql(
INSERT INTO velkup_records (record_id, station, journal_start, journal_end, time, program, port,
  target, family, baud, file, sha256, images, result, reason, seconds, serial_number,
  part_number, part_number_after, asset_number, came_back_s, rework, line_checked, line)
SELECT (e->>'id')::uuid, ?, (e->>'s')::bigint, (e->>'e')::bigint, (e->>'t')::timestamptz,
  l->>'program', l->>'port', l->>'target', l->>'family', (e->>'b')::integer, l->>'file',
  l->>'sha256', e->>'im', e->>'r', l->>'reason', (e->>'sec')::float8, l->>'serial_number',
  l->>'part_number', l->>'part_number_after', l->>'asset_number', (e->>'cb')::float8,
  l->>'rework', (e->>'lc')::boolean, l
FROM jsonb_array_elements(CAST(? AS jsonb)) AS e, LATERAL (SELECT e->'line' AS l) AS x
ON CONFLICT (record_id) DO NOTHING
)sql"));
  q.addBindValue(station);
  // The whole batch is bound as one compact JSON text, cast to jsonb by the server.
  q.addBindValue(QString::fromUtf8(QJsonDocument(elements).toJson(QJsonDocument::Compact)));
  if (q.exec()) return true;
  error = Why(q.lastError());
  return false;
}

// One statement upserts every fixture by (station, port) and the station's status row. Each
// table's trigger fires once per statement, and each fires pg_notify on 'velkup_line'.
bool PublishStation(QSqlDatabase& db, const QString& station, const QJsonArray& fixtures,
                    const QJsonObject& status, QString& error) {
  // Literals quoted by the driver rather than bound: one statement on the wire (a prepared one
  // would be three: prepare, execute, deallocate), one notification: the fixtures that changed
  // and the station's heartbeat.
  const auto literal = [&](const QString& text) {
    // formatValue returns the text as a quoted SQL string literal in the driver's escaping.
    QSqlField f(QString(), QMetaType(QMetaType::QString));
    f.setValue(text);
    return db.driver()->formatValue(f);
  };
  // The station's literal is used twice in the statement.
  const QString name = literal(station);
  QSqlQuery q(db);
  const QString sql =
      QStringLiteral(R"sql(
WITH f AS (
  INSERT INTO velkup_fixture_state (station, port, state, updated_at)
  SELECT %1, e->>'port', e, now() FROM jsonb_array_elements(CAST(%2 AS jsonb)) AS e
  ON CONFLICT (station, port) DO UPDATE SET state = EXCLUDED.state, updated_at = now())
INSERT INTO velkup_station_status (station, status, seen_at) VALUES (%1, CAST(%3 AS jsonb), now())
ON CONFLICT (station) DO UPDATE SET status = EXCLUDED.status, seen_at = now()
)sql")
          .arg(name,
               literal(QString::fromUtf8(
                   QJsonDocument(Storable(fixtures).toArray()).toJson(QJsonDocument::Compact))),
               literal(QString::fromUtf8(
                   QJsonDocument(Storable(status).toObject()).toJson(QJsonDocument::Compact))));
  // Fails as a whole if the server rejects the statement.
  if (q.exec(sql)) return true;
  error = Why(q.lastError());
  return false;
}

// Stations unheard for 24 hours are left out. Each station's fixtures come as one jsonb array
// ordered by port, or [] when it has none.
bool LoadLine(QSqlDatabase& db, std::vector<TStationRow>& stations, QString& error) {
  stations.clear();
  QSqlQuery q(db);
  q.setForwardOnly(true);
  // Every station heard from in the last 24 hours, its fixtures by port; the age of its last
  // word by the server's clock, so that a PC's wrong clock greys no station.
  if (!q.exec(QStringLiteral(R"sql(
SELECT s.station, s.status::text, s.seen_at, extract(epoch FROM now() - s.seen_at)::float8,
  (SELECT coalesce(jsonb_agg(f.state ORDER BY f.port), '[]') FROM velkup_fixture_state f
   WHERE f.station = s.station)::text
FROM velkup_station_status s WHERE s.seen_at > now() - interval '24 hours'
ORDER BY s.station
)sql"))) {
    error = Why(q.lastError());
    return false;
  }
  while (q.next()) {
    TStationRow row;
    row.station = q.value(0).toString();
    // Text that does not parse as JSON yields an empty object or array.
    row.status = QJsonDocument::fromJson(q.value(1).toString().toUtf8()).object();
    row.seenAt = q.value(2).toDateTime();
    row.ageS = q.value(3).toDouble();
    row.fixtures = QJsonDocument::fromJson(q.value(4).toString().toUtf8()).array();
    stations.push_back(std::move(row));
  }
  return true;
}

// count is written into the SQL as a number; the station is merged into each failure's line so the
// window can name it.
bool LastFailures(QSqlDatabase& db, int count, std::vector<QJsonObject>& failures, QString& error) {
  failures.clear();
  QSqlQuery q(db);
  q.setForwardOnly(true);
  if (!q.exec(
          QStringLiteral(
              "SELECT (line || jsonb_build_object('station', station))::text FROM velkup_records "
              "WHERE result = 'failed' ORDER BY time DESC LIMIT %1")
              .arg(count))) {
    error = Why(q.lastError());
    return false;
  }
  while (q.next())
    failures.push_back(QJsonDocument::fromJson(q.value(0).toString().toUtf8()).object());
  return true;
}

// Finds the station's record with the greatest journal_end. Only record_id, journal_start and
// journal_end are filled; last stays empty when the station has none.
bool LastRecord(QSqlDatabase& db, const QString& station, std::optional<TJournalRecord>& last,
                QString& error) {
  last.reset();
  QSqlQuery q(db);
  q.prepare(QStringLiteral(
      "SELECT record_id::text, journal_start, journal_end FROM velkup_records WHERE station = ? "
      "ORDER BY journal_end DESC LIMIT 1"));
  q.addBindValue(station);
  if (!q.exec()) {
    error = Why(q.lastError());
    return false;
  }
  if (q.next()) {
    last = TJournalRecord{QJsonObject{{"record_id", q.value(0).toString()}},
                          q.value(1).toLongLong(), q.value(2).toLongLong()};
  }
  return true;
}

// Returns the earliest successful record for the serial and SHA-256, if any, at any station.
bool FindDone(QSqlDatabase& db, const QString& serial, const QString& sha256,
              std::optional<TDoneAt>& done, QString& error) {
  done.reset();
  QSqlQuery q(db);
  q.prepare(QStringLiteral(
      "SELECT station, time FROM velkup_records WHERE serial_number = ? AND sha256 = ? AND "
      "result = 'ok' ORDER BY time LIMIT 1"));
  q.addBindValue(serial);
  q.addBindValue(sha256);
  if (!q.exec()) {
    error = Why(q.lastError());
    return false;
  }
  if (q.next()) done = TDoneAt{q.value(0).toString(), q.value(1).toDateTime()};
  return true;
}

bool EachRecord(QSqlDatabase& db, const QString& serial, const QString& station,
                const std::function<void(const QJsonObject&)>& each, QString& error) {
  // A page at a time, after the last one's (time, record_id): memory stays bounded however many
  // records the line holds.
  QString afterTime = QStringLiteral("-infinity"), afterId = QUuid().toString(QUuid::WithoutBraces);
  // Pages by the key (time, record_id) greater than the last one seen. A null time counts as
  // -infinity in both the filter and the order, so such records come first and none are skipped.
  for (;;) {
    QSqlQuery q(db);
    q.setForwardOnly(true);
    q.prepare(
        QStringLiteral("SELECT (line || jsonb_build_object('station', station))::text, time::text, "
                       "record_id::text FROM velkup_records "
                       "WHERE (coalesce(time, '-infinity'), record_id) > (CAST(? AS timestamptz), "
                       "CAST(? AS uuid)) AND (coalesce(?, '') = '' OR serial_number = ?) "
                       "AND (coalesce(?, '') = '' OR station = ?) "
                       "ORDER BY coalesce(time, '-infinity'), record_id LIMIT %1")
            .arg(kPageRows));
    // Serial and station are each bound twice; an empty value disables that filter.
    for (const QString& v : {afterTime, afterId, serial, serial, station, station})
      q.addBindValue(v);
    if (!q.exec()) {
      error = Why(q.lastError());
      return false;
    }
    int rows = 0;
    while (q.next()) {
      ++rows;
      each(QJsonDocument::fromJson(q.value(0).toString().toUtf8()).object());
      // A null time maps back to -infinity, matching the coalesce in the query.
      afterTime = q.value(1).isNull() ? QStringLiteral("-infinity") : q.value(1).toString();
      afterId = q.value(2).toString();
    }
    // A short page is the last one; a full final page costs one more, empty query.
    if (rows < kPageRows) return true;
  }
}

// The delay doubles from 1000 up to a cap of 60000 ms, with ±20% jitter, clamped to [1000, 60000].
// The third call gives 4000 ± 800 ms.
qint64 TBackoff::NextMs() {
  ms_ = ms_ == 0 ? 1000 : std::min<qint64>(ms_ * 2, 60000);
  std::uniform_int_distribution<qint64> jitter(-ms_ / 5, ms_ / 5);
  return std::clamp<qint64>(ms_ + jitter(random_), 1000, 60000);
}

// Consumes a pending Wake without waiting. It waits only for ms > 0, and returns false once stop
// is set.
bool TDbShared::Sleep(qint64 ms) {
  std::unique_lock lock(mu);
  if (ms > 0 && !wake)
    cv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stop || wake; });
  wake = false;
  return !stop;
}

bool TDbShared::Stopping() {
  std::lock_guard lock(mu);
  return stop;
}

// The flag survives until the next Sleep, so a Wake that arrives before the loop sleeps is not
// lost.
void TDbShared::Wake() {
  {
    std::lock_guard lock(mu);
    wake = true;
  }
  cv.notify_all();
}

// Returns 0 while inFlightSince is 0, otherwise the milliseconds elapsed since it.
qint64 TDbShared::InFlightMs() const {
  const qint64 since = inFlightSince;
  return since ? QDateTime::currentMSecsSinceEpoch() - since : 0;
}

// The thread sets exited under the shared mutex and notifies cv, so Stop's wait sees it end.
void TDbThread::Start(std::shared_ptr<TDbShared> shared, std::function<void()> body) {
  shared_ = std::move(shared);
  exited_ = std::make_shared<std::atomic<bool>>(false);
  // The lambda owns copies of shared and exited, so both stay alive if the thread is detached.
  thread_ = std::thread([body = std::move(body), exited = exited_, shared = shared_] {
    body();
    {
      std::lock_guard lock(shared->mu);
      *exited = true;
    }
    shared->cv.notify_all();
  });
}

// Sets stop and waits up to waitMs for the body to return. It joins if the body returned and
// detaches otherwise; a thread never started returns at once.
void TDbThread::Stop(int waitMs) {
  if (!thread_.joinable()) return;
  {
    std::unique_lock lock(shared_->mu);
    shared_->stop = true;
    shared_->cv.notify_all();
    shared_->cv.wait_for(lock, std::chrono::milliseconds(waitMs),
                         [this] { return exited_->load(); });
  }
  if (*exited_)
    thread_.join();
  else
    thread_.detach();  // held by a server that does not answer; it ends once it returns
}

}  // namespace velkup
