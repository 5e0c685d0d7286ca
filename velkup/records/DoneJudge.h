// "Already done": whether a unit (its serial number) was updated successfully with an image (its
// SHA-256) before, at this station or, with a records server, at any station of the line. This
// PC's journal is always asked (it holds what the server may not have yet); the server is asked
// on a thread of its own within a bounded wait, so that a unit's start never waits for a server
// that is away or hung: then the judgement is this PC's alone, and says so.
#pragma once

#include <QSet>
#include <QString>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "RecordsConfig.h"
#include "RecordsDatabase.h"

namespace velkup {

struct TJudgement {
  std::optional<TDoneAt> done;
  // The server answered (the line's records were asked), else only this PC's journal.
  bool lineChecked = false;
};

class TDoneJudge {
 public:
  // How long a unit's start waits for the server's answer at most.
  static constexpr int kServerWaitMs = 80;

  // config.url empty: this PC's journal only. journal: the history file (the default when empty).
  explicit TDoneJudge(TRecordsConfig config, QString journal = {});
  ~TDoneJudge();
  TDoneJudge(const TDoneJudge&) = delete;
  TDoneJudge& operator=(const TDoneJudge&) = delete;

  bool HasServer() const { return !config_.url.isEmpty(); }
  // Any thread. An empty serial number is never done.
  TJudgement Judge(const QString& serial, const QString& sha256);

 private:
  struct TLookup;
  // The journal's successful updates, read on from where the last judgement stopped.
  // Reads the journal on from where the last reading stopped; under mu_.
  void ReadJournal();
  std::optional<TDoneAt> FromJournal(const QString& serial, const QString& sha256);
  std::optional<TDoneAt> FromServer(const QString& serial, const QString& sha256, bool& answered);

  const TRecordsConfig config_;
  const QString journal_;
  std::mutex mu_;
  qint64 journalOffset_ = 0;
  // Keyed by a 64-bit hash of serial number and SHA-256, so that a journal of millions of lines
  // stays small in memory; the stations' names are shared.
  std::unordered_map<size_t, TDoneAt> journalDone_;
  QSet<QString> stations_;
  // Reads a long journal once at the start, so that the first unit does not wait for all of it.
  std::thread warmUp_;
  std::shared_ptr<TLookup> lookup_;
  TDbThread thread_;
};

}  // namespace velkup
