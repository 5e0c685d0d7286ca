// The records server: a QPSQL connection opened with bounded waits, the versioned schema, the
// statements the stations run, and the thread each connection lives on. Every connection is used
// only on the thread that opened it.
#pragma once

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

#include "RecordsConfig.h"

namespace velkup {

inline constexpr int kRecordsSchemaVersion = 2;

// Opens a connection named `name` on the calling thread: connecting gives up after a few
// seconds, and a peer that stops answering is found by TCP keepalives. False with why in error
// (the connection is removed again).
bool OpenRecordsDatabase(const TRecordsConfig& config, const QString& name, QString& error);
// Closes and removes the connection `name` (on the thread that opened it).
void CloseRecordsDatabase(const QString& name);

// Creates or upgrades the schema in one transaction; changed tells whether anything was done
// (nothing on a current schema). False with why in error.
bool InitRecordsSchema(QSqlDatabase& db, bool& changed, QString& error);

// A record as the server keeps it: the journal line, where it stood in the station's journal.
struct TJournalRecord {
  QJsonObject line;
  qint64 start = 0, end = 0;
};
// Stores records of `station` in one statement; one already held (by its record_id) is left as
// it is. False with why in error.
bool InsertRecords(QSqlDatabase& db, const QString& station,
                   const std::vector<TJournalRecord>& batch, QString& error);
// The last record the server holds of the station's journal; nullopt when none. False on error.
bool LastRecord(QSqlDatabase& db, const QString& station, std::optional<TJournalRecord>& last,
                QString& error);

// What a station publishes: the fixtures whose state changed (each a tile's state, with its
// "port"), each replacing that fixture's row, and its status (counts and backlog), which is also
// its heartbeat. One statement. False with why in error.
bool PublishStation(QSqlDatabase& db, const QString& station, const QJsonArray& fixtures,
                    const QJsonObject& status, QString& error);

// A station as the line's window reads it.
struct TStationRow {
  QString station;
  QJsonObject status;   // its counts and backlog, as it published them
  QDateTime seenAt;     // its last word
  double ageS = 0;      // how long ago, by the server's clock
  QJsonArray fixtures;  // its fixtures' states, by port
};
// Every station heard from in the last 24 hours, by name. False on error.
bool LoadLine(QSqlDatabase& db, std::vector<TStationRow>& stations, QString& error);
// The last `count` failures of the line, newest first, each record with its "station". False on
// error.
bool LastFailures(QSqlDatabase& db, int count, std::vector<QJsonObject>& failures, QString& error);

// Where and when a unit was updated with an image.
struct TDoneAt {
  QString station;
  QDateTime time;
};
// The first successful update of serial with sha256 at any station. False on error.
bool FindDone(QSqlDatabase& db, const QString& serial, const QString& sha256,
              std::optional<TDoneAt>& done, QString& error);
// Every record in time order (of one serial number, one station when not empty), its "station"
// as the server holds it, handed to `each` a page at a time. False on error.
bool EachRecord(QSqlDatabase& db, const QString& serial, const QString& station,
                const std::function<void(const QJsonObject&)>& each, QString& error);

// Waits between attempts to reach the server: 1 s, doubling up to 60 s, each with up to a
// fifth more or less at random so that a line of stations does not come back all at once.
class TBackoff {
 public:
  qint64 NextMs();
  void Reset() { ms_ = 0; }

 private:
  qint64 ms_ = 0;
  std::minstd_rand random_{std::random_device{}()};
};

// What a connection's thread shares with its owner. A thread held by a server that stopped
// answering may outlive its owner (TDbThread::Stop): everything it touches lives here, kept
// alive by the shared pointer the thread holds.
struct TDbShared {
  std::mutex mu;
  std::condition_variable cv;
  bool stop = false;
  bool wake = false;
  // When the statement in flight began (ms since the epoch), 0 when none.
  std::atomic<qint64> inFlightSince = 0;

  // Waits up to ms, or until woken or stopped; false once stopped.
  bool Sleep(qint64 ms);
  bool Stopping();
  void Wake();
  // Around every statement.
  void Begin() { inFlightSince = QDateTime::currentMSecsSinceEpoch(); }
  void End() { inFlightSince = 0; }
  // How long the statement in flight has taken so far (ms), 0 when none.
  qint64 InFlightMs() const;
};

// A thread of its own for one connection.
class TDbThread {
 public:
  ~TDbThread() { Stop(); }
  // body runs on the thread; it must hold what it uses (shared pointers, copies).
  void Start(std::shared_ptr<TDbShared> shared, std::function<void()> body);
  // Asks the thread to end and waits for it up to waitMs; one that does not end in time is left
  // to end by itself.
  void Stop(int waitMs = 3000);

 private:
  std::shared_ptr<TDbShared> shared_;
  std::shared_ptr<std::atomic<bool>> exited_;
  std::thread thread_;
};

}  // namespace velkup
