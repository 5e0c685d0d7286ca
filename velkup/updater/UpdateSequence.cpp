/*
 * Runs one update of the validator over the driver's line. Run loads the image file and RunLoaded
 * takes an image already loaded; both reset the report through Begin and hand over to Update.
 * Update polls the device into a quiet state, sends three Download commands to enter update mode,
 * writes each checked image block by block, then sends DownloadFinish. Every run that gets past
 * Begin ends in Finish, which closes the line and completes the report. The one exchange buffer
 * carries each payload out and its answer back, and RequestStop is only seen at the Stopping
 * checks between exchanges.
 */
#include "UpdateSequence.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <algorithm>
#include <cstring>
#include <optional>

#include "Target.h"

namespace velkup {

namespace {

constexpr int kExchangePauseMs = 100;
constexpr int kConnectPauseMs = 100;
constexpr int kFailurePauseMs = 1000;
constexpr size_t kPollAnswerMax = 8;
constexpr size_t kCommandAnswerMax = 6;
// Longest time the preparation keeps polling while the validator answers Initialize or Idling;
// after it the sequence goes on to update mode.
constexpr qint64 kPrepareLimitMs = 60000;

const QString kReady = QStringLiteral("Ready");
const QString kWriteError = QStringLiteral("Error write data...");

}  // namespace

// Example for Encryption (0xB000 to 0xD000): at 0xB000 it gives 100 - 0x2000*100/0x2000 = 0, and
// at 0xC000 it gives 50. Update only calls it with a below end, so 100 is never shown. It needs
// end > first, or it divides by zero.
uint32_t BlockPercent(const TImageWindow& w, uint32_t a) {
  return 100u - (w.end - a) * 100u / (w.end - w.first);
}

// Integer division: a remainder smaller than one block is not counted.
uint32_t BlockCount(const TImageWindow& w) {
  return (w.end - w.first) / static_cast<uint32_t>(kBlockSize);
}

const char* PhaseText(TPhase phase) {
  switch (phase) {
    case TPhase::Idle:
      return "idle";
    case TPhase::Loading:
      return "loading the image";
    case TPhase::Preparing:
      return "preparing";
    case TPhase::SwitchingToUpdateMode:
      return "switching to update mode";
    case TPhase::Writing:
      return "writing";
    case TPhase::Finishing:
      return "finishing";
    case TPhase::Ended:
      return "done";
  }
  // Reached only for a value outside the listed phases.
  return "";
}

TUpdateSequence::TUpdateSequence(TCommDrv& drv, TView view) : drv_(drv), view_(std::move(view)) {}

void TUpdateSequence::SetPhase(TPhase phase) {
  // exchange stores the new phase and returns the old one, so the callback fires only on a real
  // change. RunLoaded's Begin and then Update both set Preparing, and only the first of these is
  // announced.
  if (phase_.exchange(phase) != phase && view_.PhaseChanged) view_.PhaseChanged(phase);
}

void TUpdateSequence::Pause(int ms) {
  // Blocks the running thread; window events wait for the next ProcessEvents.
  QThread::msleep(static_cast<unsigned long>(ms));
}

// RTS and DTR are dropped before Connect, and the 100 ms wait comes before the result is read.
bool EnsureLineOpen(TCommDrv& drv) {
  if (drv.Connected()) return true;
  drv.ToggleRTS(false);
  drv.ToggleDTR(false);
  drv.Connect();
  QThread::msleep(kConnectPauseMs);
  return drv.Connected();
}

bool TUpdateSequence::EnsureConnected() {
  // A network target that did not open is not tried again in this run: every frame would try
  // it, each attempt taking up to its whole bound. The reason stays in OpenProblem(). A local
  // port is tried again by every frame, as ever (an attempt costs nothing).
  if (openFailed_) return false;
  if (EnsureLineOpen(drv_)) return true;
  const std::optional<zelnet_ports::Target> target = zelnet_ports::ParseTarget(drv_.Target());
  // Set only for a target that parses as a network one. A local port that fails leaves this false,
  // and Begin clears it for each run.
  openFailed_ = target && zelnet_ports::IsNetwork(*target);
  return false;
}

void TUpdateSequence::SendFrame(const uint8_t* payload, size_t n) {
  // A payload that would not fit frame_ with five more bytes is dropped, as is every frame when
  // the line will not open. Callers still go on to read an answer.
  if (n + 5 > frame_.size() || !EnsureConnected()) return;
  // With no family selected the address stays that of the last frame sent, never a byte the
  // collector of stray answers left in the buffer.
  const int bv = view_.BVTypeIndex();
  // Family 0 gives kAddressQA and 1 gives kAddressQBQC. Any other value, such as -1, repeats
  // lastAddress_, which is 0 before the first frame.
  const uint8_t address = bv == 0 ? kAddressQA : bv == 1 ? kAddressQBQC : lastAddress_;
  lastAddress_ = address;
  const size_t total = BuildFrame(address, payload, n, frame_.data());
  // Reset comes after BuildFrame has filled frame_ and before the send, so answers to this frame
  // meet a fresh collector.
  stray_.Reset();
  drv_.SendData(frame_.data(), static_cast<uint32_t>(total));
}

size_t TUpdateSequence::ReadAnswer(uint8_t* buffer, size_t size) {
  return ReadAnswerFrame(
      [this](uint8_t* into, uint32_t count) { return drv_.ReadData(into, count); }, buffer, size);
}

void TUpdateSequence::CommDrvReceiveData(QObject*, const void* DataPtr, uint32_t DataSize) {
  // Installed as the driver's handler by Update; collects into frame_.
  stray_.Add(frame_.data(), frame_.size(), static_cast<const uint8_t*>(DataPtr), DataSize);
}

// Polls, reads up to 8 answer bytes into ex, and then acknowledges. Update takes the device state
// from ex[3].
void TUpdateSequence::PollExchange(uint8_t* ex) {
  const uint8_t poll = kCmdPoll, ack = kCmdAck;
  SendFrame(&poll, 1);
  ReadAnswer(ex, kPollAnswerMax);
  SendFrame(&ack, 1);
  Pause(kExchangePauseMs);
  view_.ProcessEvents();
}

void TUpdateSequence::CommandExchange(uint8_t* ex, const uint8_t* payload, size_t n) {
  // The payload is sent from ex, and its answer of up to 6 bytes then overwrites the same bytes.
  std::memmove(ex, payload, n);
  SendFrame(ex, n);
  ReadAnswer(ex, kCommandAnswerMax);
  Pause(kExchangePauseMs);
  view_.ProcessEvents();
}

TRunOutcome TUpdateSequence::Finish(TRunOutcome outcome, const QString& status) {
  drv_.Disconnect();
  // Milliseconds since Begin, as seconds: 12345 ms gives 12.345.
  report_.seconds = static_cast<double>(QDateTime::currentMSecsSinceEpoch() - startedMs_) / 1000;
  // Images whose turn never came in a stopped run.
  if (outcome == TRunOutcome::Stopped)
    for (TImageReport& r : report_.images)
      if (r.blocksWritten < r.blocks && r.failure == TImageFailure::None &&
          (r.chosen || view_.ImageChecked(r.image))) {
        r.chosen = true;
        r.failure = TImageFailure::Stopped;
        // The first block not written. For example, with 3 blocks written it is the image's first
        // address plus three block sizes.
        r.failedBlockAddress = kImages[static_cast<size_t>(r.image)].first +
                               r.blocksWritten * static_cast<uint32_t>(kBlockSize);
      }
  view_.SetStartEnabled(true);
  view_.SetStatus(status);
  // running_ is already false when Ended is announced, so a PhaseChanged observer sees the run as
  // over.
  running_ = false;
  SetPhase(TPhase::Ended);
  return outcome;
}

TLoadResult LoadUpdateImage(const QString& fileName, TImageMemory& memory, QString& sha256,
                            const TFileBytes& alsoBytes) {
  QCryptographicHash hash(QCryptographicHash::Sha256);
  const TLoadResult load = LoadImageFile(QFile::encodeName(fileName).toStdString(), memory,
                                         [&](const char* data, size_t n) {
                                           hash.addData(QByteArrayView(data, n));
                                           if (alsoBytes) alsoBytes(data, n);
                                         });
  // Set even when the load fails, from whatever bytes were read.
  sha256 = QString::fromLatin1(hash.result().toHex());
  return load;
}

TRunOutcome TUpdateSequence::Begin(const TUpdateOptions& options, TPhase phase) {
  running_ = true;
  stopRequested_ = false;
  openFailed_ = false;
  startedMs_ = QDateTime::currentMSecsSinceEpoch();
  // Drops the previous run's report; each image then gets its block count.
  report_ = TRunReport{};
  for (size_t i = 0; i < kImages.size(); ++i) {
    report_.images[i].image = kImages[i].image;
    report_.images[i].blocks = BlockCount(kImages[i]);
  }
  // Index 0 gives 9600; any other index gives 19200.
  report_.baud = options.baudRateIndex == 0 ? 9600 : 19200;
  report_.bvTypeIndex = view_.BVTypeIndex();
  view_.SetStartEnabled(false);
  view_.SetStatus(QStringLiteral("Wait... Reseting Device"));
  SetPhase(phase);
  return TRunOutcome::Ready;
}

TRunOutcome TUpdateSequence::Run(const TUpdateOptions& options) {
  // A second start is refused with no change to the report or state.
  if (running_) return TRunOutcome::Stopped;
  Begin(options, TPhase::Loading);
  // The image file is read afresh at every Start. A file that cannot be read whole is not
  // written into the validator in part: nothing is sent.
  const TLoadResult load = LoadUpdateImage(options.fileName, memory_, report_.sha256);
  if (!load.Ok()) {
    const std::string fileName = QFile::encodeName(options.fileName).toStdString();
    view_.ShowError(QString::fromStdString(DescribeLoadFailure(fileName, load)));
    // sentAnything stays false, and the report keeps the hash of what was read.
    return Finish(TRunOutcome::FileError, kReady);
  }
  return Update(options, memory_.data());
}

TRunOutcome TUpdateSequence::RunLoaded(const TUpdateOptions& options, const TImageMemory& image,
                                       const QString& sha256) {
  if (running_) return TRunOutcome::Stopped;
  Begin(options, TPhase::Preparing);
  report_.sha256 = sha256;
  // Checked after Begin, so the size failure still passes through Finish.
  if (image.size() != kImageMemorySize) return Finish(TRunOutcome::FileError, kReady);
  return Update(options, image.data());
}

TRunOutcome TUpdateSequence::Update(const TUpdateOptions& options, const uint8_t* image) {
  // Set before the first frame, whether or not the line opens.
  report_.sentAnything = true;
  drv_.OnReceiveData = [this](QObject* s, const void* p, uint32_t n) {
    CommDrvReceiveData(s, p, n);
  };
  if (!options.portName.isEmpty()) {
    drv_.SetPortName(options.portName);
  } else {
    const int port = options.comPortIndex;
    // Indices 0 to 7 become port numbers 1 to 8; anything else selects pnCustom.
    drv_.SetPortB(port >= 0 && port < 8 ? static_cast<TPortNumber>(port + 1) : pnCustom);
  }
  drv_.SetBaudRateValue(report_.baud);
  report_.portName = drv_.PortName();

  std::array<uint8_t, kExchangeBufferSize> exchange{};
  uint8_t* ex = exchange.data();

  // Preparation, by the state of the first Poll answer.
  SetPhase(TPhase::Preparing);
  PollExchange(ex);
  if (!drv_.Target().isEmpty()) report_.target = drv_.Target();  // the first exchange opened it
  // The state byte of the Poll answer. PowerUp gets Reset and is polled while it answers
  // Initialize. Idling gets EnableBillTypes with six zero bytes and is polled while it stays
  // Idling. Any other state skips the wait.
  const uint8_t first = ex[3];
  if (first == kStatePowerUp || first == kStateIdling) {
    if (first == kStatePowerUp) {
      const uint8_t reset = kCmdReset;
      CommandExchange(ex, &reset, 1);
    } else {
      const uint8_t disable[7] = {kCmdEnableBillTypes, 0, 0, 0, 0, 0, 0};
      CommandExchange(ex, disable, sizeof disable);
    }
    const uint8_t waitWhile = first == kStatePowerUp ? kStateInitialize : kStateIdling;
    QElapsedTimer since;
    since.start();
    do {
      if (Stopping()) return Finish(TRunOutcome::Stopped, kReady);
      PollExchange(ex);
    } while (ex[3] == waitWhile && since.elapsed() < kPrepareLimitMs);
  }
  if (Stopping()) return Finish(TRunOutcome::Stopped, kReady);

  view_.SetStatus(QStringLiteral("Wait... Switching To Update Mode"));
  SetPhase(TPhase::SwitchingToUpdateMode);
  const uint8_t modeSwitch[3][2] = {
      {kCmdDownload, 0}, {kCmdDownload, kDownloadStart}, {kCmdDownload, kDownloadQueryBlockSize}};
  for (size_t i = 0; i < 3; ++i) {
    // The bare Download goes out as one byte; Start and QueryBlockSize go as two.
    CommandExchange(ex, modeSwitch[i], i == 0 ? 1 : 2);
    if (Stopping()) return Finish(TRunOutcome::Stopped, kReady);
  }

  bool anyFailed = false;
  SetPhase(TPhase::Writing);
  for (size_t i = 0; i < kImages.size(); ++i) {
    const TImageWindow& w = kImages[i];
    TImageReport& r = report_.images[i];
    // Unchecked images keep chosen false and are never reported as failed.
    if (!view_.ImageChecked(w.image)) continue;
    r.chosen = true;
    if (view_.ImageProgress) view_.ImageProgress(r);
    for (uint32_t a = w.first; a < w.end; a += kBlockSize) {
      view_.SetStatus(QString::fromLatin1(w.text) + QString::number(BlockPercent(w, a)) + "%");
      BuildWriteBlockPayload(a, image, ex);
      SendFrame(ex, kWriteBlockPayloadSize);
      // Read right after the send, so a port that would not open is told apart from a lost line or
      // a silent device.
      const bool open = drv_.Connected();
      if (!drv_.Target().isEmpty()) report_.target = drv_.Target();
      const size_t got = ReadAnswer(ex, kCommandAnswerMax);
      // Causes are tested in order: not open, then lost line, then fewer than 4 bytes, then a
      // refusal.
      if (ex[3] != kDownloadAccepted) {
        r.failedBlockAddress = a;
        if (!open) {
          r.failure = TImageFailure::PortNotOpen;
          r.problem = drv_.OpenProblem();
        } else if (drv_.LineLost())
          r.failure = TImageFailure::PortLost;
        else if (got < 4)
          r.failure = TImageFailure::NoAnswer;
        else
          r.failure = TImageFailure::Refused;
        // Recorded for every kind of failure, not only Refused.
        r.refusedCode = ex[3];
        if (view_.ImageProgress) view_.ImageProgress(r);
        // This image is abandoned; the run goes on with the next one. Start stays disabled
        // until the run ends.
        drv_.Disconnect();
        view_.SetStatus(kWriteError);
        view_.ProcessEvents();
        // The next image's first frame reopens the line through EnsureConnected.
        Pause(kFailurePauseMs);
        anyFailed = true;
        break;
      }
      ++r.blocksWritten;
      if (view_.ImageProgress) view_.ImageProgress(r);
      view_.ProcessEvents();
      if (Stopping()) return Finish(TRunOutcome::Stopped, kReady);
    }
    // Also catches a stop that comes after a failed image.
    if (Stopping()) return Finish(TRunOutcome::Stopped, kReady);
  }

  SetPhase(TPhase::Finishing);
  const uint8_t finish[2] = {kCmdDownload, kDownloadFinish};
  std::memmove(ex, finish, 2);
  SendFrame(ex, 2);
  // Judged after the send: a dropped frame or a lost line leaves it false.
  report_.finishSent = drv_.Connected() && !drv_.LineLost();
  // The answer may fill the whole buffer and is not checked.
  ReadAnswer(ex, exchange.size());
  Pause(kExchangePauseMs);
  view_.ProcessEvents();
  // A run in which an image failed does not end looking like a success.
  return anyFailed ? Finish(TRunOutcome::ImageFailed, kWriteError)
                   : Finish(TRunOutcome::Ready, kReady);
}

}  // namespace velkup
