/*
 * Reads the line's records on a worker thread. Three timers all run Load: poll_ repeats every
 * kPollMs, gather_ fires once kGatherMs after a notification, and retry_ fires once kRetryMs after
 * a failure. Load connects when needed, reads the stations and the last failures, then emits
 * Loaded. Any failure goes through Lost, which closes the connection, emits Away and arms the
 * retry. TLineFeed owns the thread, moves the reader onto it, and queues Begin there.
 */
#include "LineReader.h"

#include <QSqlDriver>
#include <atomic>

namespace velkup {

namespace {

QString ConnectionName() {
  // Each reader needs its own connection name, since QSqlDatabase keys connections by name. The
  // counter is atomic, so readers made on different threads never share one; the first is
  // "velkup-line-1".
  static std::atomic<int> serial = 0;
  return QStringLiteral("velkup-line-%1").arg(++serial);
}

}  // namespace

TLineReader::TLineReader(TRecordsConfig config)
    : config_(std::move(config)), connection_(ConnectionName()) {
  poll_.setInterval(kPollMs);
  gather_.setSingleShot(true);
  gather_.setInterval(kGatherMs);
  retry_.setSingleShot(true);
  retry_.setInterval(kRetryMs);
  // Parenting the timers to the reader makes moveToThread carry them to the reader's thread.
  for (QTimer* t : {&poll_, &gather_, &retry_}) t->setParent(this);
  connect(&poll_, &QTimer::timeout, this, &TLineReader::Load);
  connect(&gather_, &QTimer::timeout, this, &TLineReader::Load);
  connect(&retry_, &QTimer::timeout, this, &TLineReader::Load);
}

TLineReader::~TLineReader() {
  if (open_) CloseRecordsDatabase(connection_);
}

void TLineReader::Begin() {
  poll_.start();
  Load();
}

bool TLineReader::Connect(QString& error) {
  if (!OpenRecordsDatabase(config_, connection_, error)) return false;
  QSqlDriver* driver = QSqlDatabase::database(connection_, false).driver();
  // Without notifications the poll still shows every change, only later.
  driver->subscribeToNotification(QStringLiteral("velkup_line"));
  connect(driver, &QSqlDriver::notification, this, [this] {
    // Notifications during the 250 ms window do not restart it, so a burst is served by one load.
    if (!gather_.isActive()) gather_.start();
  });
  open_ = true;
  return true;
}

void TLineReader::Load() {
  QString error;
  // The connection is made lazily, on the reader's thread, by the first load or the retry after a
  // loss.
  if (!open_ && !Connect(error)) return Lost(error);
  TLineLoad load;
  bool ok;
  {
    // Let go before a lost connection is closed.
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    // The failures are only read if the stations were read.
    ok = LoadLine(db, load.stations, error) && LastFailures(db, kFailures, load.failures, error);
  }
  if (!ok) return Lost(error);
  // Cleared on success, so the next loss records a new time.
  awaySince_ = {};
  emit Loaded(load);
}

void TLineReader::Lost(const QString& why) {
  if (open_) CloseRecordsDatabase(connection_);
  open_ = false;
  // Kept across failed retries, so Away always tells when the server was first missed.
  if (!awaySince_.isValid()) awaySince_ = QDateTime::currentDateTime();
  emit Away(awaySince_, why);
  retry_.start();
}

void TLineReader::AskUnit(const QString& serial) {
  QList<QJsonObject> records;
  QString error;
  // No reconnect is tried here; a closed connection is answered with an error and no records.
  if (!open_) {
    error = QStringLiteral("the records server is away");
  } else {
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    EachRecord(
        db, serial, {}, [&](const QJsonObject& r) { records << r; }, error);
  }
  emit UnitRecords(serial, records, error);
}

TLineFeed::TLineFeed(const TRecordsConfig& config)
    : thread_(new QThread), reader_(new TLineReader(config)) {
  thread_->setObjectName(QStringLiteral("line-reader"));
  // The registrations let TLineLoad and record lists travel through queued connections between the
  // threads.
  qRegisterMetaType<TLineLoad>();
  qRegisterMetaType<QList<QJsonObject>>();
  reader_->moveToThread(thread_);
  // The reader is deleted on its own thread once that thread's event loop has ended.
  QObject::connect(thread_, &QThread::finished, reader_, &QObject::deleteLater);
}

void TLineFeed::Start() {
  thread_->start();
  // Queued, so Begin and the timers it starts run on the reader's thread.
  QMetaObject::invokeMethod(reader_, &TLineReader::Begin, Qt::QueuedConnection);
}

TLineFeed::~TLineFeed() {
  thread_->quit();
  // Waits up to 3 s. A thread that has not ended is left undeleted.
  if (thread_->wait(3000)) delete thread_;
  // else: held in a statement by a server that does not answer; the program is ending.
}

}  // namespace velkup
