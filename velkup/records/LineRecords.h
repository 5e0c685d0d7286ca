// A watch run's part in the line's records: the "already done" judge over this PC's journal (and
// the server, when one is configured) and the forwarder that sends the journal on.
#pragma once

#include <memory>

#include "DoneJudge.h"
#include "RecordsForwarder.h"

namespace velkup {

class TLineRecords {
 public:
  // journal: the history file (the default one when empty). The forwarder starts at once.
  explicit TLineRecords(const TRecordsConfig& config, const QString& journal = {});

  const TRecordsConfig& Config() const { return config_; }
  // Any thread.
  TJudgement Judge(const QString& serial, const QString& sha256) {
    return judge_.Judge(serial, sha256);
  }
  // A line was written to the journal.
  void Written() {
    if (forwarder_) forwarder_->Notify();
  }
  // The station's fixtures and status on the line's records (TRecordsForwarder::Publish);
  // nothing without a server. Any thread.
  bool Publishes() const { return forwarder_ != nullptr; }
  void Publish(const QString& port, const QJsonObject& state) {
    if (forwarder_) forwarder_->Publish(port, state);
  }
  void SetStatus(std::function<QJsonObject()> status) {
    if (forwarder_) forwarder_->SetStatus(std::move(status));
  }
  // "records: N waiting" while the server is away; empty otherwise and without a server.
  QString StatusText() const { return forwarder_ ? forwarder_->StatusText() : QString(); }
  // Why the server was not reached, as it said; empty while it is (and without a server).
  QString Problem() const { return forwarder_ ? forwarder_->Status().problem : QString(); }

 private:
  const TRecordsConfig config_;
  TDoneJudge judge_;
  std::unique_ptr<TRecordsForwarder> forwarder_;
};

}  // namespace velkup
