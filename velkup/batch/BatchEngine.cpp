/*
 * Runs one update over all ports at once. The constructor builds one TPortRun per port over the
 * single loaded image, and with watch it also shares a ledger and line records. Start launches the
 * port runs. The end of each port thread is counted on the engine's thread. Finish runs once, from
 * the last thread's end, from Wait, or from Start when there are no ports; it then writes the
 * history lines and emits Ended.
 */
#include "BatchEngine.h"

#include <QFile>
#include <QFileInfo>
#include <QThread>

#include "BatchRun.h"
#include "UpdateHistory.h"

namespace velkup {

bool LoadRunImage(const QString& file, TRunImage& image, QString& message,
                  const TFileBytes& alsoBytes) {
  image.file = file;
  const TLoadResult load = LoadUpdateImage(file, image.memory, image.sha256, alsoBytes);
  // On success, message is left untouched; on failure, the name is passed in the local file
  // encoding to build the operator's line.
  if (load.Ok()) return true;
  message =
      QString::fromStdString(DescribeLoadFailure(QFile::encodeName(file).toStdString(), load));
  return false;
}

TBatchEngine::TBatchEngine(const TBatchOptions& options, TRunImage image, QObject* parent)
    : QObject(parent), options_(options), image_(std::move(image)) {
  if (options_.watch) {
    ledger_ = std::make_unique<TWatchLedger>(options_.ports);
    records_ =
        std::make_unique<TLineRecords>(TRecordsConfig{options_.recordsUrl, options_.station, {}});
    // The publisher becomes a face only when the records publish, and it goes first, ahead of any
    // face that Observe adds later.
    if (records_->Publishes()) {
      publisher_ = std::make_unique<TFixturePublisher>(options_.ports, *records_, *ledger_);
      events_.faces.push_back(publisher_.get());
    }
  }
  for (qsizetype i = 0; i < options_.ports.size(); ++i) {
    runs_.push_back(std::make_unique<TPortRun>(static_cast<int>(i), options_.ports[i], options_,
                                               image_.memory, image_.sha256, events_, ledger_.get(),
                                               records_.get()));
    // Told on the engine's thread, once the port's thread is over.
    connect(runs_.back()->Thread(), &QThread::finished, this, &TBatchEngine::PortThreadEnded);
  }
}

TBatchEngine::~TBatchEngine() {
  Stop();
  // Stop() defaults to an immediate stop; waiting on each run then keeps any port thread from
  // outliving the engine and its image.
  for (auto& run : runs_) run->Wait();
}

void TBatchEngine::Observe(TPortEvents& events) {
  // Faces are ignored once started, because the port threads already share this list.
  if (!started_) events_.faces.push_back(&events);
}

void TBatchEngine::Start() {
  if (started_) return;
  started_ = true;
  for (auto& run : runs_) run->Start();
  // With no ports, no thread will end, so Ended is still reached by finishing here.
  if (runs_.empty()) Finish();
}

void TBatchEngine::Stop(bool now) {
  stopRequested_ = true;
  for (auto& run : runs_) run->Stop(now);
}

int TBatchEngine::RequestStop() {
  // The counter is atomic, so callers on any thread get distinct numbers: n = 1 gives Stop(false),
  // and 2 or more give Stop(true).
  const int n = ++stopRequests_;
  Stop(n > 1);
  return n;
}

void TBatchEngine::Wait() {
  if (!started_) return;
  for (auto& run : runs_) run->Wait();
  Finish();
}

void TBatchEngine::PortThreadEnded() {
  // The ended_ guard in Finish makes this harmless when Wait has already finished the run.
  if (++endedThreads_ == runs_.size()) Finish();
}

void TBatchEngine::Finish() {
  if (ended_) return;
  ended_ = true;
  if (!ledger_) {
    // One update per port: a line per port, in the order of the ports. (--watch records each
    // unit as it is done.)
    const QString file = QFileInfo(options_.imageFile).absoluteFilePath();
    std::vector<THistoryEntry> history;
    for (size_t i = 0; i < runs_.size(); ++i)
      history.push_back(UnitHistoryEntry(options_.ports[static_cast<qsizetype>(i)], file,
                                         runs_[i]->Record(), options_.program, options_.station));
    // Told through the faces, as a watched unit's line is: no thread here writes to a terminal.
    QString error;
    if (!TUpdateHistory().Append(history, &error)) events_.Warning(0, error);
  }
  emit Ended();
}

std::vector<TUnitRecord> TBatchEngine::Records() const {
  std::vector<TUnitRecord> records;
  for (const auto& run : runs_) records.push_back(run->Record());
  return records;
}

}  // namespace velkup
