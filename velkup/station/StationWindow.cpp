/*
 * Builds the station window: the settings row, a red banner, and a grid of tile widgets above the
 * counters and the history. The constructor merges the stored choices with the launcher's presets,
 * makes one tile per accepted port, then applies the choices and loads the image. StartRun checks
 * the choices, reloads the image, saves the choices and creates the engine, whose events reach
 * TStationTiles through TQueuedEvents; the tiles' signals redraw tiles, add history entries and
 * raise warnings. Ended unlocks the window. A one-second timer refreshes times and counters and
 * watches the image file. Running() is simply whether engine_ is set.
 */
#include "StationWindow.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

#include "HistoryPane.h"
#include "QueuedEvents.h"
#include "StationSettings.h"
#include "TileWidget.h"
#include "UpdateHistory.h"
#include "UserDialogs.h"

namespace velkup {

namespace {

// The timer period; work done "every other tick" therefore runs every two seconds.
constexpr int kTickMs = 1000;

// Takes the font by value and returns the changed copy, leaving the widget's own font as it was.
QFont Larger(QFont f, int pointSize, bool bold = false) {
  f.setPointSize(pointSize);
  f.setBold(bold);
  return f;
}

}  // namespace

// ownDialogs_ is made only when no dialogs are given. dialogs_ is declared after it, so its
// initialiser can already use ownDialogs_.get().
TStationWindow::TStationWindow(const TBatchOptions& launch, TUserDialogs* dialogs, QWidget* parent)
    : QMainWindow(parent),
      ownDialogs_(dialogs ? nullptr
                          : std::make_unique<TUserDialogs>(QStringLiteral("Velkup Station"))),
      dialogs_(dialogs ? dialogs : ownDialogs_.get()),
      launch_(launch),
      tiles_(new TStationTiles(this)) {
  setWindowTitle(QStringLiteral("Velkup Station"));
  setObjectName(QStringLiteral("VelkupStation"));

  auto* central = new QWidget(this);
  auto* box = new QVBoxLayout(central);
  box->addWidget(BuildSettings());
  banner_ = new QLabel(central);
  banner_->setObjectName(QStringLiteral("banner"));
  banner_->setWordWrap(true);
  banner_->setFont(Larger(banner_->font(), 13, true));
  banner_->setStyleSheet(QStringLiteral("background: #f06060; padding: 6px;"));
  // Hidden until Warn shows it; it is hidden again at each Start.
  banner_->hide();
  box->addWidget(banner_);

  auto* split = new QSplitter(Qt::Vertical, central);
  auto* tilesArea = new QWidget(split);
  grid_ = new QGridLayout(tilesArea);
  grid_->setContentsMargins(0, 0, 0, 0);
  auto* lower = new QWidget(split);
  auto* lowerBox = new QVBoxLayout(lower);
  lowerBox->setContentsMargins(0, 0, 0, 0);
  counters_ = new QLabel(lower);
  counters_->setObjectName(QStringLiteral("counters"));
  counters_->setFont(Larger(counters_->font(), 16, true));
  history_ = new THistoryPane(lower);
  history_->setMinimumHeight(160);
  lowerBox->addWidget(counters_);
  lowerBox->addWidget(history_);
  split->addWidget(tilesArea);
  split->addWidget(lower);
  // The tiles take four parts of the height to one part for the counters and history.
  split->setStretchFactor(0, 4);
  split->setStretchFactor(1, 1);
  box->addWidget(split, 1);
  setCentralWidget(central);

  connect(tiles_, &TStationTiles::TileChanged, this, [this](int t) {
    // A change for a tile index beyond the widgets made is ignored.
    if (static_cast<size_t>(t) < tileWidgets_.size())
      tileWidgets_[static_cast<size_t>(t)]->Show(tiles_->Tile(t));
  });
  connect(tiles_, &TStationTiles::UnitFinished, this, [this](int t, const TUnitRecord& record) {
    // With no engine there are no options to record, so such a finish is dropped.
    if (!engine_) return;
    const TBatchOptions& o = engine_->Options();
    history_->Add(TUpdateHistory::EntryJson(UnitHistoryEntry(
        tiles_->Tile(t).port, QFileInfo(o.imageFile).absoluteFilePath(), record, o.program)));
    ShowCounters();
  });
  connect(tiles_, &TStationTiles::Warned, this, &TStationWindow::Warn);
  connect(history_->ExportButton(), &QPushButton::clicked, this, &TStationWindow::ExportCsv);
  tick_ = new QTimer(this);
  connect(tick_, &QTimer::timeout, this, &TStationWindow::Tick);
  // Started at once, so idle device resolving and time updates run before any Start.
  tick_->start(kTickMs);

  openDialog_ = new QFileDialog(this);
  openDialog_->setObjectName(QStringLiteral("OpenDialog"));
  openDialog_->setAcceptMode(QFileDialog::AcceptOpen);
  openDialog_->setFileMode(QFileDialog::ExistingFile);
  openDialog_->setNameFilters(
      {QStringLiteral("Image files (*.vkf *.hex)"), QStringLiteral("All files (*)")});
  saveDialog_ = new QFileDialog(this);
  saveDialog_->setObjectName(QStringLiteral("SaveDialog"));
  saveDialog_->setAcceptMode(QFileDialog::AcceptSave);
  saveDialog_->setNameFilters({QStringLiteral("CSV files (*.csv)")});
  saveDialog_->setDefaultSuffix(QStringLiteral("csv"));

  // The remembered choices, then what the launcher presets over them.
  QStringList errors;
  TBatchOptions choices = TStationSettings::Read(errors);
  const QStringList given = launch_.given;
  // A preset from the launcher replaces the stored value of its option. Options not given keep
  // what was stored.
  if (given.contains(QLatin1String("image"))) choices.imageFile = launch_.imageFile;
  if (given.contains(QLatin1String("family"))) choices.bvTypeIndex = launch_.bvTypeIndex;
  if (given.contains(QLatin1String("baud"))) choices.baud = launch_.baud;
  if (given.contains(QLatin1String("images"))) choices.images = launch_.images;
  if (given.contains(QLatin1String("port"))) choices.ports = launch_.ports;
  // Each chosen port that TilePorts does not keep, compared without case, is named on the status
  // line with the tile limit.
  const QStringList ports = TilePorts(choices.ports);
  for (const QString& p : choices.ports)
    if (!ports.contains(p, Qt::CaseInsensitive))
      errors << tr("%1 left out: %2 tiles at most").arg(p).arg(kMaxTiles);
  // The ports are set before the widgets are made, so Tile(i) exists for each widget shown below.
  tiles_->SetPorts(ports);
  for (qsizetype i = 0; i < ports.size(); ++i) {
    auto* w = new TTileWidget(tilesArea);
    w->setObjectName(QStringLiteral("tile ") + ports[i]);
    tileWidgets_.push_back(w);
    w->Show(tiles_->Tile(static_cast<int>(i)));
  }
  // Applied after the widgets exist, because Apply ticks their Use boxes.
  Apply(choices);
  // Locks the preset controls and lays out every tile.
  SetRunning(false);

  // What went wrong reading the choices, the image or the history stays on the status line.
  const QString historyProblem = history_->Load(TUpdateHistory().Path());
  if (!historyProblem.isEmpty()) errors << historyProblem;
  // status_ may already hold a failed image load's message from Apply; it is kept with the other
  // errors.
  if (!status_.isEmpty()) errors << status_;
  SetStatus(errors.isEmpty() ? tr("Choose the image and the ports, then press Start.")
                             : errors.join(QStringLiteral("; ")));
  ShowCounters();
  // The launcher's start is deferred to showEvent, so the run begins only once the window is on
  // screen.
  startOnShow_ = launch_.start;
  resize(1280, 900);
}

TStationWindow::~TStationWindow() {
  // The ports stop after their blocks in flight; nothing is told to the tiles after this.
  engine_.reset();
}

QWidget* TStationWindow::BuildSettings() {
  auto* w = new QWidget(this);
  auto* grid = new QGridLayout(w);
  grid->setContentsMargins(0, 0, 0, 0);
  const QFont big = Larger(w->font(), 12);

  auto* imageLabel = new QLabel(tr("Image file:"), w);
  imagePath_ = new QLineEdit(w);
  imagePath_->setObjectName(QStringLiteral("image"));
  imagePath_->setReadOnly(true);
  imagePath_->setAccessibleName(tr("Image file"));
  // Only Choose... changes the file: a text set in the field by other means (an assistive
  // tool's edit) is put back.
  connect(imagePath_, &QLineEdit::textChanged, this, [this](const QString& text) {
    // Setting imageFile_'s own text passes this check, so the revert does not loop.
    if (text != imageFile_) imagePath_->setText(imageFile_);
  });
  chooseImage_ = new QPushButton(tr("Choose..."), w);
  chooseImage_->setObjectName(QStringLiteral("chooseImage"));
  sums_ = new QLabel(w);
  sums_->setObjectName(QStringLiteral("sums"));
  sums_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  sums_->setFont(Larger(w->font(), 12, true));

  family_ = new QComboBox(w);
  family_->setObjectName(QStringLiteral("family"));
  family_->setAccessibleName(tr("Family"));
  family_->addItems({QStringLiteral("QA"), QStringLiteral("QB, QC")});
  baud_ = new QComboBox(w);
  baud_->setObjectName(QStringLiteral("baud"));
  baud_->setAccessibleName(tr("Baud rate"));
  baud_->addItems({QStringLiteral("9600"), QStringLiteral("19200")});
  // The names follow kImages' order and give each box its object name.
  const std::array<const char*, 3> names = {"imageEncryption", "imageBVControl", "imageValidation"};
  auto* imagesBox = new QHBoxLayout;
  for (size_t k = 0; k < kImages.size(); ++k) {
    images_[k] = new QCheckBox(ImageTitle(kImages[k].image), w);
    images_[k]->setObjectName(QLatin1String(names[k]));
    imagesBox->addWidget(images_[k]);
  }
  rework_ = new QCheckBox(tr("Rework"), w);
  rework_->setObjectName(QStringLiteral("rework"));
  rework_->setToolTip(tr("Write units already done again, recorded as a rework"));
  start_ = new QPushButton(tr("Start"), w);
  start_->setObjectName(QStringLiteral("start"));
  stop_ = new QPushButton(tr("Stop"), w);
  stop_->setObjectName(QStringLiteral("stop"));
  for (QPushButton* b : {start_, stop_}) {
    b->setFont(Larger(w->font(), 14, true));
    b->setMinimumHeight(44);
  }
  for (QWidget* c :
       std::initializer_list<QWidget*>{imageLabel, imagePath_, chooseImage_, family_, baud_})
    c->setFont(big);

  grid->addWidget(imageLabel, 0, 0);
  grid->addWidget(imagePath_, 0, 1, 1, 3);
  grid->addWidget(chooseImage_, 0, 4);
  grid->addWidget(sums_, 0, 5);
  grid->addWidget(new QLabel(tr("Family:"), w), 1, 0);
  auto* line = new QHBoxLayout;
  line->addWidget(family_);
  line->addWidget(new QLabel(tr("Baud rate:"), w));
  line->addWidget(baud_);
  line->addSpacing(20);
  line->addWidget(new QLabel(tr("Images:"), w));
  line->addLayout(imagesBox);
  line->addSpacing(20);
  line->addWidget(rework_);
  line->addStretch();
  grid->addLayout(line, 1, 1, 1, 5);
  grid->addWidget(start_, 0, 6);
  grid->addWidget(stop_, 1, 6);
  grid->setColumnStretch(1, 1);

  connect(chooseImage_, &QPushButton::clicked, this, &TStationWindow::ChooseImage);
  connect(rework_, &QCheckBox::toggled, this, &TStationWindow::ReworkToggled);
  connect(start_, &QPushButton::clicked, this, &TStationWindow::StartRun);
  connect(stop_, &QPushButton::clicked, this, &TStationWindow::StopRun);
  return w;
}

void TStationWindow::Apply(const TBatchOptions& c) {
  family_->setCurrentIndex(c.bvTypeIndex);
  // Any baud other than 9600 selects 19200.
  baud_->setCurrentIndex(c.baud == 9600 ? 0 : 1);
  for (size_t k = 0; k < images_.size(); ++k) images_[k]->setChecked(c.images[k]);
  // Nothing is chosen that was not chosen before or given.
  for (size_t t = 0; t < tileWidgets_.size(); ++t)
    tileWidgets_[t]->Use()->setChecked(
        c.ports.contains(tiles_->Tile(static_cast<int>(t)).port, Qt::CaseInsensitive));
  ShowImageFile(c.imageFile);
  // With no image file there is nothing to load, and the sums stay empty.
  if (!c.imageFile.isEmpty()) LoadImage(c.imageFile);
}

TBatchOptions TStationWindow::Choices() const {
  // Starting from launch_ keeps every option the window has no control for.
  TBatchOptions o = launch_;  // the check after the update, as the launcher gives it
  o.program = QStringLiteral("velkup-station");
  o.watch = true;
  o.imageFile = imageFile_;
  o.bvTypeIndex = family_->currentIndex();
  o.baud = baud_->currentIndex() == 0 ? 9600 : 19200;
  for (size_t k = 0; k < images_.size(); ++k) o.images[k] = images_[k]->isChecked();
  // The rework reason is passed only while the box is ticked; an unticked box gives an empty
  // rework.
  o.rework = rework_->isChecked() ? reworkReason_ : QString();
  o.ports.clear();
  for (size_t t = 0; t < tileWidgets_.size(); ++t)
    if (tileWidgets_[t]->Use()->isChecked()) o.ports << tiles_->Tile(static_cast<int>(t)).port;
  return o;
}

void TStationWindow::SaveChoices() {
  QString error;
  // launch_.given is passed as keep, so presets never overwrite the stored choices.
  if (!TStationSettings::Write(Choices(), launch_.given, error)) SetStatus(error);
}

void TStationWindow::LoadImage(const QString& file) {
  TStationImage image;
  QString message;
  if (LoadStationImage(file, image, message)) {
    image_ = std::move(image);
    sums_->setText(SumsText(*image_));
  } else {
    image_.reset();
    sums_->setText(tr("no image"));
    SetStatus(message);
  }
}

void TStationWindow::ShowImageFile(const QString& file) {
  imageFile_ = file;
  imagePath_->setText(file);
}

void TStationWindow::ChooseImage() {
  // The image cannot change while a run uses it.
  if (Running()) return;
  const QString chosen = dialogs_->ExecOpenDialog(*openDialog_);
  if (chosen.isEmpty()) return;
  ShowImageFile(QFileInfo(chosen).absoluteFilePath());
  LoadImage(imageFile_);
  // On failure LoadImage has already put its message on the status line.
  if (image_) SetStatus(tr("Image loaded: %1").arg(SumsText(*image_)));
}

void TStationWindow::StartRun() {
  if (Running()) return;
  TBatchOptions o = Choices();
  // Checked in this order, so the operator is told one missing choice at a time.
  if (o.imageFile.isEmpty()) return SetStatus(tr("Choose the image file first."));
  if (std::none_of(o.images.begin(), o.images.end(), [](bool b) { return b; }))
    return SetStatus(tr("Choose at least one image to write."));
  if (o.ports.isEmpty())
    return SetStatus(tr("Choose the ports that take part: tick them on their tiles."));
  // The ports as the launcher would take them: two names of one port are refused.
  TBatchOptions checked;
  for (const QString& p : o.ports)
    if (const QString why = TakeOption(TOptionProgram::Station, QStringLiteral("port"), p, checked);
        !why.isEmpty())
      return SetStatus(why);
  // The image as it is now on disk; its sums are those the run writes.
  LoadImage(o.imageFile);
  // The load failure is already on the status line; nothing is started.
  if (!image_) return;
  // Saved only once the choices have passed every check.
  SaveChoices();

  run_.clear();
  for (size_t t = 0; t < tileWidgets_.size(); ++t)
    if (tileWidgets_[t]->Use()->isChecked()) run_.push_back(static_cast<int>(t));
  engine_ = std::make_unique<TBatchEngine>(o, image_->run);
  // queued_ lives exactly as long as the engine; Ended resets it.
  queued_ = std::make_unique<TQueuedEvents>(*tiles_, tiles_);
  engine_->Observe(*queued_);
  connect(engine_.get(), &TBatchEngine::Ended, this, &TStationWindow::Ended);
  // run_ and engine_ are both set before SetRunning, so LayOutTiles shows only the run's tiles.
  tiles_->BeginRun(run_);
  imageChanged_ = false;
  banner_->hide();
  // The counters of the previous run are cleared, so the new run counts from zero.
  counts_ = {};
  runSeconds_ = 0;
  runTime_.start();
  SetRunning(true);
  engine_->Start();
  SetStatus(tr("Watching %n port(s): plug in the units.", nullptr, static_cast<int>(run_.size())));
  // Units are written whether or not the history takes them; the operator must know which.
  QString historyError;
  // Tried at Start, so a history that cannot be written is warned of before any unit is written.
  if (!TUpdateHistory().Append({}, &historyError))
    Warn(historyError + tr(": the units of this run are written but not recorded."));
}

void TStationWindow::StopRun() {
  if (!engine_) return;
  // RequestStop returns 1 on the first request. A later request leaves Stop disabled until Ended.
  if (engine_->RequestStop() == 1) {
    // A second Stop cuts the units being finished short.
    stop_->setText(tr("Stop now"));
    SetStatus(
        tr("Stopping once the units being written are done; press Stop now to end them after "
           "their block in flight."));
    return;
  }
  stop_->setEnabled(false);
  SetStatus(tr("Stopping after the blocks in flight..."));
}

void TStationWindow::StopAndClose() {
  // A second call finds closeAfterRun_ already set and Running() still true, so it becomes a
  // second Stop.
  closeAfterRun_ = true;
  if (Running())
    StopRun();
  else
    close();
}

void TStationWindow::Ended() {
  // Taken while the engine still exists; once it is gone, ShowCounters reads counts_.
  counts_ = engine_->Ledger()->Totals();
  // Example: 90500 ms elapsed gives 90.5 seconds.
  runSeconds_ = static_cast<double>(runTime_.elapsed()) / 1000;
  // Deleted once this signal has returned; every port's thread is over.
  engine_.release()->deleteLater();
  // queued_ goes with the engine it served.
  queued_.reset();
  tiles_->EndRun();
  // engine_ is already empty here, so LayOutTiles inside SetRunning sees the run as over and shows
  // every tile.
  SetRunning(false);
  ShowCounters();
  SetStatus(tr("Stopped: %1 done, %2 failed, %3 already done.")
                .arg(counts_.ok)
                .arg(counts_.failed)
                .arg(counts_.alreadyDone));
  // Closes only after the run has ended, when StopAndClose or closeEvent asked for it.
  if (closeAfterRun_) close();
}

void TStationWindow::SetRunning(bool running) {
  // Nothing the run depends on changes while it runs; what the launcher preset never does.
  const QStringList& given = launch_.given;
  chooseImage_->setEnabled(!running && !given.contains(QLatin1String("image")));
  imagePath_->setEnabled(!running && !given.contains(QLatin1String("image")));
  family_->setEnabled(!running && !given.contains(QLatin1String("family")));
  baud_->setEnabled(!running && !given.contains(QLatin1String("baud")));
  for (QCheckBox* c : images_) c->setEnabled(!running && !given.contains(QLatin1String("images")));
  // Rework is never preset by the launcher, so it unlocks with every stop.
  rework_->setEnabled(!running);
  for (TTileWidget* w : tileWidgets_)
    w->Use()->setEnabled(!running && !given.contains(QLatin1String("port")));
  start_->setEnabled(!running);
  stop_->setEnabled(running);
  // Puts back the "Stop now" text left by a first Stop.
  stop_->setText(tr("Stop"));
  LayOutTiles();
}

void TStationWindow::LayOutTiles() {
  // While running, the tiles of the run fill the grid; otherwise every port's tile shows.
  std::vector<int> shown;
  // run_ holds tile indices and is not cleared after a run; Running() alone decides whether it
  // filters.
  for (size_t t = 0; t < tileWidgets_.size(); ++t)
    if (!Running() || std::find(run_.begin(), run_.end(), static_cast<int>(t)) != run_.end())
      shown.push_back(static_cast<int>(t));
  for (TTileWidget* w : tileWidgets_) {
    // Every tile is taken out first, so tiles not shown leave no gaps or stale cells.
    grid_->removeWidget(w);
    w->hide();
  }
  const int columns = GridColumns(static_cast<int>(shown.size()));
  for (size_t i = 0; i < shown.size(); ++i) {
    TTileWidget* w = tileWidgets_[static_cast<size_t>(shown[i])];
    // Filled row by row. With 3 columns, the fifth tile shown (i = 4) goes to row 1, column 1.
    grid_->addWidget(w, static_cast<int>(i) / columns, static_cast<int>(i) % columns);
    w->show();
  }
}

void TStationWindow::ShowCounters() {
  // When idle, the totals and time stored at the end of the last run are shown. During a run, the
  // live ledger and clock are used instead.
  TWatchLedger::TCounts c = counts_;
  double seconds = runSeconds_;
  if (engine_) {
    c = engine_->Ledger()->Totals();
    seconds = static_cast<double>(runTime_.elapsed()) / 1000;
  }
  QString text = tr("Done %1     Failed %2     Already done %3     %4 units per hour")
                     .arg(c.ok)
                     .arg(c.failed)
                     .arg(c.alreadyDone)
                     .arg(UnitsPerHour(c.Units(), seconds), 0, 'f', 1);
  // While the records server is away: "records: N waiting".
  if (const QString records = engine_ ? engine_->RecordsStatus() : QString(); !records.isEmpty())
    text += QStringLiteral("     ") + records;
  counters_->setText(text);
}

void TStationWindow::SetStatus(const QString& text) {
  // Kept so Status() and the constructor can read back the last message.
  status_ = text;
  statusBar()->showMessage(text);
}

void TStationWindow::ReworkToggled(bool on) {
  // Unticking keeps the old reason, but Choices ignores it while the box is off.
  if (!on) return;
  reworkReason_ = dialogs_->AskText(this, tr("Rework: units already done are written again. Why?"));
  if (reworkReason_.isEmpty()) {
    // Blocked so the unticking raises no toggled signal back into this slot.
    const QSignalBlocker quiet(rework_);
    rework_->setChecked(false);
  }
}

void TStationWindow::Tick() {
  ++ticks_;
  // The times of the run's tiles refresh every second, including after the run has ended.
  for (int t : run_) tileWidgets_[static_cast<size_t>(t)]->ShowTime(tiles_->Tile(t));
  if (!Running()) {
    // When idle, devices are resolved every two seconds.
    if (ticks_ % 2 == 0) tiles_->ResolveDevices();
    return;
  }
  ShowCounters();
  // A file changed under a run: the run keeps the image it loaded at Start, and says so.
  if (!imageChanged_ && ticks_ % 2 == 0 && image_ && ChangedOnDisk(*image_)) {
    imageChanged_ = true;
    Warn(tr("The image file changed on disk after Start. This run goes on writing the image "
            "loaded at Start (%1); press Stop, then Start, to write the new one.")
             .arg(SumsText(*image_)));
  }
}

void TStationWindow::Warn(const QString& text) {
  // Each warning once, above the tiles, until the next Start.
  if (banner_->isVisible() && banner_->text().split('\n').contains(text)) return;
  // While visible, a new warning is added under the earlier ones.
  banner_->setText(banner_->isVisible() ? banner_->text() + '\n' + text : text);
  banner_->show();
  SetStatus(text);
}

void TStationWindow::ExportCsv() {
  // The save dialog is shown through the same dialogs_ entry as the open dialog.
  const QString file = dialogs_->ExecOpenDialog(*saveDialog_);
  if (file.isEmpty()) return;
  QString error;
  // Exported from the history file on disk, not from what the pane shows.
  if (ExportHistoryCsv(TUpdateHistory().Path(), file, error))
    SetStatus(tr("History exported to %1").arg(file));
  else
    SetStatus(error);
}

void TStationWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (startOnShow_) {
    startOnShow_ = false;
    // Queued with zero delay, so StartRun runs after the show has been handled.
    QTimer::singleShot(0, this, &TStationWindow::StartRun);
  }
}

void TStationWindow::closeEvent(QCloseEvent* event) {
  if (Running()) {
    // Asked first; the units in update mode are then finished, the other ports stop, and the
    // window closes when every one has. Closing again (asked again) cuts those units short.
    event->ignore();
    // Stop is disabled only after a second Stop, so the ports are already ending; the window just
    // waits to close.
    if (!stop_->isEnabled()) {
      closeAfterRun_ = true;  // stopping after the blocks in flight already
    } else if (!closeAfterRun_) {
      if (dialogs_->Confirm(this, tr("Units are being written. Finish the units in update mode, "
                                     "then stop and close Velkup Station?"))) {
        closeAfterRun_ = true;
        // After Stop, the units are being finished already.
        if (!engine_->StopRequested()) StopRun();
      }
    } else if (stop_->isEnabled() &&
               dialogs_->Confirm(this, tr("Units are being finished. Stop them after the block "
                                          "in flight, leaving their update unfinished?"))) {
      // Closing again after agreeing to close acts as the second Stop, cutting the units short.
      StopRun();
    }
    return;
  }
  // The choices are saved on every close while idle.
  SaveChoices();
  event->accept();
}

}  // namespace velkup
