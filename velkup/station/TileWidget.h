// One port's tile in Velkup Station's window: its check box (whether the port takes part), the
// COM name and the device behind it, the state in large type, the unit's serial and part
// numbers, the image's progress, the unit's time, on failure the reason, and what the operator
// must do or know (take the unit away, the adapter is missing); its colour by state. It only draws
// a TTile.
#pragma once

#include <QFrame>

#include "StationTiles.h"

class QCheckBox;
class QLabel;
class QProgressBar;

namespace velkup {

class TTileWidget : public QFrame {
  Q_OBJECT

 public:
  explicit TTileWidget(QWidget* parent = nullptr);

  // Draws the tile; its accessible name says it in words.
  void Show(const TTile& tile);
  // Draws the unit's time again (once a second while a unit is on the tile).
  void ShowTime(const TTile& tile);
  // The check box choosing the port for the next run.
  QCheckBox* Use() const { return use_; }

 protected:
  // A click anywhere on the tile ticks or clears its check box while it may change.
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QCheckBox* use_;
  QLabel* port_;
  QLabel* device_;
  QLabel* state_;
  QLabel* unit_;
  QProgressBar* progress_;
  QLabel* time_;
  QLabel* reason_;
  QLabel* note_;
};

// "#RRGGBB" of a tile's colour.
const char* TileBackground(TTileColour colour);

}  // namespace velkup
