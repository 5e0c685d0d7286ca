#include "RecordsForwarder.h"

#include <QFile>
#include <QJsonArray>
#include <QSaveFile>
#include <QSqlDatabase>
#include <map>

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

// What the station publishes, kept across the forwarder's threads (Replace).
struct TRecordsForwarder::TPublished {
  std::mutex mu;
  std::map<QString, QJsonObject> latest;  // by port
  std::map<QString, quint64> dirty;       // not yet sent: port and its change's number
  quint64 changes = 0;
  qint64 lastSentMs = 0;
  std::function<QJsonObject()> status;

  // Whether a statement is due now; else how long until one is (ms).
  qint64 DueInMs(qint64 now) {
    std::lock_guard lock(mu);
    if (!status) return kLookMs;
    const qint64 since = now - lastSentMs;
    return std::max<qint64>(0, dirty.empty() ? kHeartbeatMs - since : kPublishMs - since);
  }
  void AllAgain() {
    std::lock_guard lock(mu);
    for (const auto& [port, state] : latest) dirty[port] = ++changes;
    lastSentMs = 0;
  }
};

struct TRecordsForwarder::TState : TDbShared {
  TRecordsConfig config;
  QString journal;
  QString connection;
  // Guarded by mu.
  qint64 offset = 0;  // where the journal is forwarded to
  qint64 waiting = 0;
  bool reached = false;
  QString problem;
  int attempts = 0;  // passes tried, each to its end or its failure
  qint64 sent = 0;   // lines the server took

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
      std::lock_guard lock(mu);
      this->sent += static_cast<qint64>(batch.size());
      batch.clear();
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

  std::shared_ptr<TPublished> published = std::make_shared<TPublished>();

  // Sends the fixtures changed and the station's status when due. False when the statement
  // failed; it is tried again after kPublishMs.
  bool Publish(QString& error) {
    TPublished& p = *published;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (p.DueInMs(now) > 0) return true;
    QJsonArray fixtures;
    std::map<QString, quint64> taken;
    QJsonObject status;
    {
      // Its owner takes the status back under this lock (SetStatus) before it goes.
      std::lock_guard lock(p.mu);
      if (!p.status) return true;
      taken = p.dirty;
      for (const auto& [port, change] : taken) fixtures.append(p.latest[port]);
      status = p.status();
    }
    {
      std::lock_guard lock(mu);
      status[QStringLiteral("backlog")] = waiting;
    }
    QSqlDatabase db = QSqlDatabase::database(connection, false);
    Begin();
    const bool ok = PublishStation(db, config.station, fixtures, status, error);
    End();
    std::lock_guard lock(p.mu);
    // A statement refused (a role without the grant, say) is tried again a while later.
    p.lastSentMs = now;
    if (!ok) return false;
    // A fixture changed again meanwhile stays to be sent.
    for (const auto& [port, change] : taken)
      if (p.dirty[port] == change) p.dirty.erase(port);
    return true;
  }

  void CountWaiting() {
    std::lock_guard lock(mu);
    waiting = LinesFrom(journal, offset);
  }
  void Note(bool ok, const QString& why) {
    std::lock_guard lock(mu);
    ++attempts;
    reached = ok;
    problem = ok ? QString() : why;
  }
};

namespace {

QString ConnectionName() {
  static std::atomic<int> serial = 0;
  return QStringLiteral("velkup-forwarder-%1").arg(++serial);
}

}  // namespace

TRecordsForwarder::TRecordsForwarder(TRecordsConfig config, QString journal)
    : state_(std::make_shared<TState>()) {
  state_->config = std::move(config);
  state_->journal = TUpdateHistory(std::move(journal)).Path();
  state_->connection = ConnectionName();
  state_->offset = ReadCursor(state_->journal);
}

TRecordsForwarder::~TRecordsForwarder() {
  Stop();
}

void TRecordsForwarder::Start() {
  const std::shared_ptr<TState> state = State();
  thread_.Start(state, [state] { Loop(state); });
}

std::shared_ptr<TRecordsForwarder::TState> TRecordsForwarder::State() const {
  std::lock_guard lock(stateMu_);
  return state_;
}

void TRecordsForwarder::Notify() {
  State()->Wake();
}

void TRecordsForwarder::Publish(const QString& port, const QJsonObject& state) {
  const std::shared_ptr<TState> s = State();
  bool first;
  {
    TPublished& p = *s->published;
    std::lock_guard lock(p.mu);
    p.latest[port] = state;
    first = p.dirty.empty();
    p.dirty[port] = ++p.changes;
  }
  // The thread looks again when the first change since its last statement comes.
  if (first) s->Wake();
}

void TRecordsForwarder::SetStatus(std::function<QJsonObject()> status) {
  TPublished& p = *State()->published;
  std::lock_guard lock(p.mu);
  p.status = std::move(status);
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
    if (!open && (open = s.Connect(error))) s.published->AllAgain();
    s.CountWaiting();  // told while a statement waits for the server
    if (open && s.Pass(sent, error)) {
      // Publishing is no reason to leave a connection that forwards: a lost one fails the next
      // pass.
      QString refused;
      s.Publish(refused);
      backoff.Reset();
      s.Note(true, {});
      s.Sleep(std::min(kLookMs, s.published->DueInMs(QDateTime::currentMSecsSinceEpoch())));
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

void TRecordsForwarder::Replace() {
  auto fresh = std::make_shared<TState>();
  {
    std::lock_guard lock(state_->mu);
    fresh->config = state_->config;
    fresh->journal = state_->journal;
    fresh->offset = state_->offset;
    fresh->waiting = state_->waiting;
    fresh->attempts = state_->attempts;
    fresh->sent = state_->sent;
    fresh->problem = QStringLiteral("the server does not answer");
    fresh->published = state_->published;
  }
  fresh->connection = ConnectionName();
  thread_.Stop(0);  // the held thread ends by itself once the server answers or drops it
  {
    std::lock_guard lock(stateMu_);
    state_ = std::move(fresh);
  }
  Start();
}

TRecordsForwarder::TStatus TRecordsForwarder::Status() {
  if (State()->InFlightMs() > kAbandonMs) Replace();
  TState& s = *State();
  std::lock_guard lock(s.mu);
  return {s.waiting, s.reached, s.InFlightMs() > kStalledMs, s.problem};
}

QString TRecordsForwarder::StatusText() {
  const TStatus s = Status();
  if (s.waiting == 0 || (s.reached && !s.stalled)) return {};
  return QStringLiteral("records: %1 waiting").arg(s.waiting);
}

bool TRecordsForwarder::Sync(const TRecordsConfig& config, const QString& journal, qint64& sent,
                             QString& error) {
  // On the forwarder's own thread, watched from here: a server that does not answer is given up
  // as a station gives it up.
  TRecordsForwarder forwarder(config, journal);
  forwarder.Start();
  TState& s = *forwarder.state_;
  for (;;) {
    std::unique_lock lock(s.mu);
    s.cv.wait_for(lock, std::chrono::milliseconds(100));
    sent = s.sent;
    if (s.attempts > 0 && !s.reached) {
      error = s.problem;
      break;
    }
    if (s.attempts > 0 && s.waiting == 0) break;
    if (s.InFlightMs() > kAbandonMs) {
      error = QStringLiteral("the server does not answer");
      break;
    }
  }
  forwarder.Stop();
  return error.isEmpty();
}

}  // namespace velkup
