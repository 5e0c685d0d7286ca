// Velkup Station's window against bvsim units plugged in one after the other on COM1 to COM3:
// the results on the tiles in words and colours, the settings locked during the run, the
// counters, the history pane and its CSV, closing during a run, the launcher's options and the
// remembered settings, and the bad-input cases (a damaged image, one changed on disk during a
// run, a port that vanishes, a unit that stops answering).
#include <gtest/gtest.h>

#include <signal.h>

#include <QAccessible>
#include <QFileInfo>
#include <QJsonArray>
#include <QSettings>
#include <QTableWidget>

#include "StationRig.h"
#include "StationSettings.h"

using namespace velkup;
using namespace velkup::test;

namespace {

// Encryption only: 32 blocks.
TBatchOptions Preset(const QStringList& args) {
  TBatchOptions o;
  QString message;
  EXPECT_EQ(ParseOptions(TOptionProgram::Station, args, o, message), TBatchCommand::Run)
      << message.toStdString();
  return o;
}

QPalette::ColorRole Background() {
  return QPalette::Window;
}

QString Colour(const TStationWindow& w, int tile) {
  return w.TileWidget(tile)->palette().color(Background()).name();
}

}  // namespace

TEST_F(StationRig, UnitsPluggedInOneAfterTheOtherShowTheirResultsOnTheirTiles) {
  TStationWindow w({}, &dialogs);
  w.show();
  // A first run: nothing chosen, and Start says what is missing.
  for (int t = 0; t < 8; ++t) EXPECT_FALSE(w.TileWidget(t)->Use()->isChecked());
  Click(w, "start");
  EXPECT_FALSE(w.Running());
  dialogs.chosenFile = image;
  Click(w, "chooseImage");
  EXPECT_TRUE(Find<QLabel>(w, "sums")->text().startsWith("SHA-256 " + Sha256Of(image).left(16)))
      << Find<QLabel>(w, "sums")->text().toStdString();
  Find<QCheckBox>(w, "imageBVControl")->setChecked(false);
  Find<QCheckBox>(w, "imageValidation")->setChecked(false);
  Click(w, "start");
  EXPECT_FALSE(w.Running());
  EXPECT_TRUE(w.Status().contains("ports")) << w.Status().toStdString();
  for (int t = 0; t < 3; ++t) w.TileWidget(t)->Use()->setChecked(true);
  Click(w, "start");
  ASSERT_TRUE(w.Running()) << w.Status().toStdString();
  EXPECT_TRUE(Locked(w));
  // Not even an assistive tool's edit changes the image file during the run.
  QLineEdit* path = Find<QLineEdit>(w, "image");
  QAccessibleInterface* field = QAccessible::queryAccessibleInterface(path);
  ASSERT_NE(field, nullptr);
  field->setText(QAccessible::Value, dir.filePath("other.vkf"));
  EXPECT_EQ(path->text().toStdString(), image.toStdString());
  for (int t = 0; t < 8; ++t)
    EXPECT_EQ(w.TileWidget(t)->Use()->accessibleName(), QString("COM%1: use this port").arg(t + 1));
  EXPECT_FALSE(w.TileWidget(3)->isVisible());  // the tiles of the run fill the window
  ASSERT_TRUE(WaitTile(w, 0, TTileState::AdapterMissing));
  EXPECT_EQ(w.TileWidget(0)->accessibleName().toStdString(), "COM1: adapter missing");

  // COM1: written and back.
  AddSim(Unit("SN-1"));
  ASSERT_TRUE(WaitTile(w, 0, TTileState::Done)) << w.Status().toStdString();
  EXPECT_EQ(w.TileWidget(0)->accessibleName().toStdString(), "COM1: done, SN-1");
  EXPECT_EQ(Colour(w, 0), QColor(TileBackground(TTileColour::Green)).name());
  EXPECT_EQ(BlockAddresses(sims[0]->ReceivedFrames()).size(), 32u);
  EXPECT_EQ(TileText(w, 0, "unit").toStdString(), "SN-1  ZBV-700-USA\nafter: SN-1  ZBV-700-USA");

  // COM2: a refused block, the reason on the tile itself.
  AddSim(Unit("SN-2")).InjectFault(RefusedBlock(0xB300, 0x30));
  ASSERT_TRUE(WaitTile(w, 1, TTileState::Failed));
  EXPECT_EQ(TileText(w, 1, "reason").toStdString(), "block 0xB300 refused (code 30)");
  EXPECT_EQ(w.TileWidget(1)->accessibleName().toStdString(),
            "COM2: failed, SN-2, block 0xB300 refused (code 30)");
  EXPECT_EQ(Colour(w, 1), QColor(TileBackground(TTileColour::Red)).name());

  // COM3: the unit of COM1 again, by mistake: amber, and not one block written.
  AddSim(Unit("SN-1"));
  ASSERT_TRUE(WaitTile(w, 2, TTileState::AlreadyDone));
  EXPECT_EQ(w.TileWidget(2)->accessibleName().toStdString(), "COM3: already done, SN-1");
  EXPECT_EQ(Colour(w, 2), QColor(TileBackground(TTileColour::Amber)).name());
  EXPECT_TRUE(BlockAddresses(sims[2]->ReceivedFrames()).empty());

  // The failed unit taken away with its adapter: still red with its reason, until the next one.
  Unplug(1);
  ASSERT_TRUE(WaitFor([&] { return w.Tiles().Tile(1).adapterMissing; }));
  EXPECT_EQ(w.Tiles().Tile(1).state, TTileState::Failed);
  EXPECT_EQ(TileText(w, 1, "note").toStdString(), "adapter missing");
  EXPECT_TRUE(TileText(w, 1, "reason").startsWith("block 0xB300 refused"));
  sims.push_back(std::make_unique<bvsim::Simulator>(Unit("SN-4")));
  ASSERT_TRUE(sims.back()->Start());
  Link(1, 3);
  ASSERT_TRUE(WaitTile(w, 1, TTileState::Done));
  EXPECT_TRUE(TileText(w, 1, "reason").isEmpty());
  EXPECT_TRUE(
      Find<QLabel>(w, "counters")->text().startsWith("Done 2     Failed 1     Already done 1"))
      << Find<QLabel>(w, "counters")->text().toStdString();

  const QString shots = QStringLiteral(ZELNET_SCREENSHOT_DIR);
  QDir().mkpath(shots);
  EXPECT_TRUE(w.grab().save(shots + "/velkup_station.png"));

  // The history pane, newest first, from the same history velkup-batch writes.
  const QTableWidget* pane = Find<QTableWidget>(w, "history");
  ASSERT_EQ(pane->rowCount(), 4);
  EXPECT_EQ(pane->item(0, 2)->text(), "SN-4");
  EXPECT_EQ(pane->item(1, 3)->text(), "already done");
  EXPECT_TRUE(pane->item(2, 3)->text().startsWith("failed (encryption: refused with code 30"));
  const auto history = History();
  ASSERT_EQ(history.size(), 4);
  for (const QJsonObject& h : history) EXPECT_EQ(h["program"].toString(), "velkup-station");
  EXPECT_EQ(history[0]["port"].toString(), "COM1");
  EXPECT_EQ(history[0]["target"].toString(), Port(0));

  // Export as CSV: the whole history, one line per unit.
  dialogs.chosenFile = dir.filePath("shift.csv");
  Click(w, "exportCsv");
  QFile csv(dialogs.chosenFile);
  ASSERT_TRUE(csv.open(QIODevice::ReadOnly)) << w.Status().toStdString();
  const QStringList lines = QString::fromUtf8(csv.readAll()).split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 5);
  EXPECT_TRUE(lines[0].startsWith("time,program,port,"));
  EXPECT_EQ(lines[3].section(',', 5, 5), "SN-1");
  EXPECT_EQ(lines[3].section(',', 9, 9), "already done");

  Click(w, "stop");
  ASSERT_TRUE(WaitFor([&] { return !w.Running(); }));
  EXPECT_FALSE(Locked(w));
  EXPECT_TRUE(w.TileWidget(3)->isVisible());
  EXPECT_EQ(w.Tiles().Tile(1).state, TTileState::Done);  // what the last unit ended with stays
}

namespace {

// A unit whose every block is answered 100 ms late: its update lasts a few seconds.
bvsim::Config SlowUnit(const std::string& serial) {
  return Unit(serial, 19200);
}

bvsim::Fault LateBlocks() {
  bvsim::Fault late;
  late.kind = bvsim::Fault::Late;
  late.command = 0x50;
  late.subCommand = 0x02;
  late.count = bvsim::kForever;
  late.delayMs = 100;
  return late;
}

bool Finishing(const TStationWindow& w, int tile) {
  return w.Tiles().Tile(tile).finishing;
}

}  // namespace

// One click on Stop: the unit in update mode is written to its end, its tile saying that it is
// being finished; the empty port stops at once; the button offers to stop now meanwhile. Closing
// the window then (asked) does not cut the unit short: the window closes once it is done.
TEST_F(StationRig, StopFinishesTheUnitsInUpdateModeAndSaysWhichOnTheirTiles) {
  TStationWindow w(Preset({"--image", image, "--port", "COM1", "--port", "COM2", "--images",
                           "encryption", "--start"}),
                   &dialogs);
  w.show();
  ASSERT_TRUE(WaitFor([&] { return w.Running(); }));
  bvsim::Simulator& unit = AddSim(SlowUnit("SN-FINISH"));
  unit.InjectFault(LateBlocks());
  ASSERT_TRUE(unit.WaitForFrame(IsBlock, std::chrono::seconds(60)));

  Click(w, "stop");
  QPushButton* stop = Find<QPushButton>(w, "stop");
  EXPECT_TRUE(stop->isEnabled());
  EXPECT_EQ(stop->text(), "Stop now");
  ASSERT_TRUE(WaitFor([&] { return Finishing(w, 0); }));
  EXPECT_TRUE(w.TileWidget(0)->accessibleName().endsWith(", finishing before the stop"))
      << w.TileWidget(0)->accessibleName().toStdString();
  EXPECT_TRUE(TileText(w, 0, "note").contains("finishing before the stop"));
  EXPECT_FALSE(Finishing(w, 1));
  dialogs.confirmAnswer = true;
  w.close();
  EXPECT_EQ(dialogs.confirms, 1);
  EXPECT_TRUE(stop->isEnabled());
  ASSERT_TRUE(WaitFor([&] { return !w.Running(); }));
  ASSERT_TRUE(WaitFor([&] { return !w.isVisible(); }));

  // Written to its end and checked; one history line, ok.
  EXPECT_EQ(w.Tiles().Tile(0).state, TTileState::Done);
  EXPECT_FALSE(Finishing(w, 0));
  EXPECT_EQ(stop->text(), "Stop");
  EXPECT_EQ(BlockAddresses(unit.ReceivedFrames()).size(), 32u);
  const Cmds cmds = Commands(unit.ReceivedFrames());
  EXPECT_EQ(std::count(cmds.begin(), cmds.end(), "50 03"), 1);
  const auto history = History();
  ASSERT_EQ(history.size(), 1);
  EXPECT_EQ(history[0]["result"].toString(), "ok");
}

// Closing during a run asks, then finishes the unit in update mode; closing again (asked again)
// stops it after the block in flight, without ending update mode.
TEST_F(StationRig, ClosingFinishesTheUnitsAndClosingAgainStopsThemAfterTheBlockInFlight) {
  TStationWindow w(
      Preset({"--image", image, "--port", "COM1", "--images", "encryption", "--start"}), &dialogs);
  w.show();
  ASSERT_TRUE(WaitFor([&] { return w.Running(); }));
  bvsim::Simulator& unit = AddSim(SlowUnit("SN-SLOW"));
  unit.InjectFault(LateBlocks());
  ASSERT_TRUE(unit.WaitForFrame(IsBlock, std::chrono::seconds(60)));
  ASSERT_TRUE(WaitTile(w, 0, TTileState::Updating));

  dialogs.confirmAnswer = false;
  w.close();
  EXPECT_EQ(dialogs.confirms, 1);
  EXPECT_TRUE(w.isVisible() && w.Running());
  EXPECT_FALSE(w.Tiles().Tile(0).finishing);
  dialogs.confirmAnswer = true;
  w.close();
  EXPECT_EQ(dialogs.confirms, 2);
  ASSERT_TRUE(WaitFor([&] { return Finishing(w, 0); }));
  EXPECT_TRUE(w.isVisible());
  w.close();
  EXPECT_EQ(dialogs.confirms, 3);
  ASSERT_TRUE(WaitFor([&] { return !w.isVisible(); }));
  EXPECT_FALSE(w.Running());

  // Every block sent was answered and counted; update mode was not ended.
  const auto frames = unit.ReceivedFrames();
  const Cmds cmds = Commands(frames);
  EXPECT_EQ(std::count(cmds.begin(), cmds.end(), "50 03"), 0);
  EXPECT_LT(BlockAddresses(frames).size(), 32u);
  const auto history = History();
  ASSERT_EQ(history.size(), 1);
  const QJsonObject outcome = history[0]["outcome"].toArray()[0].toObject();
  EXPECT_EQ(outcome["reason"].toString(), "stopped");
  EXPECT_EQ(static_cast<size_t>(outcome["blocks_written"].toInt()), BlockAddresses(frames).size());
  EXPECT_EQ(history[0]["serial_number"].toString(), "SN-SLOW");
}

// velkup-station as a process: a signal stops as Stop does (the unit in update mode is written to
// its end, then the window closes); two stop it after the block in flight.
TEST_F(StationRig, ASignalFinishesTheUnitInUpdateModeAndASecondStopsIt) {
  bvsim::Simulator& unit = AddSim(SlowUnit("SN-SIG"));
  unit.InjectFault(LateBlocks());
  for (const int stops : {1, 2}) {
    SCOPED_TRACE(stops);
    unit.ClearReceived();
    // The unit the first round wrote whole would be "already done" in the second.
    QFile::remove(dataHome + "/Velkup/history.jsonl");
    QProcess station;
    station.start(QStringLiteral(VELKUP_STATION), {"--image", image, "--port", "COM1", "--images",
                                                   "encryption", "--no-verify", "--start"});
    ASSERT_TRUE(station.waitForStarted(10000));
    ASSERT_TRUE(unit.WaitForFrame(IsBlock, std::chrono::seconds(60)));
    // Two different signals: two of one kind sent at once may arrive as one.
    ::kill(static_cast<pid_t>(station.processId()), SIGTERM);
    if (stops == 2) ::kill(static_cast<pid_t>(station.processId()), SIGINT);
    ASSERT_TRUE(station.waitForFinished(60000));
    EXPECT_EQ(station.exitCode(), 0) << station.readAllStandardError().toStdString();
    const Cmds cmds = Commands(unit.ReceivedFrames());
    EXPECT_EQ(std::count(cmds.begin(), cmds.end(), "50 03"), stops == 1 ? 1 : 0);
    EXPECT_EQ(BlockAddresses(unit.ReceivedFrames()).size() == 32u, stops == 1);
    const auto history = History();
    ASSERT_EQ(history.size(), 1);
    EXPECT_EQ(history.back()["result"].toString().toStdString(), stops == 1 ? "ok" : "failed");
  }
}

TEST_F(StationRig, TheLauncherTakesVelkupBatchsOptionsAndPresetsAreLocked) {
  // The same names, checks and messages as velkup-batch's, under the station's name.
  const QList<QStringList> bad = {{"--baud", "4800"},
                                  {"--family", "qc"},
                                  {"--images", "encryption,firmware"},
                                  {"--port", "ttyUSB0"},
                                  {"--port", "COM1", "--port", "com1"},
                                  {"--verify-timeout", "0"},
                                  {"--family", "qa", "--family", "qb"}};
  for (const QStringList& args : bad) {
    SCOPED_TRACE(args.join(' ').toStdString());
    TBatchOptions s, b;
    QString station, batch;
    EXPECT_EQ(ParseOptions(TOptionProgram::Station, args, s, station), TBatchCommand::Error);
    EXPECT_EQ(ParseBatchOptions(args + QStringList{"f.vkf"}, b, batch), TBatchCommand::Error);
    EXPECT_EQ(station.mid(QString("velkup-station").size()),
              batch.mid(QString("velkup-batch").size()));
  }
  for (const QStringList& args : QList<QStringList>{
           {"--start", "--port", "COM1"}, {"f.vkf"}, {"--watch"}, {"--report", "r.json"}}) {
    TBatchOptions o;
    QString message;
    EXPECT_EQ(ParseOptions(TOptionProgram::Station, args, o, message), TBatchCommand::Error);
    EXPECT_TRUE(message.startsWith("velkup-station: ")) << message.toStdString();
  }

  TStationWindow w(Preset({"--image", image, "--family", "qa", "--port", "COM2", "--port",
                           dir.filePath("bench-fixture")}),
                   &dialogs);
  ASSERT_EQ(w.Tiles().Tiles().size(), 9u);  // COM1 to COM8 and the target given
  EXPECT_EQ(w.Tiles().Tile(8).port, dir.filePath("bench-fixture"));
  EXPECT_EQ(w.Tiles().Tile(1).device, Port(1));  // what COM2 leads to, from the port map
  for (int t = 0; t < 9; ++t) {
    EXPECT_EQ(w.TileWidget(t)->Use()->isChecked(), t == 1 || t == 8) << t;
    EXPECT_FALSE(w.TileWidget(t)->Use()->isEnabled()) << t;
  }
  EXPECT_EQ(Find<QComboBox>(w, "family")->currentIndex(), 0);
  EXPECT_FALSE(Find<QComboBox>(w, "family")->isEnabled());
  EXPECT_FALSE(Find<QPushButton>(w, "chooseImage")->isEnabled());
  EXPECT_TRUE(Find<QComboBox>(w, "baud")->isEnabled());
  Find<QComboBox>(w, "baud")->setCurrentIndex(0);
  w.close();

  // The operator's own choices are remembered, in the station's settings alone; what the
  // launcher preset is not.
  TStationWindow again({}, &dialogs);
  EXPECT_EQ(Find<QComboBox>(again, "baud")->currentIndex(), 0);
  EXPECT_EQ(Find<QComboBox>(again, "family")->currentIndex(), 1);
  for (int t = 0; t < 8; ++t) EXPECT_FALSE(again.TileWidget(t)->Use()->isChecked());
  EXPECT_FALSE(QFileInfo::exists(settings.FilePath()));  // Velkup's Configuration
  EXPECT_EQ(TStationSettings::Path(), settings.dir.filePath("Velkup/Station.conf"));

  // Stored ports come back ticked; a stored value its option refuses is skipped and named.
  {
    QSettings s(TStationSettings::Path(), QSettings::NativeFormat);
    s.setValue("Ports", QStringList{"COM3", dir.filePath("bench-fixture")});
    s.setValue("Family", "qz");
  }
  TStationWindow third({}, &dialogs);
  EXPECT_TRUE(third.TileWidget(2)->Use()->isChecked());
  EXPECT_TRUE(third.TileWidget(8)->Use()->isChecked());
  EXPECT_EQ(Find<QComboBox>(third, "family")->currentIndex(), 1);
  EXPECT_TRUE(third.Status().contains("Family skipped: --family must be qa or qb, not \"qz\""))
      << third.Status().toStdString();
}

TEST_F(StationRig, BadImagesVanishingPortsAndSilentUnitsAreToldAndRecorded) {
  // A damaged image: refused at once, nothing starts.
  const QString damaged = dir.filePath("damaged.vkf");
  std::ofstream(damaged.toStdString()) << ":020000040000FA\n:10B00000FFFF\n";
  dialogs.chosenFile = damaged;
  TStationWindow w(Preset({"--port", "COM1", "--port", "COM2", "--images", "encryption",
                           "--verify-timeout", "2"}),
                   &dialogs);
  w.show();
  Click(w, "chooseImage");
  EXPECT_TRUE(w.Status().contains("damaged at line 2")) << w.Status().toStdString();
  Click(w, "start");
  EXPECT_FALSE(w.Running());

  dialogs.chosenFile = image;
  Click(w, "chooseImage");
  Click(w, "start");
  ASSERT_TRUE(w.Running());
  // Units paced at the line's speed, so that each is mid-update when it goes.
  bvsim::Simulator& unplugged = AddSim(Unit("SN-GONE", 19200));
  bvsim::Simulator& silent = AddSim(Unit("SN-MUTE", 19200));
  const auto block = [](const bvsim::Frame& f) { return IsBlock(f); };
  ASSERT_TRUE(unplugged.WaitForFrame(block, std::chrono::seconds(60)));
  ASSERT_TRUE(silent.WaitForFrame(block, std::chrono::seconds(60)));

  // The image changes on disk meanwhile: said above the tiles; the run keeps what it loaded.
  std::ofstream(image.toStdString(), std::ios::app) << ":00000001FF\n";
  const QLabel* banner = Find<QLabel>(w, "banner");
  ASSERT_TRUE(WaitFor([&] { return banner->isVisible(); }));
  EXPECT_TRUE(banner->text().contains("changed on disk")) << banner->text().toStdString();

  Unplug(0);
  silent.SetSilent(true);
  ASSERT_TRUE(WaitTile(w, 0, TTileState::Failed));
  EXPECT_TRUE(TileText(w, 0, "reason").startsWith("adapter unplugged"))
      << TileText(w, 0, "reason").toStdString();
  ASSERT_TRUE(WaitTile(w, 1, TTileState::Failed));
  EXPECT_TRUE(TileText(w, 1, "reason").startsWith("no answer at block 0xB"));
  EXPECT_TRUE(w.TileWidget(1)->accessibleName().startsWith("COM2: failed, SN-MUTE, no answer at"));

  // Nothing lost: each unit has its line, with the image loaded at Start.
  const auto history = History();
  ASSERT_EQ(history.size(), 2);
  for (const QJsonObject& h : history) {
    EXPECT_EQ(h["result"].toString(), "failed");
    EXPECT_NE(h["sha256"].toString(), Sha256Of(image));
  }
}

TEST_F(StationRig, AHistoryThatCannotBeWrittenIsSaidAboveTheTilesAndUnitsAreStillWritten) {
  std::ofstream(dataHome.toStdString()) << "a file where the folder should be";
  TStationWindow w(
      Preset({"--image", image, "--port", "COM1", "--images", "encryption", "--start"}), &dialogs);
  w.show();
  ASSERT_TRUE(WaitFor([&] { return w.Running(); }));
  const QLabel* banner = Find<QLabel>(w, "banner");
  EXPECT_TRUE(banner->isVisible());
  EXPECT_TRUE(banner->text().startsWith("cannot write the update history"))
      << banner->text().toStdString();
  AddSim(Unit("SN-1"));
  ASSERT_TRUE(WaitTile(w, 0, TTileState::Done));
  EXPECT_EQ(BlockAddresses(sims[0]->ReceivedFrames()).size(), 32u);
  // The unit's own line that could not be written is said too, once.
  ASSERT_TRUE(WaitFor([&] { return banner->text().count('\n') == 1; }))
      << banner->text().toStdString();
  EXPECT_TRUE(banner->text().section('\n', 1).startsWith("cannot write the update history"));
}

// A unit done in an earlier run is already done in the next (this PC's journal holds it), and
// the tile says where and when; the Rework switch asks why, and with a reason writes it again.
TEST_F(StationRig, AUnitDoneInAnEarlierRunIsAlreadyDoneUntilReworkWritesItAgainWithAReason) {
  TStationWindow w(Preset({"--image", image, "--port", "COM1", "--images", "encryption"}),
                   &dialogs);
  w.show();
  AddSim(Unit("SN-1"));
  const auto run = [&](TTileState until) {
    Click(w, "start");
    EXPECT_TRUE(WaitTile(w, 0, until)) << w.Status().toStdString();
    Click(w, "stop");
    EXPECT_TRUE(WaitFor([&] { return !w.Running(); }));
  };
  run(TTileState::Done);
  EXPECT_TRUE(TileText(w, 0, "reason").isEmpty());
  sims[0]->ClearReceived();
  run(TTileState::AlreadyDone);
  EXPECT_TRUE(BlockAddresses(sims[0]->ReceivedFrames()).empty());
  const QString time = History()[0]["time"].toString().left(19).replace('T', ' ');
  EXPECT_EQ(TileText(w, 0, "reason"), DefaultStation() + ", " + time + " UTC");

  // No reason, no rework.
  auto* rework = Find<QCheckBox>(w, "rework");
  rework->setChecked(true);
  EXPECT_FALSE(rework->isChecked());
  dialogs.askAnswer = "new bill table";
  rework->setChecked(true);
  ASSERT_TRUE(rework->isChecked());
  EXPECT_EQ(dialogs.asked.size(), 2);
  run(TTileState::Done);
  EXPECT_EQ(BlockAddresses(sims[0]->ReceivedFrames()).size(), 32u);
  EXPECT_EQ(TileText(w, 0, "reason"), "rework: new bill table");
  const auto history = History();
  ASSERT_EQ(history.size(), 3);
  EXPECT_EQ(history[1]["result"].toString(), "already done");
  EXPECT_EQ(history[2]["result"].toString(), "ok");
  EXPECT_EQ(history[2]["rework"].toString(), "new bill table");
  EXPECT_EQ(history[2]["station"].toString(), DefaultStation());
  EXPECT_NE(history[2]["record_id"].toString(), history[0]["record_id"].toString());
}
