// The production line's engine: every port of a run on a thread of its own (TPortRun), over one
// image loaded and checked before any port is opened; with --watch the book of the units done
// (TWatchLedger). It records every unit in the update history and tells what happens through
// TPortEvents to its faces: velkup-batch's terminal lines and Velkup Station's tiles; with a
// records server it publishes its fixtures' states to the line (TFixturePublisher).
#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <memory>
#include <vector>

#include "BatchOptions.h"
#include "BatchUnits.h"
#include "FixturePublisher.h"
#include "ImageFile.h"
#include "LineRecords.h"
#include "PortEvents.h"

namespace velkup {

class TPortRun;

// The image of a run: its memory and the SHA-256 of the file's bytes.
struct TRunImage {
  QString file;  // as given
  TImageMemory memory;
  QString sha256;
};

// Loads and checks the image file once; on failure, message is the operator's one line.
// alsoBytes, when set, sees every byte of the file as it is read.
bool LoadRunImage(const QString& file, TRunImage& image, QString& message,
                  const TFileBytes& alsoBytes = {});

class TBatchEngine : public QObject {
  Q_OBJECT

 public:
  // options: the ports, family, baud rate, images, the check after the update and --watch; with
  // --watch, the line's records (options.recordsUrl and station, as loaded by the program).
  TBatchEngine(const TBatchOptions& options, TRunImage image, QObject* parent = nullptr);
  // Stops every port and waits for it.
  ~TBatchEngine() override;
  TBatchEngine(const TBatchEngine&) = delete;
  TBatchEngine& operator=(const TBatchEngine&) = delete;

  // Adds a face; before Start. Faces are told in the order they were added.
  void Observe(TPortEvents& events);

  const TBatchOptions& Options() const { return options_; }

  void Start();
  // Stops every port. now: after its block or exchange in flight, without DownloadFinish.
  // Otherwise a port whose unit is in update mode finishes that unit first (its images,
  // DownloadFinish and the check that it comes back), and every other port stops at once. A
  // watching port stops watching. Any thread; Stop(true) after Stop(false) cuts the finishing
  // units short.
  void Stop(bool now = true);
  // A stop the operator asks for (a signal, Stop, closing the window): the first lets the units
  // in update mode finish, a later one cuts them short after their block in flight. Returns how
  // many have been asked for.
  int RequestStop();
  bool StopRequested() const { return stopRequested_; }
  // Blocks until every port's thread has ended, then finishes the run as Ended does.
  void Wait();
  bool HasEnded() const { return ended_; }

  // One update per port: each port's unit in the order of the ports; valid once ended.
  std::vector<TUnitRecord> Records() const;
  // --watch: the book of the units done so far; null otherwise.
  const TWatchLedger* Ledger() const { return ledger_.get(); }
  // --watch with a records server: "records: N waiting" while it is away; empty otherwise.
  QString RecordsStatus() const { return records_ ? records_->StatusText() : QString(); }
  // Why the records server was not reached; empty while it is.
  QString RecordsProblem() const { return records_ ? records_->Problem() : QString(); }

 signals:
  // Every port's thread has ended; one update per port has its history lines written. Emitted
  // once, on the engine's thread.
  void Ended();

 private:
  // Tells every face, in the order they were added.
  class TFanOut : public TForwardedEvents {
   public:
    std::vector<TPortEvents*> faces;

   protected:
    void Forward(TCall call) override {
      for (TPortEvents* f : faces) call(*f);
    }
  };

  void PortThreadEnded();
  void Finish();

  const TBatchOptions options_;
  const TRunImage image_;
  TFanOut events_;
  std::unique_ptr<TWatchLedger> ledger_;
  std::unique_ptr<TLineRecords> records_;
  // --watch with a records server: the fixtures' states on the line's records.
  std::unique_ptr<TFixturePublisher> publisher_;
  std::vector<std::unique_ptr<TPortRun>> runs_;
  size_t endedThreads_ = 0;
  bool started_ = false;
  bool ended_ = false;
  std::atomic<bool> stopRequested_ = false;
  std::atomic<int> stopRequests_ = 0;
};

}  // namespace velkup
