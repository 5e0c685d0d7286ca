/*
 * Keeps the tile of each fixture port, with the words, colour and JSON form of what the tile
 * shows. SetPorts fixes the tiles, and BeginRun maps the engine's port indices onto tiles through
 * run_. The TPortEvents handlers then update the mapped tile and emit TileChanged with the tile's
 * index, and UnitDone also emits UnitFinished. EndRun clears the mapping, keeping each finished
 * unit's result on its tile. TileJson and TileFromJson convert a tile using the fixed state words,
 * whose order must match TTileState.
 */
#include "StationTiles.h"

#include <algorithm>
#include <iterator>

#include "Commdrv.h"
#include "Target.h"
#include "UpdateHistory.h"

namespace velkup {

// COM1 to COM8 always come first. Chosen ports not already listed, ignoring case, follow until
// kMaxTiles. Choosing "com3" and "COM12" gives COM1 to COM8, then COM12.
QStringList TilePorts(const QStringList& chosen) {
  QStringList ports;
  for (int n = 1; n <= 8; ++n) ports << QStringLiteral("COM%1").arg(n);
  for (const QString& p : chosen) {
    if (ports.size() >= kMaxTiles) break;
    if (!ports.contains(p, Qt::CaseInsensitive)) ports << p;
  }
  return ports;
}

// Five tiles give 3 columns in two rows, and nine give 4 columns in three rows. Zero or fewer give
// 1 column.
int GridColumns(int n) {
  // Wider than high, as screens are: 3 x 1, 2 x 2, 3 x 2, 4 x 2, 4 x 3, 4 x 4.
  if (n <= 3) return std::max(n, 1);
  if (n == 4) return 2;
  if (n <= 6) return 3;
  return 4;
}

QString TileStateText(TTileState state) {
  switch (state) {
    case TTileState::Idle:
      return QStringLiteral("not watched");
    case TTileState::AdapterMissing:
      return QStringLiteral("adapter missing");
    case TTileState::Waiting:
      return QStringLiteral("waiting for a unit");
    case TTileState::Identifying:
      return QStringLiteral("identifying");
    case TTileState::Updating:
      return QStringLiteral("updating");
    case TTileState::Checking:
      return QStringLiteral("checking that it comes back");
    case TTileState::Done:
      return QStringLiteral("done");
    case TTileState::Failed:
      return QStringLiteral("failed");
    case TTileState::AlreadyDone:
      return QStringLiteral("already done");
  }
  return {};
}

// Only a unit in progress or finished gets a colour; ports without a unit stay grey.
TTileColour TileColour(TTileState state) {
  switch (state) {
    case TTileState::Identifying:
    case TTileState::Updating:
    case TTileState::Checking:
      return TTileColour::Blue;
    case TTileState::Done:
      return TTileColour::Green;
    case TTileState::Failed:
      return TTileColour::Red;
    case TTileState::AlreadyDone:
      return TTileColour::Amber;
    case TTileState::Idle:
    case TTileState::AdapterMissing:
    case TTileState::Waiting:
      break;
  }
  return TTileColour::Grey;
}

namespace {

QString Block(uint32_t address) {
  return QStringLiteral("block 0x") + QString::number(address, 16).toUpper();
}

bool NetworkTarget(const QString& target) {
  const std::optional<zelnet_ports::Target> parsed = zelnet_ports::ParseTarget(target);
  return parsed && zelnet_ports::IsNetwork(*parsed);
}

// A refusal shows the block address in hex and the code as two hex digits. A lost port is worded
// by whether its target parses as a network one.
QString ImageFailureWords(const TImageReport& r, const QString& target) {
  switch (r.failure) {
    case TImageFailure::Refused:
      return QStringLiteral("%1 refused (code %2)")
          .arg(Block(r.failedBlockAddress))
          .arg(QString::number(r.refusedCode, 16).toUpper().rightJustified(2, QLatin1Char('0')));
    case TImageFailure::NoAnswer:
      return QStringLiteral("no answer at ") + Block(r.failedBlockAddress);
    case TImageFailure::PortLost:
      return NetworkTarget(target) ? QStringLiteral("connection lost")
                                   : QStringLiteral("adapter unplugged");
    case TImageFailure::PortNotOpen:
    case TImageFailure::Stopped:
      return FailureText(r);
    case TImageFailure::None:
      break;
  }
  return {};
}

}  // namespace

// Empty unless the unit failed. Images not chosen or already written are skipped, and identical
// wordings are kept once, so several images failing alike give one phrase. The come-back reason
// goes last.
QString FailureWords(const TUnitRecord& record) {
  if (record.result != kResultFailed) return {};
  QStringList words;
  for (const TImageReport& r : record.run.images) {
    if (!r.chosen || r.Written()) continue;
    const QString w = ImageFailureWords(r, record.run.target);
    if (!words.contains(w)) words << w;
  }
  if (!record.reason.isEmpty()) words << record.reason;
  return words.join(QStringLiteral("; "));
}

// A finished unit keeps its fixed seconds. Otherwise the value is the time elapsed since the unit
// started, or -1 when the tile was never started.
double TTile::Seconds() const {
  if (seconds >= 0) return seconds;
  return since.isValid() ? static_cast<double>(since.elapsed()) / 1000 : -1;
}

// Image progress shows only while updating and the reason only when failed. A missing adapter is
// added even when the state word is a different one.
QString TTile::AccessibleText() const {
  QStringList parts = {TileStateText(state)};
  if (!serial.isEmpty()) parts << serial;
  if (state == TTileState::Updating && percent >= 0)
    parts << QStringLiteral("%1 %2 %").arg(image).arg(percent);
  if (state == TTileState::Failed && !reason.isEmpty()) parts << reason;
  if (adapterMissing && state != TTileState::AdapterMissing)
    parts << TileStateText(TTileState::AdapterMissing);
  if (finishing) parts << FinishingText();
  return port + QStringLiteral(": ") + parts.join(QStringLiteral(", "));
}

namespace {

// The stable words of the published states, in the order of TTileState.
constexpr const char* kStateWords[] = {"idle",        "adapter_missing", "waiting",
                                       "identifying", "updating",        "checking",
                                       "done",        "failed",          "already_done"};

}  // namespace

QJsonObject TileJson(const TTile& t) {
  QJsonObject o{
      {"port", t.port},     {"device", t.device}, {"state", kStateWords[static_cast<int>(t.state)]},
      {"serial", t.serial}, {"part", t.part},     {"after", t.after},
      {"reason", t.reason}};
  // Image and percent are published only while updating, and seconds only once the unit is done.
  if (t.state == TTileState::Updating && t.percent >= 0) {
    o["image"] = t.image;
    o["percent"] = t.percent;
  }
  if (t.seconds >= 0) o["seconds"] = t.seconds;
  if (t.adapterMissing) o["adapter_missing"] = true;
  if (t.unitToTakeAway) o["take_away"] = true;
  return o;
}

TTile TileFromJson(const QJsonObject& o) {
  TTile t;
  t.port = o["port"].toString();
  t.device = o["device"].toString();
  const QString state = o["state"].toString();
  for (int i = 0; i < static_cast<int>(std::size(kStateWords)); ++i)
    if (state == QLatin1String(kStateWords[i])) t.state = static_cast<TTileState>(i);
  t.serial = o["serial"].toString();
  t.part = o["part"].toString();
  t.after = o["after"].toString();
  t.reason = o["reason"].toString();
  t.image = o["image"].toString();
  // A missing percent becomes -1, and any value is held within -1 to 100. A missing seconds
  // becomes -1, which marks a tile without a finished unit.
  t.percent = std::clamp(o["percent"].toInt(-1), -1, 100);
  t.seconds = o["seconds"].toDouble(-1);
  t.adapterMissing = o["adapter_missing"].toBool();
  t.unitToTakeAway = o["take_away"].toBool();
  return t;
}

TStationTiles::TStationTiles(QObject* parent) : QObject(parent) {}

namespace {

// The tile of the same port with no unit on it.
TTile Emptied(const TTile& t) {
  TTile empty;
  empty.port = t.port;
  empty.device = t.device;
  return empty;
}

}  // namespace

void TStationTiles::SetPorts(const QStringList& ports) {
  // run_ is cleared, so no engine port maps to a tile until BeginRun.
  tiles_.assign(static_cast<size_t>(ports.size()), TTile{});
  for (qsizetype i = 0; i < ports.size(); ++i) tiles_[static_cast<size_t>(i)].port = ports[i];
  run_.clear();
  ResolveDevices();
}

// Only tiles whose resolved device changed are emitted.
void TStationTiles::ResolveDevices() {
  for (size_t i = 0; i < tiles_.size(); ++i) {
    const QString device = ResolvePortName(tiles_[i].port);
    if (device == tiles_[i].device) continue;
    tiles_[i].device = device;
    emit TileChanged(static_cast<int>(i));
  }
}

// Element i of run is the tile shown for engine port i. Each such tile is emptied and set to
// waiting.
void TStationTiles::BeginRun(const std::vector<int>& run) {
  run_ = run;
  for (int t : run_) {
    TTile& tile = tiles_[static_cast<size_t>(t)];
    tile = Emptied(tile);
    tile.state = TTileState::Waiting;
    emit TileChanged(t);
  }
}

void TStationTiles::EndRun() {
  for (int t : run_) {
    TTile& tile = tiles_[static_cast<size_t>(t)];
    // What a unit ended with stays; a tile without one is no longer watched.
    if (tile.seconds < 0) tile.state = TTileState::Idle;
    tile.adapterMissing = false;
    tile.unitToTakeAway = false;
    tile.finishing = false;
    emit TileChanged(t);
  }
  run_.clear();
}

// The port is the engine's index. It must lie within the vector given to BeginRun, which turns it
// into a tile index.
TTile& TStationTiles::Of(int port) {
  return tiles_[static_cast<size_t>(run_[static_cast<size_t>(port)])];
}

void TStationTiles::Changed(int port) {
  emit TileChanged(run_[static_cast<size_t>(port)]);
}

void TStationTiles::UnitStarted(int port) {
  TTile& t = Of(port);
  // A new unit: whatever the last one ended with goes.
  t = Emptied(t);
  t.state = TTileState::Identifying;
  t.since.start();
  Changed(port);
}

// When waiting for a unit, a finished result (seconds set) keeps its state until UnitStarted
// empties the tile. WaitingForRemoval only raises the take-away flag.
void TStationTiles::StateChanged(int port, TPortState state) {
  TTile& t = Of(port);
  switch (state) {
    case TPortState::WaitingForUnit:
      t.unitToTakeAway = false;
      // A unit's result stays until the next unit is plugged in.
      if (t.seconds < 0)
        t.state = t.adapterMissing ? TTileState::AdapterMissing : TTileState::Waiting;
      break;
    case TPortState::Identifying:
      t.state = TTileState::Identifying;
      break;
    case TPortState::Updating:
      t.state = TTileState::Updating;
      break;
    case TPortState::CheckingComeBack:
      t.state = TTileState::Checking;
      break;
    case TPortState::WaitingForRemoval:
      t.unitToTakeAway = true;
      break;
  }
  Changed(port);
}

// The state flips between waiting and adapter missing only while no unit is on the port. During a
// unit only the flag changes.
void TStationTiles::AdapterPresent(int port, bool present, const QString& target) {
  TTile& t = Of(port);
  t.adapterMissing = !present;
  if (!target.isEmpty()) t.device = target;  // what the run resolved the name to, once
  if (t.state == TTileState::Waiting || t.state == TTileState::AdapterMissing)
    t.state = present ? TTileState::Waiting : TTileState::AdapterMissing;
  Changed(port);
}

void TStationTiles::Identified(int port, const TUnitCheck& check) {
  TTile& t = Of(port);
  t.serial = SerialText(check);
  t.part = check.before ? check.before->partNumber : QString();
  Changed(port);
}

void TStationTiles::Progress(int port, const TImageReport& image) {
  TTile& t = Of(port);
  t.image = ImageTitle(image.image);
  // The percent is truncated: 37 of 120 blocks gives 30. An image with no blocks shows 0.
  t.percent = image.blocks ? static_cast<int>(image.blocksWritten * 100 / image.blocks) : 0;
  Changed(port);
}

void TStationTiles::Finishing(int port) {
  Of(port).finishing = true;
  Changed(port);
}

// Setting seconds marks the tile as holding a result, which StateChanged and EndRun then keep.
// UnitFinished carries the tile's index, not the engine's port.
void TStationTiles::UnitDone(int port, const TUnitRecord& record) {
  TTile& t = Of(port);
  t.state = record.result == kResultOk            ? TTileState::Done
            : record.result == kResultAlreadyDone ? TTileState::AlreadyDone
                                                  : TTileState::Failed;
  t.seconds = record.seconds;
  t.reason = record.result == kResultFailed ? FailureWords(record)
                                            : RecordsNotes(record).join(QStringLiteral("; "));
  const auto& after = record.check.after.identity;
  t.after = after ? after->serialNumber + QStringLiteral("  ") + after->partNumber : QString();
  t.percent = -1;
  t.finishing = false;
  Changed(port);
  emit UnitFinished(run_[static_cast<size_t>(port)], record);
}

}  // namespace velkup
