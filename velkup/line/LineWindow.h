// Velkup Line, the supervisor's window over the line's records: a panel per station headed by
// its name, counts and backlog, holding its fixtures as the station's own tiles (TTileWidget); a
// pane of the line's last failures, where a double click shows that unit's whole record across
// the line. It draws TLineModel, fed by a TLineReader on its own thread, and never writes.
#pragma once

#include <QFrame>
#include <QMainWindow>
#include <map>
#include <memory>

#include "LineModel.h"
#include "LineReader.h"

class QGridLayout;
class QLabel;
class QTableWidget;
class QVBoxLayout;

namespace velkup {

class TTileWidget;

// One station: its heading and its tiles; greyed while stale.
class TStationPanel : public QFrame {
  Q_OBJECT

 public:
  explicit TStationPanel(QWidget* parent = nullptr);
  void Show(const TStationView& station);
  bool Greyed() const { return greyed_; }
  // The tile of a port; null when the station has none.
  TTileWidget* Tile(const QString& port) const;

 private:
  QLabel* heading_;
  QGridLayout* grid_;
  std::map<QString, TTileWidget*> tiles_;
  bool greyed_ = false;
};

class TLineWindow : public QMainWindow {
  Q_OBJECT

 public:
  // named: the stations always shown (--station, expected=).
  TLineWindow(const TRecordsConfig& config, const QStringList& named, QWidget* parent = nullptr);
  ~TLineWindow() override;

  const TLineModel& Model() const { return model_; }
  TStationPanel* Panel(const QString& station) const;
  QTableWidget* Failures() const { return failures_; }
  QLabel* Banner() const { return banner_; }
  // Its reader, whose loads it draws as they come.
  TLineReader* Reader() const { return feed_.Reader(); }

 private:
  void Loaded(const TLineLoad& load);
  void Away(const QDateTime& since, const QString& why);
  void Tick();
  void ShowStations(const QStringList& names);
  void ShowAway();
  void ShowFailures();
  void FailureChosen(int row);
  void ShowUnit(const QString& serial, const QList<QJsonObject>& records, const QString& error);

  TLineModel model_;
  TLineFeed feed_;
  QLabel* banner_;
  QWidget* stations_;
  QVBoxLayout* panels_;
  QTableWidget* failures_;
  std::map<QString, TStationPanel*> panelOf_;
};

}  // namespace velkup
