#include "RecordsForwarder.h"

#include <QFile>
#include <QSaveFile>
#include <QSqlDatabase>

#include "UpdateHistory.h"

namespace velkup {

namespace {

constexpr size_t kBatchLines = 500;
constexpr qint64 kLookMs = 1000;     // how often the journal is looked at without a Notify
constexpr qint64 kStalledMs = 5000;  // a statement unanswered this long: stalled

// Where this PC last knew its journal forwarded to, for the count of lines waiting while the
// server cannot say.
QString CursorPath(const QString& journal) {
  return journal + QStringLiteral(".forwarded");
}

qint64 ReadCursor(const QString& journal) {
  QFile f(CursorPath(journal));
  if (!f.open(QIODevice::ReadOnly)) return 0;
  return std::max<qint64>(0, f.read(32).trimmed().toLongLong());
}

void WriteCursor(const QString& journal, qint64 offset) {
  QSaveFile f(CursorPath(journal));
  if (f.open(QIODevice::WriteOnly)) {
    f.write(QByteArray::number(offset) + '\n');
    f.commit();
  }
}

// The lines of the journal from byte `from` to its end.
qint64 LinesFrom(const QString& journal, qint64 from, qint64 to = -1) {
  QFile f(journal);
  if (!f.open(QIODevice::ReadOnly) || !f.seek(std::min(from, f.size()))) return 0;
  qint64 lines = 0, left = to < 0 ? f.size() - f.pos() : to - f.pos();
  QByteArray chunk;
  while (left > 0 && !(chunk = f.read(std::min<qint64>(left, 1 << 20))).isEmpty()) {
    lines += chunk.count('\n');
    left -= chunk.size();
  }
  return lines;
}

}  // namespace

struct TRecordsForwarder::TState : TDbShared {
  TRecordsConfig config;
  QString journal;
  QString connection;
  // Guarded by mu.
  qint64 offset = 0;  // where the journal is forwarded to
  qint64 waiting = 0;
  bool reached = false;
  QString problem;

  // Connects and learns where to resume: after the last record the server holds of this
  // station, when the journal still has that record there; otherwise from the start.
  bool Connect(QString& error) {
    Begin();
    bool ok = OpenRecordsDatabase(config, connection, error);
    std::optional<TJournalRecord> last;
    QSqlDatabase db = QSqlDatabase::database(connection, false);
    ok = ok && LastRecord(db, config.station, last, error);
    End();
    if (!ok) return false;
    qint64 from = 0;
    if (last) {
      THistoryReader read({}, true);
      std::optional<QJsonObject> line;
      if (read.Open(journal, -1, last->start) && (line = read.Next()) &&
          (*line)["record_id"] == last->line["record_id"] && read.LineEnd() == last->end)
        from = last->end;
    }
    std::lock_guard lock(mu);
    offset = from;
    return true;
  }

  // Sends every ended line from the offset on, in batches; each batch moves the offset on once
  // the server has it. False when a statement failed (the connection is then suspect).
  bool Pass(qint64& sent, QString& error) {
    QSqlDatabase db = QSqlDatabase::database(connection, false);
    THistoryReader read({}, true);
    qint64 from;
    {
      std::lock_guard lock(mu);
      from = offset;
    }
    if (!read.Open(journal, -1, from)) {
      error = read.Error();
      return false;
    }
    std::vector<TJournalRecord> batch;
    auto flush = [&](qint64 to) {
      Begin();
      const bool ok = InsertRecords(db, config.station, batch, error);
      End();
      if (!ok) return false;
      sent += static_cast<qint64>(batch.size());
      batch.clear();
      std::lock_guard lock(mu);
      waiting = std::max<qint64>(0, waiting - LinesFrom(journal, offset, to));
      offset = to;
      WriteCursor(journal, to);
      return true;
    };
    while (std::optional<QJsonObject> line = read.Next()) {
      if (!(*line)["station"].isString()) (*line)["station"] = config.station;
      batch.push_back({std::move(*line), read.LineStart(), read.LineEnd()});
      if (batch.size() == kBatchLines && !flush(read.LineEnd())) return false;
      if (Stopping()) return true;
    }
    // Damaged lines at the end are passed over with the last batch.
    return flush(read.Offset());
  }

  void CountWaiting() {
    std::lock_guard lock(mu);
    waiting = LinesFrom(journal, offset);
  }
  void Note(bool ok, const QString& why) {
    std::lock_guard lock(mu);
    reached = ok;
    problem = ok ? QString() : why;
  }
};

TRecordsForwarder::TRecordsForwarder(TRecordsConfig config, QString journal)
    : state_(std::make_shared<TState>()) {
  static std::atomic<int> serial = 0;
  state_->config = std::move(config);
  state_->journal = TUpdateHistory(std::move(journal)).Path();
  state_->connection = QStringLiteral("velkup-forwarder-%1").arg(++serial);
  state_->offset = ReadCursor(state_->journal);
}

TRecordsForwarder::~TRecordsForwarder() {
  Stop();
}

void TRecordsForwarder::Start() {
  thread_.Start(state_, [state = state_] { Loop(state); });
}

void TRecordsForwarder::Notify() {
  state_->Wake();
}

void TRecordsForwarder::Stop() {
  thread_.Stop();
}

void TRecordsForwarder::Loop(const std::shared_ptr<TState>& state) {
  TState& s = *state;
  TBackoff backoff;
  bool open = false;
  while (!s.Stopping()) {
    QString error;
    qint64 sent = 0;
    if (!open) open = s.Connect(error);
    s.CountWaiting();  // told while a statement waits for the server
    if (open && s.Pass(sent, error)) {
      backoff.Reset();
      s.Note(true, {});
      s.Sleep(kLookMs);
      continue;
    }
    // The server is away, or refused: the connection is dropped and made again after a while.
    if (open) CloseRecordsDatabase(s.connection);
    open = false;
    s.Note(false, error);
    s.CountWaiting();
    s.Sleep(backoff.NextMs());
  }
  if (open) CloseRecordsDatabase(s.connection);
}

TRecordsForwarder::TStatus TRecordsForwarder::Status() const {
  std::lock_guard lock(state_->mu);
  return {state_->waiting, state_->reached, state_->InFlightMs() > kStalledMs, state_->problem};
}

QString TRecordsForwarder::StatusText() const {
  const TStatus s = Status();
  if (s.waiting == 0 || (s.reached && !s.stalled)) return {};
  return QStringLiteral("records: %1 waiting").arg(s.waiting);
}

bool TRecordsForwarder::Sync(const TRecordsConfig& config, const QString& journal, qint64& sent,
                             QString& error) {
  TRecordsForwarder forwarder(config, journal);
  TState& s = *forwarder.state_;
  sent = 0;
  const bool ok = s.Connect(error) && s.Pass(sent, error);
  CloseRecordsDatabase(s.connection);
  return ok;
}

}  // namespace velkup
