// velkup-batch: Velkup's update on several ports at once. The image file is loaded and checked
// once; then every port identifies its unit, runs the whole update sequence and checks that the
// unit comes back, on its own thread, with its progress on standard output, a table at the end,
// an exit status a script can trust, a JSON report on request and a line per unit in the update
// history. With --watch every port takes unit after unit as they are plugged in, until Ctrl-C;
// with --history it prints that history.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include "BatchDisplay.h"
#include "BatchEngine.h"
#include "BatchHistory.h"
#include "BatchOptions.h"
#include "BatchRecords.h"
#include "BatchReport.h"
#include "StopSignals.h"

namespace {

void Error(const QString& line) {
  std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
  std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace velkup;
  QCoreApplication app(argc, argv);
  TBatchOptions options;
  QString message;
  switch (ParseBatchOptions(app.arguments().mid(1), options, message)) {
    case TBatchCommand::Help:
      std::fputs(BatchUsage().toLocal8Bit().constData(), stdout);
      return 0;
    case TBatchCommand::Version:
      std::printf("%s\n", BatchVersion().toLocal8Bit().constData());
      return 0;
    case TBatchCommand::Error:
      Error(message);
      return 2;
    case TBatchCommand::Run:
      break;
  }
  // The line's records: a password on the command line is refused before anything is done.
  TRecordsConfig records;
  if (!LoadRecordsConfig(options.recordsUrl, options.station, records, message)) {
    Error(QStringLiteral("velkup-batch: ") + message);
    return 2;
  }
  options.recordsUrl = records.url;
  if (!options.recordsCommand.isEmpty()) return RunRecordsCommand(options, records);
  if (options.history && options.given.contains(QStringLiteral("records")))
    return PrintLineHistory(options, records);
  options.station = records.station;
  if (options.history) return PrintHistory({}, options.serialNumber, options.csv);

  // The image is loaded and checked once, before any port is opened.
  TRunImage image;
  if (!LoadRunImage(options.imageFile, image, message)) {
    Error(QStringLiteral("velkup-batch: ") + message);
    return 2;
  }
  // So is the report: a run whose report cannot be written is not started.
  std::unique_ptr<TBatchReport> report;
  if (!options.reportFile.isEmpty()) {
    report = std::make_unique<TBatchReport>(options, image.sha256);
    if (!report->Begin(&message)) {
      Error(QStringLiteral("velkup-batch: ") + message);
      return 2;
    }
  }

  const bool terminal = StdoutIsTerminal();
  TBatchDisplay display(stdout, terminal, options.ports, options.watch);
  TBatchEngine engine(options, std::move(image));
  // The report first: a unit's line is printed once it is recorded.
  if (report) engine.Observe(*report);
  engine.Observe(display);

  // The first SIGINT, SIGTERM or SIGHUP lets the units in update mode finish and stops the rest;
  // a second stops those too, after their block in flight.
  TStopSignals stopSignals([&](int count) {
    if (count == 1)
      Error(
          QStringLiteral("velkup-batch: stopping once the units being written are done; stop "
                         "again to end them after their block in flight"));
    engine.Stop(count > 1);
  });
  if (!stopSignals.Ok()) {
    Error(QStringLiteral("velkup-batch: cannot set up signal handling"));
    return 2;
  }
  QObject::connect(&engine, &TBatchEngine::Ended, &app, &QCoreApplication::quit);
  QTimer redraw;
  if (terminal) {
    QObject::connect(&redraw, &QTimer::timeout, &app, [&] { display.Redraw(); });
    redraw.start(250);
    display.Redraw();
  }
  // While the records server is away: how many lines wait for it.
  // Why it is away goes to standard error, once each time it changes.
  QTimer recordsNote;
  QString recordsProblem;
  QObject::connect(&recordsNote, &QTimer::timeout, &app, [&] {
    display.SetNote(engine.RecordsStatus());
    const QString problem = engine.RecordsProblem();
    if (problem != recordsProblem && !problem.isEmpty())
      Error(QStringLiteral("velkup-batch: records server: ") + problem);
    recordsProblem = problem;
  });
  if (!options.recordsUrl.isEmpty() && options.watch) recordsNote.start(500);
  QElapsedTimer elapsed;
  elapsed.start();
  engine.Start();
  if (!engine.HasEnded()) app.exec();
  engine.Wait();
  redraw.stop();
  display.Close();

  const TWatchLedger* ledger = engine.Ledger();
  int status = 0;
  if (ledger) {
    // Every unit has its history line already, written when it was done.
    std::printf(
        "\n%s",
        ledger->Summary(static_cast<double>(elapsed.elapsed()) / 1000).toLocal8Bit().constData());
    status = ledger->AllOk() ? 0 : 1;
  } else {
    // So has every port, once the engine ended.
    const std::vector<TUnitRecord> units = engine.Records();
    bool allOk = true, stopped = false;
    for (const TUnitRecord& u : units) {
      allOk = allOk && u.result == kResultOk;
      stopped = stopped || UnitStopped(u);
    }
    std::printf("\n%s", SummaryTable(options.ports, units).toLocal8Bit().constData());
    if (stopped) std::printf("Stopped before the end.\n");
    status = allOk ? 0 : 1;
  }
  std::fflush(stdout);

  if (report && !report->End(&message)) {
    Error(QStringLiteral("velkup-batch: ") + message);
    status = 1;
  }
  return status;
}
