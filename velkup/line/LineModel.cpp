/*
 * Holds what the line window shows: a view per station, the last failures, and whether the records
 * server is away. Apply takes a reader load, Tick runs each second, and both return only the
 * stations whose panel changed, so the window redraws just those. Staleness is worked out from the
 * age reported at the load plus the time since the load. The away state is set by Away, or by Tick
 * once loads stop coming, and is cleared by the next Apply.
 */
#include "LineModel.h"

#include <QJsonArray>

namespace velkup {

QString ClockText(const QDateTime& time) {
  // Converted to local time first, so a time stored in UTC is shown in this PC's zone.
  return time.toLocalTime().toString(QStringLiteral("HH:mm:ss"));
}

QString TStationView::Heading() const {
  QString text = name;
  if (!heard) return text + QStringLiteral("  never heard from");
  // A key missing from status reads as 0 for each count.
  text += QStringLiteral("  ok %1  failed %2  already done %3  %4 units per hour  backlog %5")
              .arg(status["ok"].toInt())
              .arg(status["failed"].toInt())
              .arg(status["already_done"].toInt())
              .arg(status["units_per_hour"].toDouble(), 0, 'f', 1)
              .arg(status["backlog"].toInt());
  if (stale) text += QStringLiteral("  last seen ") + ClockText(seenAt);
  return text;
}

QString TStationView::AccessibleText() const {
  // Every double space becomes ", ", giving for example "bench-2, ok 12, failed 1, …".
  return Heading().replace(QStringLiteral("  "), QStringLiteral(", "));
}

TLineModel::TLineModel(const QStringList& named) {
  for (const QString& n : named) {
    // Empty names are skipped. A name given twice ends up as a single station, since the map is
    // keyed by name.
    if (n.isEmpty()) continue;
    stations_[n].name = n;
    stations_[n].stale = true;  // greyed until it is heard from
  }
}

const TStationView* TLineModel::Station(const QString& name) const {
  const auto it = stations_.find(name);
  return it == stations_.end() ? nullptr : &it->second;
}

bool TLineModel::UpdateStale(TStationView& s) {
  // For example, ageS 10 at the load and 6 s since then gives 16, which exceeds 15, so the station
  // is stale. A station never heard from is always stale.
  const bool stale =
      !s.heard || s.ageS + static_cast<double>(s.loadedAt.elapsed()) / 1000 > kStaleS;
  // Returns true only when the flag flips, so an unchanged station is not redrawn.
  if (stale == s.stale) return false;
  s.stale = stale;
  return true;
}

QStringList TLineModel::Apply(const TLineLoad& load) {
  // Restarts the silence clock that Tick compares against kSilentMs.
  lastLoad_.start();
  awaySince_ = {};
  awayWhy_.clear();
  failures_ = load.failures;
  QStringList changed;
  for (const TStationRow& row : load.stations) {
    // A station first heard from is added here, so stations that were never named also get a
    // panel.
    TStationView& s = stations_[row.station];
    std::vector<TTile> tiles;
    for (const auto& f : row.fixtures) tiles.push_back(TileFromJson(f.toObject()));
    // Computed before the fields are overwritten. Tiles are compared through their JSON form.
    const bool same =
        s.heard && s.status == row.status && s.seenAt == row.seenAt &&
        tiles.size() == s.tiles.size() &&
        std::equal(tiles.begin(), tiles.end(), s.tiles.begin(),
                   [](const TTile& a, const TTile& b) { return TileJson(a) == TileJson(b); });
    s.name = row.station;
    s.heard = true;
    s.status = row.status;
    s.seenAt = row.seenAt;
    s.ageS = row.ageS;
    s.loadedAt.start();
    s.tiles = std::move(tiles);
    // UpdateStale is evaluated first, so staleness is refreshed even when the content is
    // unchanged.
    if (UpdateStale(s) || !same) changed << s.name;
  }
  // A station that is no longer loaded stays on screen as it was last seen.
  return changed;
}

void TLineModel::Away(const QDateTime& since, const QString& why) {
  // Only the first time is kept across repeated reports, while the reason is replaced each time.
  if (!awaySince_.isValid()) awaySince_ = since;
  awayWhy_ = why;
}

QStringList TLineModel::Tick() {
  // Only after at least one load. The away time is set back to when that last load came.
  if (!awaySince_.isValid() && lastLoad_.isValid() && lastLoad_.elapsed() > kSilentMs)
    Away(QDateTime::currentDateTime().addMSecs(-lastLoad_.elapsed()),
         QStringLiteral("the server does not answer"));
  QStringList changed;
  for (auto& [name, s] : stations_)
    if (UpdateStale(s)) changed << name;
  return changed;
}

QString TLineModel::AwayText() const {
  if (!awaySince_.isValid()) return {};
  QString text = QStringLiteral("records server away since ") + ClockText(awaySince_);
  if (!awayWhy_.isEmpty()) text += QStringLiteral(" (") + awayWhy_ + QLatin1Char(')');
  return text;
}

}  // namespace velkup
