// The forwarder: sends this PC's journal (the update history, written first) to the records
// server, in order and in batches, on a thread of its own with a connection of its own. Where to
// resume is learnt from the server (the last record it holds of this station), so a server
// restored from a backup fills up again by itself; a record sent twice is stored once. While the
// server is away it tries again after 1 s, doubling up to 60 s; an update never waits for it. A
// connection held by a server that stopped answering (hung, or stopped with SIGSTOP) is left
// behind after kAbandonMs, and a new one tries again.
#pragma once

#include <QJsonObject>
#include <QString>
#include <functional>
#include <memory>

#include "RecordsConfig.h"
#include "RecordsDatabase.h"

namespace velkup {

class TRecordsForwarder {
 public:
  // journal: the history file (the default one when empty).
  explicit TRecordsForwarder(TRecordsConfig config, QString journal = {});
  ~TRecordsForwarder();
  TRecordsForwarder(const TRecordsForwarder&) = delete;
  TRecordsForwarder& operator=(const TRecordsForwarder&) = delete;

  void Start();
  // A line was written: forward it now rather than at the next look.
  void Notify();
  // Ends the thread, waiting for it a bounded time.
  void Stop();

  // A statement unanswered this long: the forwarder is stalled; this long, its connection is
  // given up.
  static constexpr qint64 kStalledMs = 5000;
  static constexpr qint64 kAbandonMs = 30000;

  struct TStatus {
    qint64 waiting = 0;    // journal lines not yet on the server
    bool reached = false;  // the last attempt reached the server
    bool stalled = false;  // a statement has waited for an answer for long
    QString problem;       // why the server was not reached, as it said
  };
  // Also gives up a connection held longer than kAbandonMs (the faces ask every second or so).
  TStatus Status();
  // "records: N waiting" while lines wait and the server is away or stalled, else empty.
  QString StatusText();

  // A station's publishing, sent on the forwarder's thread and connection, never waited for: a
  // fixture's state (a tile's, with its "port") replaces its last one not yet sent, so that
  // while the server is away only the latest state of each fixture is kept. Changes go out
  // together at most once every kPublishMs; the station's status (status(), counts and the like;
  // the backlog is added) at least every kHeartbeatMs. After every reconnection every fixture's
  // state is sent again. Any thread.
  static constexpr qint64 kPublishMs = 1000;
  static constexpr qint64 kHeartbeatMs = 5000;
  void Publish(const QString& port, const QJsonObject& state);
  // Any time; called on the forwarder's thread, never after SetStatus({}) has returned.
  void SetStatus(std::function<QJsonObject()> status);

  // velkup-batch records sync: forwards what waits, then returns; false with why in error when
  // the server could not take it all (it was not reached, or stalled for kAbandonMs). sent: the
  // lines it took.
  static bool Sync(const TRecordsConfig& config, const QString& journal, qint64& sent,
                   QString& error);

 private:
  struct TState;
  struct TPublished;
  static void Loop(const std::shared_ptr<TState>& state);
  // Leaves the thread held by a server that does not answer, and starts a new one.
  void Replace();

  // The state of the thread now; replaced (Replace) under stateMu_, as Notify may come from any
  // thread meanwhile.
  std::shared_ptr<TState> State() const;

  mutable std::mutex stateMu_;
  std::shared_ptr<TState> state_;
  TDbThread thread_;
};

}  // namespace velkup
