// One engine, told to both faces at once: velkup-batch's terminal display and the station's
// tiles (through the queue that brings the ports' events to the window's thread). What one shows,
// the other shows too.
#include <gtest/gtest.h>

#include <QThread>
#include <cstdio>

#include "BatchDisplay.h"
#include "BatchEngine.h"
#include "QueuedEvents.h"
#include "StationRig.h"

using namespace velkup;
using namespace velkup::test;

namespace {

// The station's tiles, noting on which thread each event came.
struct WatchedTiles : TStationTiles {
  bool elsewhere = false;
  void UnitStarted(int port) override {
    elsewhere = elsewhere || QThread::currentThread() != thread();
    TStationTiles::UnitStarted(port);
  }
  void UnitDone(int port, const TUnitRecord& record) override {
    elsewhere = elsewhere || QThread::currentThread() != thread();
    TStationTiles::UnitDone(port, record);
  }
};

}  // namespace

TEST_F(StationRig, OneEngineIsToldToTheTerminalAndTheTilesAlike) {
  TBatchOptions o;
  o.watch = true;
  o.ports = {Port(0), Port(1), Port(2)};  // the third without an adapter all along
  o.images = {true, false, false};
  o.imageFile = image;
  TRunImage loaded;
  QString message;
  ASSERT_TRUE(LoadRunImage(image, loaded, message)) << message.toStdString();

  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  TBatchDisplay display(out, false, o.ports, true);
  WatchedTiles tiles;
  tiles.SetPorts(o.ports);
  tiles.BeginRun({0, 1, 2});
  TQueuedEvents queued(tiles, &tiles);
  TBatchEngine engine(o, loaded);
  engine.Observe(display);
  engine.Observe(queued);
  bool ended = false;
  QObject::connect(&engine, &TBatchEngine::Ended, [&] { ended = true; });
  engine.Start();

  AddSim(Unit("SN-A"));
  AddSim(Unit("SN-B")).InjectFault(RefusedBlock(0xB000, 0x30));
  ASSERT_TRUE(WaitFor([&] {
    return tiles.Tile(0).state == TTileState::Done && tiles.Tile(1).state == TTileState::Failed &&
           tiles.Tile(2).state == TTileState::AdapterMissing;
  }));
  engine.Stop();
  ASSERT_TRUE(WaitFor([&] { return ended; }));
  tiles.EndRun();
  display.Close();  // everything shown is written by now

  std::rewind(out);
  QByteArray printed(4096, '\0');
  printed.resize(static_cast<qsizetype>(std::fread(printed.data(), 1, 4096, out)));
  std::fclose(out);
  const QString text = QString::fromLocal8Bit(printed);
  EXPECT_EQ(text.count(QRegularExpression(QRegularExpression::escape(Port(0)) + "  SN-A  ok  ")), 1)
      << text.toStdString();
  EXPECT_EQ(text.count(QRegularExpression(QRegularExpression::escape(Port(1)) +
                                          "  SN-B  failed \\(Encryption failed at block "
                                          "0x0B000: refused with code 30\\)")),
            1)
      << text.toStdString();
  EXPECT_EQ(tiles.Tile(0).AccessibleText().toStdString(), (Port(0) + ": done, SN-A").toStdString());
  EXPECT_EQ(tiles.Tile(1).AccessibleText().toStdString(),
            (Port(1) + ": failed, SN-B, block 0xB000 refused (code 30)").toStdString());
  EXPECT_EQ(tiles.Tile(2).state, TTileState::Idle);
  EXPECT_FALSE(tiles.elsewhere);  // every event reached the tiles on their own thread
  const TWatchLedger::TCounts totals = engine.Ledger()->Totals();
  EXPECT_EQ(totals.ok, 1);
  EXPECT_EQ(totals.failed, 1);
  EXPECT_EQ(History().size(), 2);
}
