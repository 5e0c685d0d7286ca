// Velkup Station's window: the production line's watch run (velkup-batch --watch's engine,
// TBatchEngine) with a tile per port. At the top the run's settings (image file with its
// SHA-256 and CRC-32, family, baud rate, images), locked from Start to Stop; then the tiles, the
// counters and the history pane. The window reads its controls into the engine's options, and
// shows what the engine tells (TStationTiles); it holds no rule of the run.
#pragma once

#include <QElapsedTimer>
#include <QMainWindow>
#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "BatchEngine.h"
#include "BatchOptions.h"
#include "StationImage.h"
#include "StationTiles.h"

class QCheckBox;
class QComboBox;
class QFileDialog;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace velkup {

class THistoryPane;
class TQueuedEvents;
class TTileWidget;
class TUserDialogs;

class TStationWindow : public QMainWindow {
  Q_OBJECT

 public:
  // launch: the launcher's options; what they give is preset and locked, and with --start the
  // run starts as soon as the window is shown. dialogs answers the boxes and the file dialogs;
  // null uses the real ones.
  explicit TStationWindow(const TBatchOptions& launch = {}, TUserDialogs* dialogs = nullptr,
                          QWidget* parent = nullptr);
  ~TStationWindow() override;

  const TStationTiles& Tiles() const { return *tiles_; }
  TTileWidget* TileWidget(int tile) const { return tileWidgets_[static_cast<size_t>(tile)]; }
  bool Running() const { return engine_ != nullptr; }
  QString Status() const { return status_; }

 public slots:
  void ChooseImage();
  // Start: checks the choices, loads the image afresh, locks the settings and watches the
  // chosen ports. A choice that does not do says so on the status line.
  void StartRun();
  // Stop: the units in update mode are finished (their tiles say so) and the other ports stop at
  // once; Stop again ("Stop now") stops those units after their block in flight. The settings
  // unlock once every port has stopped.
  void StopRun();
  void ExportCsv();
  // Stops a run as Stop does, and closes once it has ended (SIGINT, SIGTERM, SIGHUP); a second
  // call is a second Stop.
  void StopAndClose();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  QWidget* BuildSettings();
  // Loads the image file to show its sums; an image that does not load is shown as such.
  void LoadImage(const QString& file);
  // The image file of the next run, shown in its field.
  void ShowImageFile(const QString& file);
  void Apply(const TBatchOptions& choices);
  // The choices as the engine takes them.
  TBatchOptions Choices() const;
  void SaveChoices();
  void SetRunning(bool running);
  void LayOutTiles();
  void ShowCounters();
  void SetStatus(const QString& text);
  // Says text in red above the tiles (once) and on the status line.
  void Warn(const QString& text);
  void Ended();
  void Tick();
  // The Rework switch turned on asks why; no reason, no rework.
  void ReworkToggled(bool on);

  std::unique_ptr<TUserDialogs> ownDialogs_;
  TUserDialogs* dialogs_;
  const TBatchOptions launch_;
  std::optional<TStationImage> image_;  // as last loaded and checked
  std::unique_ptr<TBatchEngine> engine_;
  std::unique_ptr<TQueuedEvents> queued_;
  TStationTiles* tiles_;
  std::vector<TTileWidget*> tileWidgets_;
  std::vector<int> run_;  // the tiles of the run

  QLineEdit* imagePath_ = nullptr;
  QPushButton* chooseImage_ = nullptr;
  QLabel* sums_ = nullptr;
  QComboBox* family_ = nullptr;
  QComboBox* baud_ = nullptr;
  std::array<QCheckBox*, 3> images_{};
  QCheckBox* rework_ = nullptr;  // units already done are written again, for reworkReason_
  QString reworkReason_;
  QPushButton* start_ = nullptr;
  QPushButton* stop_ = nullptr;
  QLabel* banner_ = nullptr;
  QGridLayout* grid_ = nullptr;
  QLabel* counters_ = nullptr;
  THistoryPane* history_ = nullptr;
  QFileDialog* openDialog_ = nullptr;
  QFileDialog* saveDialog_ = nullptr;
  QTimer* tick_ = nullptr;

  QString imageFile_;
  QString status_;
  QElapsedTimer runTime_;
  TWatchLedger::TCounts counts_;
  double runSeconds_ = 0;
  int ticks_ = 0;
  bool imageChanged_ = false;
  bool closeAfterRun_ = false;
  bool startOnShow_ = false;
};

}  // namespace velkup
