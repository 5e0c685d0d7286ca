/*
 * Runs the download-mode exchanges over one request buffer that every answer overwrites. Each
 * request is rebuilt in buffer_ before it goes out, and the failure record and the block-size
 * query read the answer left there. LoadAndProgram resets the per-run results, restarts download
 * mode, queries the block size, loads the image, writes the blocks through WriteBlock and sends
 * DownloadFinish. Start, WriteBlock and the finish share NoteFailure, so LastFailure describes the
 * last exchange that was not taken.
 */
#include "FirmwareDownload.h"

#include <chrono>
#include <thread>

namespace velkor {

TFirmwareDownload::TFirmwareDownload(ZelnetLink& link, TProgressSteps& progress, LogFn log)
    : link_(link), progress_(progress), log_(std::move(log)) {}

void TFirmwareDownload::Pause() {
  // These pauses block the window's thread on purpose: the validator needs the quiet line.
  std::this_thread::sleep_for(std::chrono::milliseconds(kDownloadPauseMs));
}

int TFirmwareDownload::Exchange(int ticks) {
  // The answer overwrites the request: every attempt builds its frame anew.
  return link_.Exchange(buffer_, ticks, kCmdDownload);
}

void TFirmwareDownload::NoteFailure(int length, std::int64_t address, int attempt) {
  // Byte 3 is read only when a whole answer arrived; a time-out or error length of 0 or below
  // records code 0.
  failure_ = {length, length > 0 ? buffer_[3] : std::uint8_t{0}, address, attempt};
}

bool TFirmwareDownload::SendRequest(std::uint8_t subCode, int ticks) {
  BuildDownloadRequest(subCode, buffer_);
  const int length = Exchange(ticks);
  if (IsDownloadAnswer(length, buffer_)) return true;
  NoteFailure(length);
  return false;
}

bool TFirmwareDownload::Start() {
  return SendRequest(DownloadStart, kDownloadStartTicks);
}

bool TFirmwareDownload::WriteBlock(const FirmwareImageBytes& image, std::uint32_t address) {
  for (int attempt = 1;; ++attempt) {
    // The frame is rebuilt on every attempt because the previous answer overwrote buffer_.
    if (BuildBlockFrame(buffer_, image, address, blockSize_) == 0) return false;
    Pause();
    const int length = Exchange(kDownloadBlockTicks);
    if (IsDownloadAccepted(length, buffer_)) return true;
    NoteFailure(length, address, attempt);
    // No valid answer at all (time-out, check code, invalid command): no further attempt.
    if (length <= 0 || attempt == kDownloadBlockAttempts) return false;
    Pause();
  }
}

DownloadResult TFirmwareDownload::LoadAndProgram(std::string_view contents,
                                                 FirmwareImageBytes& image, HexLoadState& state) {
  // The previous run's results are cleared so the getters show no stale values after an early
  // return.
  blockSize_ = 0;
  blockCount_ = 0;
  hexError_.clear();
  failure_ = {};

  if (!Start()) return dlExchangeError;
  Pause();
  if (!SendRequest(DownloadQueryBlockSize, kDownloadQueryTicks)) return dlExchangeError;
  // buffer_ still holds the query's answer, whose byte 3 gives the block size.
  const std::uint32_t blockSize = BlockSizeFromAnswer(buffer_[3]);
  // A block frame must fit the request buffer; a larger block size ends the download here.
  if (blockSize > kMaxDownloadBlockSize) {
    // This is recorded as a failure of the query: the answer's length, its byte 3, no block
    // address, and one attempt.
    failure_ = {static_cast<int>(AnswerFrameLength(buffer_)), buffer_[3], -1, 1};
    return dlExchangeError;
  }
  blockSize_ = blockSize;

  log_(kTextPreparation);
  if (LoadHexImage(contents, image, state, progress_, &hexError_) != HexLoadResult::Ok) {
    return dlHexError;
  }
  log_(kTextPreparationOk);
  log_(kTextProgramming);

  blockCount_ = DownloadBlockCount(ImagePageCount(state), blockSize_);
  progress_.SetMax(static_cast<int>(blockCount_));
  progress_.SetPosition(0);
  for (std::uint32_t i = 0; i < blockCount_; ++i) {
    // The stop check runs between blocks, so a stop never leaves a block half sent.
    if (StopRequested && StopRequested()) return dlStopped;
    // For example, with a block size of 256, block 3 starts at image offset 768.
    const std::uint32_t address = i * blockSize_;
    // Blank blocks skip WriteBlock but still step the progress bar and OnBlock.
    if (!IsBlankBlock(image, address, blockSize_) && !WriteBlock(image, address)) {
      return dlExchangeError;
    }
    progress_.Step();
    if (OnBlock) OnBlock(i + 1, blockCount_);
  }

  // DownloadFinish is built here rather than through SendRequest because its answer is checked
  // with IsDownloadAccepted.
  BuildDownloadRequest(DownloadFinish, buffer_);
  Pause();
  const int length = Exchange(kDownloadFinishTicks);
  if (IsDownloadAccepted(length, buffer_)) return dlOk;
  NoteFailure(length);
  return dlExchangeError;
}

}  // namespace velkor
