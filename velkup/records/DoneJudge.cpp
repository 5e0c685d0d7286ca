/*
 * Answers whether a unit was already updated with an image by joining two sources: an index of
 * this PC's journal and a query on the records server. The constructor starts a warm-up thread
 * that reads the journal under mu_ and, when a URL is configured, a lookup thread that owns its
 * own named connection. Judge first reads any new journal lines, then hands the question to the
 * lookup thread through TLookup's numbered asked/answered pair and waits at most kServerWaitMs.
 * When both sources know the unit, the earlier time wins.
 */
#include "DoneJudge.h"

#include <QSqlDatabase>

#include "UpdateHistory.h"

namespace velkup {

// State shared between Judge's callers and the lookup thread; mu, cv and stop come from TDbShared.
// Questions wake the loop through cv, and answers wake the caller through the separate answer
// variable.
struct TDoneJudge::TLookup : TDbShared {
  TRecordsConfig config;
  QString connection;
  // Guarded by mu: the question in hand and its answer, by number.
  bool connected = false;
  // A question is pending while asked differs from answered. If a caller gives up on question 5
  // and the loop answers it later, both end at 5, so the next caller can ask question 6.
  quint64 asked = 0, answered = 0;
  QString serial, sha256;
  bool ok = false;
  std::optional<TDoneAt> done;
  std::condition_variable answer;

  // Connects with backoff, then takes one question at a time, runs it without holding mu, and
  // publishes the answer. A failed query drops the connection, and the next turn reconnects.
  void Loop() {
    TBackoff backoff;
    while (!Stopping()) {
      if (!connected) {
        QString error;
        Begin();
        const bool open = OpenRecordsDatabase(config, connection, error);
        End();
        {
          std::lock_guard lock(mu);
          // Published under mu so FromServer refuses at once while the server is away, instead of
          // waiting out kServerWaitMs.
          connected = open;
        }
        if (!open) {
          // Sleep ends early on Wake or stop, so a stopping judge does not wait out a long
          // backoff.
          Sleep(backoff.NextMs());
          continue;
        }
        backoff.Reset();
      }
      quint64 question;
      QString sn, sha;
      {
        std::unique_lock lock(mu);
        // Wakes for a new question or for stop; otherwise it goes round the loop each second.
        cv.wait_for(lock, std::chrono::seconds(1), [this] { return stop || asked != answered; });
        if (stop || asked == answered) continue;
        // Copied under the lock so the query below runs without holding mu.
        question = asked;
        sn = serial;
        sha = sha256;
      }
      QSqlDatabase db = QSqlDatabase::database(connection, false);
      std::optional<TDoneAt> found;
      QString error;
      Begin();
      const bool fine = FindDone(db, sn, sha, found, error);
      End();
      // Releases this handle before CloseRecordsDatabase removes the connection by name, since Qt
      // wants no handle in use when a connection is removed.
      db = {};
      if (!fine) CloseRecordsDatabase(connection);
      {
        std::lock_guard lock(mu);
        // Set even when the asker already timed out; the answer is then unused, and asked equals
        // answered again, so new questions are accepted.
        answered = question;
        ok = fine;
        done = found;
        connected = fine;
      }
      answer.notify_all();
    }
    // The connection is opened and closed on this thread only.
    if (connected) CloseRecordsDatabase(connection);
  }
};

TDoneJudge::TDoneJudge(TRecordsConfig config, QString journal)
    : config_(std::move(config)), journal_(TUpdateHistory(std::move(journal)).Path()) {
  // Holds mu_ for the whole first read, so a Judge arriving meanwhile waits for it and then reads
  // only the lines appended since.
  warmUp_ = std::thread([this] {
    std::lock_guard lock(mu_);
    ReadJournal();
  });
  if (!HasServer()) return;
  // Qt's connections are process-wide by name, so each judge gets its own name from this counter.
  static std::atomic<int> serial = 0;
  lookup_ = std::make_shared<TLookup>();
  lookup_->config = config_;
  lookup_->connection = QStringLiteral("velkup-lookup-%1").arg(++serial);
  // The lambda keeps its own shared_ptr, so TLookup stays alive even if the thread outlives this
  // judge.
  thread_.Start(lookup_, [lookup = lookup_] { lookup->Loop(); });
}

TDoneJudge::~TDoneJudge() {
  // The warm-up thread is joined before the lookup thread is stopped.
  warmUp_.join();
  thread_.Stop();
}

namespace {

// Mixes a seeded hash of the serial with a scaled hash of the SHA-256, so swapping the two strings
// gives a different key.
size_t UnitKey(const QString& serial, const QString& sha256) {
  return qHash(serial, 0x9e3779b97f4a7c15u) ^ (qHash(sha256) * 0x100000001b3u);
}

}  // namespace

void TDoneJudge::ReadJournal() {
  THistoryReader read({}, true);
  // Resumes at journalOffset_; if the journal cannot be opened, the index and the offset stay as
  // they were.
  if (!read.Open(journal_, -1, journalOffset_)) return;
  while (const std::optional<QJsonObject> line = read.Next()) {
    const QString sn = (*line)["serial_number"].toString();
    // Only successful lines that carry a serial number count as done.
    if (sn.isEmpty() || HistoryResult(*line) != QLatin1String("ok")) continue;
    // A line without a station is taken as this PC's station.
    const QString station = (*line)["station"].toString(config_.station);
    auto shared = stations_.constFind(station);
    // One QString per station name, shared by every entry that names it.
    if (shared == stations_.cend()) shared = stations_.insert(station);
    // try_emplace keeps the first line for a unit, so the entry holds its earliest success in
    // journal order.
    journalDone_.try_emplace(
        UnitKey(sn, (*line)["sha256"].toString()),
        TDoneAt{*shared, QDateTime::fromString((*line)["time"].toString(), Qt::ISODateWithMs)});
  }
  // The next read starts where this one stopped.
  journalOffset_ = read.Offset();
}

std::optional<TDoneAt> TDoneJudge::FromJournal(const QString& serial, const QString& sha256) {
  std::lock_guard lock(mu_);
  ReadJournal();
  const auto it = journalDone_.find(UnitKey(serial, sha256));
  return it == journalDone_.end() ? std::nullopt : std::optional(it->second);
}

std::optional<TDoneAt> TDoneJudge::FromServer(const QString& serial, const QString& sha256,
                                              bool& answered) {
  answered = false;
  TLookup& l = *lookup_;
  std::unique_lock lock(l.mu);
  // Away, or still held by an earlier question: no wait at all.
  if (!l.connected || l.asked != l.answered) return std::nullopt;
  // Each question gets the next number, and its serial and SHA-256 are stored under the same lock
  // as that number.
  const quint64 question = ++l.asked;
  l.serial = serial;
  l.sha256 = sha256;
  l.cv.notify_all();
  // On timeout the question stays pending, so later callers return at once until the loop answers
  // it.
  if (!l.answer.wait_for(lock, std::chrono::milliseconds(kServerWaitMs),
                         [&] { return l.answered == question; }))
    return std::nullopt;
  // answered is the query's success, so a failed query leaves the judgement as this PC's alone.
  answered = l.ok;
  return l.ok ? l.done : std::nullopt;
}

TJudgement TDoneJudge::Judge(const QString& serial, const QString& sha256) {
  TJudgement j;
  // Returns done empty and lineChecked false.
  if (serial.isEmpty()) return j;
  j.done = FromJournal(serial, sha256);
  if (HasServer()) {
    const std::optional<TDoneAt> line = FromServer(serial, sha256, j.lineChecked);
    // The earlier success wins: the journal says 10:05 here, the server says 09:40 at another
    // station, and the server's answer is kept.
    if (line && (!j.done || line->time < j.done->time)) j.done = line;
  }
  return j;
}

}  // namespace velkup
