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
  json[QStringLiteral("time")] = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
  records_.Publish(json[QStringLiteral("port")].toString(), json);
}

void TFixturePublisher::UnitStarted(int port) {
  std::lock_guard lock(mu_);
  tiles_.UnitStarted(port);
}
void TFixturePublisher::StateChanged(int port, TPortState state) {
  std::lock_guard lock(mu_);
  tiles_.StateChanged(port, state);
}
void TFixturePublisher::AdapterPresent(int port, bool present, const QString& target) {
  std::lock_guard lock(mu_);
  tiles_.AdapterPresent(port, present, target);
}
void TFixturePublisher::Identified(int port, const TUnitCheck& check) {
  std::lock_guard lock(mu_);
  tiles_.Identified(port, check);
}
void TFixturePublisher::Progress(int port, const TImageReport& image) {
  std::lock_guard lock(mu_);
  tiles_.Progress(port, image);
}
void TFixturePublisher::UnitDone(int port, const TUnitRecord& record) {
  std::lock_guard lock(mu_);
  tiles_.UnitDone(port, record);
}

}  // namespace velkup
