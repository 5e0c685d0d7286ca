/*
 * Runs velkup-batch's records commands and the line-wide history against the records server named
 * in the configuration. Each entry point refuses with exit status 2 when no server URL is set.
 * Init and history open the database under one fixed connection name, work through it and close it
 * before returning. Sync goes through TRecordsForwarder instead and prints its count even when it
 * fails.
 */
#include "BatchRecords.h"

#include <QSqlDatabase>
#include <cstdio>

#include "BatchHistory.h"
#include "RecordsDatabase.h"
#include "RecordsForwarder.h"

namespace velkup {

namespace {

// Every open, lookup and close in this file uses this one connection name, so the handle taken
// inside a block finds the database opened just before it.
const QString kConnection = QStringLiteral("velkup-batch");

// Prints the reason on standard error with the program's prefix and gives exit status 2, which
// callers return as is.
int Fail(const QString& what) {
  std::fprintf(stderr, "velkup-batch: %s\n", what.toLocal8Bit().constData());
  std::fflush(stderr);
  return 2;
}

bool NoServer(const TRecordsConfig& config) {
  return config.url.isEmpty();
}

const QString kNoServer =
    QStringLiteral("no records server: give --records URL or set records= in records.conf");

}  // namespace

int RunRecordsCommand(const TBatchOptions& options, const TRecordsConfig& config) {
  if (NoServer(config)) return Fail(kNoServer);
  QString error;
  if (options.recordsCommand == QLatin1String("sync")) {
    qint64 sent = 0;
    const bool ok = TRecordsForwarder::Sync(config, {}, sent, error);
    std::printf("records: %lld lines forwarded\n", static_cast<long long>(sent));
    std::fflush(stdout);
    // A failed sync has still printed how many lines were forwarded before it stopped; its exit
    // status is then 1, not Fail's 2.
    if (!ok) Fail(QStringLiteral("records sync: ") + error);
    return ok ? 0 : 1;
  }
  if (!OpenRecordsDatabase(config, kConnection, error))
    return Fail(QStringLiteral("records init: ") + error);
  bool changed = false;
  bool ok;
  {
    QSqlDatabase db = QSqlDatabase::database(kConnection, false);
    ok = InitRecordsSchema(db, changed, error);
  }
  CloseRecordsDatabase(kConnection);
  if (!ok) return Fail(QStringLiteral("records init: ") + error);
  std::printf(changed ? "records: schema version %d created\n"
                      : "records: schema version %d is current; nothing changed\n",
              kRecordsSchemaVersion);
  std::fflush(stdout);
  return 0;
}

int PrintLineHistory(const TBatchOptions& options, const TRecordsConfig& config) {
  if (NoServer(config)) return Fail(kNoServer);
  QString error;
  if (!OpenRecordsDatabase(config, kConnection, error))
    return Fail(QStringLiteral("cannot reach the line's records: ") + error);
  // Only a --station given on the command line narrows the records; a station name taken from
  // records.conf or the host name does not.
  const QString station =
      options.given.contains(QStringLiteral("station")) ? options.station : QString();
  const int status = PrintRecordsHistory(
      [&](const std::function<void(const QJsonObject&)>& each, QString& why) {
        QSqlDatabase db = QSqlDatabase::database(kConnection, false);
        return EachRecord(db, options.serialNumber, station, each, why);
      },
      options.csv);
  CloseRecordsDatabase(kConnection);
  return status;
}

}  // namespace velkup
