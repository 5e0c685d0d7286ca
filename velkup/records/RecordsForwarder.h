// The forwarder: sends this PC's journal (the update history, written first) to the records
// server, in order and in batches, on a thread of its own with a connection of its own. Where to
// resume is learnt from the server (the last record it holds of this station), so a server
// restored from a backup fills up again by itself; a record sent twice is stored once. While the
// server is away it tries again after 1 s, doubling up to 60 s; an update never waits for it.
#pragma once

#include <QString>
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

  struct TStatus {
    qint64 waiting = 0;    // journal lines not yet on the server
    bool reached = false;  // the last attempt reached the server
    bool stalled = false;  // a statement has waited for an answer for long
    QString problem;       // why the server was not reached, as it said
  };
  TStatus Status() const;
  // "records: N waiting" while lines wait and the server is away or stalled, else empty.
  QString StatusText() const;

  // velkup-batch records sync: forwards what waits on the calling thread, then returns; false
  // with why in error when the server could not take it all. sent: the lines handed to it.
  static bool Sync(const TRecordsConfig& config, const QString& journal, qint64& sent,
                   QString& error);

 private:
  struct TState;
  static void Loop(const std::shared_ptr<TState>& state);

  std::shared_ptr<TState> state_;
  TDbThread thread_;
};

}  // namespace velkup
