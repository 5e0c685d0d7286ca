/*
 * Publishes each watched port's tile to the line's records and answers their status requests.
 * Events from the ports' threads reach TStationTiles through Forward under mu_. Each tile change
 * returns through TileChanged into Changed, which publishes only a tile that differs from its last
 * publication. Status is registered with the records here and cleared by the destructor.
 */
#include "FixturePublisher.h"

#include <numeric>

namespace velkup {

TFixturePublisher::TFixturePublisher(const QStringList& ports, TLineRecords& records,
                                     const TWatchLedger& ledger)
    : records_(records), ledger_(ledger), ports_(static_cast<int>(ports.size())) {
  tiles_.SetPorts(ports);
  shown_.resize(static_cast<size_t>(ports.size()));
  // Told on the port's thread, under mu_.
  QObject::connect(&tiles_, &TStationTiles::TileChanged, [this](int tile) { Changed(tile); });
  std::vector<int> run(static_cast<size_t>(ports.size()));
  std::iota(run.begin(), run.end(), 0);
  // BeginRun emits TileChanged, which writes shown_, so it takes the same lock as any event.
  std::lock_guard lock(mu_);
  tiles_.BeginRun(run);
  records_.SetStatus([this] { return Status(); });
}

TFixturePublisher::~TFixturePublisher() {
  records_.SetStatus({});
}

QJsonObject TFixturePublisher::Status() const {
  const TWatchLedger::TCounts c = ledger_.Totals();
  const double seconds =
      static_cast<double>(started_.msecsTo(QDateTime::currentDateTimeUtc())) / 1000;
  return {{"ok", c.ok},
          {"failed", c.failed},
          {"already_done", c.alreadyDone},
          {"units_per_hour", UnitsPerHour(c.Units(), seconds)},
          {"ports", ports_},
          {"started", started_.toString(Qt::ISODateWithMs)}};
}

void TFixturePublisher::Changed(int tile) {
  QJsonObject json = TileJson(tiles_.Tile(tile));
  QJsonObject& shown = shown_[static_cast<size_t>(tile)];
  if (json == shown) return;
  shown = json;
  // The time is added after the comparison; otherwise every tile would look changed each time.
  json[QStringLiteral("time")] = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
  records_.Publish(json[QStringLiteral("port")].toString(), json);
}

void TFixturePublisher::Forward(TCall call) {
  std::lock_guard lock(mu_);
  call(tiles_);
}

}  // namespace velkup
