// What Velkup Station's tiles show: one TTile per port, kept from the engine's events on the
// window's thread. Plain Qt Core, no widget: the window draws each tile from it and a test reads
// it. Every rule of the run lives in the engine; this only words what the engine tells.
#pragma once

#include <QElapsedTimer>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>
#include <vector>

#include "PortEvents.h"

namespace velkup {

// The ports that get a tile: COM1 to COM8, then the other ports chosen (targets of the launcher
// or of the last run) that are none of those, 16 at most.
QStringList TilePorts(const QStringList& chosen);
inline constexpr int kMaxTiles = 16;
// Columns of the grid that shows n tiles.
int GridColumns(int n);

// A tile's state as the operator reads it.
enum class TTileState {
  Idle,            // not in a run (before Start, after Stop, or not chosen)
  AdapterMissing,  // nothing is sent until it is back
  Waiting,         // waiting for a unit
  Identifying,
  Updating,
  Checking,  // checking that the unit comes back
  Done,
  Failed,
  AlreadyDone,
};

// "waiting for a unit", "updating", "done", "failed", "already done", "adapter missing", ...
QString TileStateText(TTileState state);

enum class TTileColour { Grey, Blue, Green, Red, Amber };
// Grey waiting, blue working, green done, red failed, amber already done.
TTileColour TileColour(TTileState state);

// Why a unit failed, in a few plain words for the tile: "did not come back", "block 0xB300
// refused (code 30)", "adapter unplugged", "no answer at block 0xB300", ...
QString FailureWords(const TUnitRecord& record);

struct TTile {
  QString port;    // COM name or target, as chosen
  QString device;  // what the port library leads it to; empty: nothing
  TTileState state = TTileState::Idle;
  bool adapterMissing = false;
  bool unitToTakeAway = false;  // done: waiting for the unit to go
  bool finishing = false;       // the run stops once this unit in update mode is finished
  QString serial;               // "not identified" when it gave none; empty before
  QString part;
  QString after;     // serial and part number when identified again after the update
  QString image;     // the image being written
  int percent = -1;  // of that image; -1 when none
  QString reason;    // why it failed; done or already done: the line's records' notes
  QElapsedTimer since;
  double seconds = -1;  // the unit's time once done; -1 while it runs

  // The unit's time so far, or its time once done; -1 without a unit.
  double Seconds() const;
  // What the tile shows, in words, beginning with its port: "COM3: updating, SN-0001,
  // Encryption 45 %", "COM3: failed, SN-0001, did not come back", "COM3: updating, SN-0001,
  // Encryption 80 %, finishing before the stop".
  QString AccessibleText() const;
};

// A tile as a station publishes it to the line's records (its "port", "state" as a stable word,
// and what it shows; the station adds the "time" of the change), and back as the line's window
// draws it. Unknown or missing fields read as nothing shown.
QJsonObject TileJson(const TTile& tile);
TTile TileFromJson(const QJsonObject& json);

// The tiles of the window, fed by the engine's events on the window's thread (TQueuedEvents
// brings them there). Engine port i is tile Ports()[i].
class TStationTiles : public QObject, public TPortEvents {
  Q_OBJECT

 public:
  explicit TStationTiles(QObject* parent = nullptr);

  // The tiles, one per port name.
  void SetPorts(const QStringList& ports);
  const std::vector<TTile>& Tiles() const { return tiles_; }
  const TTile& Tile(int i) const { return tiles_[static_cast<size_t>(i)]; }
  // Looks up what each port leads to now.
  void ResolveDevices();
  // A run begins on these tiles (engine port i is tile run[i]); the others stay idle.
  void BeginRun(const std::vector<int>& run);
  // The run is over: every tile idle again, its last unit still shown.
  void EndRun();

  // TPortEvents, on the window's thread.
  void UnitStarted(int port) override;
  void StateChanged(int port, TPortState state) override;
  void AdapterPresent(int port, bool present, const QString& target) override;
  void Identified(int port, const TUnitCheck& check) override;
  void PhaseChanged(int, TPhase) override {}
  void Progress(int port, const TImageReport& image) override;
  void Checked(int, const TUnitCheck&) override {}
  void UnitDone(int port, const TUnitRecord& record) override;
  void PortEnded(int) override {}
  void Finishing(int port) override;
  void Warning(int, const QString& text) override { emit Warned(text); }

 signals:
  // Tile i shows something new.
  void TileChanged(int tile);
  // A unit is done on tile i.
  void UnitFinished(int tile, const velkup::TUnitRecord& record);
  // What the operator must know besides the units' results (TPortEvents::Warning).
  void Warned(const QString& text);

 private:
  TTile& Of(int port);
  void Changed(int port);

  std::vector<TTile> tiles_;
  std::vector<int> run_;  // tile of each engine port
};

}  // namespace velkup
