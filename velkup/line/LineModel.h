// What the line's window shows, kept from the reader's loads: a panel per station (those named
// on the command line, those expected by records.conf, and every one heard from), each with its
// counts, backlog and fixtures as its own tiles; a station not heard from for kStaleS greyed
// with when it was last seen; and the whole line greyed while the records server is away.
// Plain Qt Core: the window draws it and a test reads it.
#pragma once

#include <QDateTime>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <map>
#include <vector>

#include "LineReader.h"
#include "StationTiles.h"

namespace velkup {

struct TStationView {
  QString name;
  bool heard = false;  // it has published (in the last 24 hours, or while the window was open)
  QJsonObject status;
  QDateTime seenAt;
  double ageS = 0;           // at the load
  QElapsedTimer loadedAt;    // since the load
  std::vector<TTile> tiles;  // by port
  bool stale = false;        // not heard from for kStaleS, or never: greyed

  // "bench-2  ok 12  failed 1  already done 3  40.0 units per hour  backlog 0", then
  // "  last seen 10:42:07" while it is stale, or "  never heard from".
  QString Heading() const;
  // Its accessible name: the heading's words, beginning with the station's name.
  QString AccessibleText() const;
};

class TLineModel {
 public:
  static constexpr double kStaleS = 15;
  // The reader's loads stop coming for this long: the server is taken for away.
  static constexpr int kSilentMs = 15000;

  // named: --station and expected= (shown whether heard from or not).
  explicit TLineModel(const QStringList& named);

  // A load of the line: the server is back. Returns the stations whose panel changed.
  QStringList Apply(const TLineLoad& load);
  // The server is away since `since`.
  void Away(const QDateTime& since, const QString& why);
  // Once a second: stations that went stale, and the server taken for away when the loads
  // stopped coming. Returns the stations whose panel changed.
  QStringList Tick();

  const std::map<QString, TStationView>& Stations() const { return stations_; }
  const TStationView* Station(const QString& name) const;
  const std::vector<QJsonObject>& Failures() const { return failures_; }
  bool ServerAway() const { return awaySince_.isValid(); }
  // "records server away since 10:42:07 (why)"; empty while it is there.
  QString AwayText() const;

 private:
  bool UpdateStale(TStationView& s);

  std::map<QString, TStationView> stations_;
  std::vector<QJsonObject> failures_;
  QDateTime awaySince_;
  QString awayWhy_;
  QElapsedTimer lastLoad_;
};

// "HH:MM:SS" of a time, in this PC's zone.
QString ClockText(const QDateTime& time);

}  // namespace velkup
