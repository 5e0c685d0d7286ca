// What a watching station publishes to the line's records: each fixture's state as its tile
// shows it (the station's own tile words, TStationTiles), and the station's counts of the run
// as its status. A face of the engine: the ports' threads tell it, it hands the changes to the
// forwarder's thread and returns at once.
#pragma once

#include <QDateTime>
#include <mutex>
#include <vector>

#include "BatchUnits.h"
#include "LineRecords.h"
#include "PortEvents.h"
#include "StationTiles.h"

namespace velkup {

class TFixturePublisher : public TForwardedEvents {
 public:
  // Engine port i is ports[i]. records publishes; ledger counts the units.
  TFixturePublisher(const QStringList& ports, TLineRecords& records, const TWatchLedger& ledger);
  ~TFixturePublisher() override;
  TFixturePublisher(const TFixturePublisher&) = delete;
  TFixturePublisher& operator=(const TFixturePublisher&) = delete;

  // The station's status: "ok", "failed", "already_done", "units_per_hour", "ports" and
  // "started" (the run's start). Any thread.
  QJsonObject Status() const;

 protected:
  // Every event goes to the tiles, one port's thread at a time.
  void Forward(TCall call) override;

 private:
  // Publishes tile i when what it shows changed.
  void Changed(int tile);

  mutable std::mutex mu_;
  TStationTiles tiles_;
  std::vector<QJsonObject> shown_;  // what each tile last published
  TLineRecords& records_;
  const TWatchLedger& ledger_;
  const QDateTime started_ = QDateTime::currentDateTimeUtc();
  const int ports_;
};

}  // namespace velkup
