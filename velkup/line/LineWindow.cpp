/*
 * The supervisor's line window: it draws a TLineModel and is fed by a TLineFeed. Reader signals
 * update the model, and only the returned stations have their panels redrawn. A one-second timer
 * ticks the model for staleness and silence. The away banner greys everything below it.
 * Double-clicking a failure asks the reader, on its own thread, for that unit's records, and the
 * answer opens a dialog.
 */
#include "LineWindow.h"

#include <QCheckBox>
#include <QDialog>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QScrollArea>
#include <QSplitter>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "BatchHistory.h"
#include "TileWidget.h"

namespace velkup {

namespace {

// Greyed: drawn faint, its colours still told apart.
void Grey(QWidget* w, bool greyed) {
  if (!greyed) {
    // Qt deletes an effect the widget already had when a new one, or none, is set. Greying twice
    // therefore leaves one effect.
    w->setGraphicsEffect(nullptr);
    return;
  }
  auto* faint = new QGraphicsOpacityEffect(w);
  faint->setOpacity(0.4);
  w->setGraphicsEffect(faint);
}

QTableWidget* Table(QWidget* parent, const char* name, const QStringList& heads) {
  // Not editable, with whole rows selected and the last column stretched.
  auto* t = new QTableWidget(0, static_cast<int>(heads.size()), parent);
  t->setObjectName(QLatin1String(name));
  t->setHorizontalHeaderLabels(heads);
  t->setEditTriggers(QAbstractItemView::NoEditTriggers);
  t->setSelectionBehavior(QAbstractItemView::SelectRows);
  t->verticalHeader()->hide();
  t->horizontalHeader()->setStretchLastSection(true);
  return t;
}

void SetRow(QTableWidget* t, int row, const QStringList& cells) {
  // The table takes ownership of each item, replacing any already in that cell.
  for (int c = 0; c < cells.size(); ++c) t->setItem(row, c, new QTableWidgetItem(cells[c]));
}

// A label in large bold type.
QLabel* BigLabel(QWidget* parent, const char* name) {
  auto* label = new QLabel(parent);
  label->setObjectName(QLatin1String(name));
  QFont f = label->font();
  f.setPointSize(16);
  f.setBold(true);
  label->setFont(f);
  return label;
}

// The failures pane's columns among the history's (HistoryTableRow with its station).
constexpr int kFailureColumns[] = {0, 1, 2, 3, 5};

}  // namespace

TStationPanel::TStationPanel(QWidget* parent) : QFrame(parent) {
  setFrameShape(QFrame::StyledPanel);
  auto* box = new QVBoxLayout(this);
  heading_ = BigLabel(this, "heading");
  box->addWidget(heading_);
  grid_ = new QGridLayout;
  box->addLayout(grid_);
}

TTileWidget* TStationPanel::Tile(const QString& port) const {
  const auto it = tiles_.find(port);
  return it == tiles_.end() ? nullptr : it->second;
}

void TStationPanel::Show(const TStationView& s) {
  // The object name carries the station's name, for example "station:bench-2".
  setObjectName(QStringLiteral("station:") + s.name);
  heading_->setText(s.Heading());
  setAccessibleName(s.AccessibleText());
  bool added = false;
  for (const TTile& t : s.tiles) {
    // A tile is made once per port and kept. A port missing from a later view keeps its tile as it
    // was.
    TTileWidget*& w = tiles_[t.port];
    if (!w) {
      w = new TTileWidget(this);
      // Read-only: no port is chosen here.
      w->Use()->setEnabled(false);
      w->Use()->hide();
      added = true;
    }
    w->Show(t);
    w->setAccessibleName(s.name + QLatin1Char(' ') + t.AccessibleText());
  }
  if (added) {
    // The grid is rebuilt only when a tile was added. It is laid out in port order, row by row.
    // With 5 tiles and 3 columns, for example, that gives 3 in row 0 and 2 in row 1.
    const int columns = GridColumns(static_cast<int>(tiles_.size()));
    int i = 0;
    for (const auto& [port, w] : tiles_) grid_->removeWidget(w);
    for (const auto& [port, w] : tiles_) {
      grid_->addWidget(w, i / columns, i % columns);
      ++i;
    }
  }
  // The effect is changed only when staleness changes, and greyed_ is updated inside the call.
  if (s.stale != greyed_) Grey(this, greyed_ = s.stale);
}

TLineWindow::TLineWindow(const TRecordsConfig& config, const QStringList& named, QWidget* parent)
    : QMainWindow(parent), model_(named), feed_(config) {
  setWindowTitle(QStringLiteral("Velkup Line"));
  auto* central = new QWidget(this);
  auto* box = new QVBoxLayout(central);
  banner_ = BigLabel(central, "away");
  banner_->hide();
  box->addWidget(banner_);
  auto* split = new QSplitter(Qt::Vertical, central);
  auto* scroll = new QScrollArea(split);
  scroll->setWidgetResizable(true);
  stations_ = new QWidget(scroll);
  stations_->setObjectName(QStringLiteral("stations"));
  panels_ = new QVBoxLayout(stations_);
  panels_->addStretch();
  scroll->setWidget(stations_);
  failures_ = Table(split, "failures", {"Time", "Station", "Port", "Serial number", "Reason"});
  failures_->setAccessibleName(QStringLiteral("The line's last failures"));
  split->addWidget(scroll);
  split->addWidget(failures_);
  split->setStretchFactor(0, 4);
  split->setStretchFactor(1, 1);
  box->addWidget(split, 1);
  setCentralWidget(central);
  resize(1200, 900);

  // The reader's signals are connected before feed_.Start(), so the first load's signal is not
  // missed.
  TLineReader* reader = feed_.Reader();
  connect(reader, &TLineReader::Loaded, this, &TLineWindow::Loaded);
  connect(reader, &TLineReader::Away, this, &TLineWindow::Away);
  connect(reader, &TLineReader::UnitRecords, this, &TLineWindow::ShowUnit);
  connect(failures_, &QTableWidget::cellDoubleClicked, this,
          [this](int row, int) { FailureChosen(row); });
  auto* tick = new QTimer(this);
  connect(tick, &QTimer::timeout, this, &TLineWindow::Tick);
  tick->start(1000);
  QStringList all;
  // Every named station gets a panel before the first load, greyed as never heard from.
  for (const auto& [name, s] : model_.Stations()) all << name;
  ShowStations(all);
  feed_.Start();
}

TLineWindow::~TLineWindow() = default;

TStationPanel* TLineWindow::Panel(const QString& station) const {
  const auto it = panelOf_.find(station);
  return it == panelOf_.end() ? nullptr : it->second;
}

void TLineWindow::Loaded(const TLineLoad& load) {
  const bool wasAway = model_.ServerAway();
  // The failures are copied before Apply, so a change can be found by comparing before and after.
  const std::vector<QJsonObject> failures = model_.Failures();
  ShowStations(model_.Apply(load));
  // A load while away means the server is back; this hides the banner and lifts the grey.
  if (wasAway) ShowAway();
  if (failures != model_.Failures()) ShowFailures();
}

void TLineWindow::Away(const QDateTime& since, const QString& why) {
  model_.Away(since, why);
  ShowAway();
}

void TLineWindow::Tick() {
  const bool wasAway = model_.ServerAway();
  ShowStations(model_.Tick());
  // The banner is redrawn only when the away state flips.
  if (wasAway != model_.ServerAway()) ShowAway();
}

void TLineWindow::ShowStations(const QStringList& names) {
  for (const QString& name : names) {
    const TStationView* s = model_.Station(name);
    if (!s) continue;
    TStationPanel*& panel = panelOf_[name];
    if (!panel) {
      panel = new TStationPanel(stations_);
      // In the order of their names, as the model keeps them.
      int at = 0;
      // The position is the count of existing panels whose names sort before this one. Adding "b"
      // among "a" and "c", for example, puts it at 1. The stretch added last stays after every
      // panel.
      for (const auto& [other, p] : panelOf_)
        if (p && other < name) ++at;
      panels_->insertWidget(at, panel);
    }
    panel->Show(*s);
  }
}

void TLineWindow::ShowAway() {
  const QString text = model_.AwayText();
  banner_->setText(text);
  banner_->setAccessibleName(text);
  banner_->setVisible(!text.isEmpty());
  // Greys the splitter, which holds the panels and failures, so the banner itself stays legible.
  Grey(centralWidget()->findChild<QSplitter*>(), model_.ServerAway());
}

void TLineWindow::ShowFailures() {
  const std::vector<QJsonObject>& failures = model_.Failures();
  // Setting the row count also drops rows left from a longer earlier list.
  failures_->setRowCount(static_cast<int>(failures.size()));
  for (size_t i = 0; i < failures.size(); ++i) {
    const QStringList row = HistoryTableRow(failures[i], true);
    QStringList cells;
    for (int c : kFailureColumns) cells << row[c];
    SetRow(failures_, static_cast<int>(i), cells);
  }
}

void TLineWindow::FailureChosen(int row) {
  // Rows are in the model's failures order, as ShowFailures fills them, so a row number indexes
  // the model directly.
  if (row < 0 || row >= static_cast<int>(model_.Failures().size())) return;
  const QString serial = model_.Failures()[static_cast<size_t>(row)]["serial_number"].toString();
  if (serial.isEmpty()) return;
  // Queued by name, so AskUnit runs on the reader's thread. Its answer comes back through
  // UnitRecords to ShowUnit.
  QMetaObject::invokeMethod(feed_.Reader(), "AskUnit", Qt::QueuedConnection,
                            Q_ARG(QString, serial));
}

void TLineWindow::ShowUnit(const QString& serial, const QList<QJsonObject>& records,
                           const QString& error) {
  // A new dialog is made for each answer and deleted when closed. An error is shown above a table
  // that may be empty.
  auto* dialog = new QDialog(this);
  dialog->setObjectName(QStringLiteral("unitRecord"));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowTitle(serial + QStringLiteral(" across the line"));
  auto* box = new QVBoxLayout(dialog);
  if (!error.isEmpty()) box->addWidget(new QLabel(error, dialog));
  auto* table = Table(dialog, "records", HistoryTableHeads(true));
  table->setAccessibleName(dialog->windowTitle());
  table->setRowCount(static_cast<int>(records.size()));
  for (int i = 0; i < records.size(); ++i) SetRow(table, i, HistoryTableRow(records[i], true));
  table->resizeColumnsToContents();
  box->addWidget(table);
  dialog->resize(1000, 300);
  dialog->show();
}

}  // namespace velkup
