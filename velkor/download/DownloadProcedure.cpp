/*
 * Drives the Download button's sequence over the link and the host window: the Download command, a
 * first DownloadStart through TFirmwareDownload, the file choice, read and checks, and then
 * LoadAndProgram. Each stage that fails returns the DownloadOutcome as filled so far, so its
 * fields show how far the run got. ReadFirmwareFile caps its read so that the HEX check can refuse
 * an oversized file.
 */
#include "DownloadProcedure.h"

#include <QDir>
#include <QFile>
#include <array>

namespace velkor {

bool ReadFirmwareFile(const QString& path, std::string& contents) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  constexpr qint64 kChunk = 64 * 1024;
  // One byte beyond the limit is read so that an oversized file leaves contents longer than
  // kMaxHexFileSize, which the check refuses; a file of exactly the limit ends with a zero read.
  const qint64 limit = static_cast<qint64>(kMaxHexFileSize) + 1;
  contents.clear();
  while (static_cast<qint64>(contents.size()) < limit) {
    const qint64 want = std::min(kChunk, limit - static_cast<qint64>(contents.size()));
    const size_t at = contents.size();
    // The string is grown before reading into its storage, then trimmed back to the bytes actually
    // read.
    contents.resize(at + static_cast<size_t>(want));
    const qint64 got = file.read(contents.data() + at, want);
    if (got < 0) return false;
    contents.resize(at + static_cast<size_t>(got));
    if (got == 0) break;
  }
  return true;
}

void TDownloadProcedure::Log(std::string_view line) {
  host_.AddMessage(QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())));
}

DownloadOutcome TDownloadProcedure::Run(FirmwareImageBytes& image, HexLoadState& state,
                                        std::optional<std::string_view> contents) {
  DownloadOutcome outcome;
  std::array<uint8_t, kDownloadRequestBufferSize> buffer{};
  outcome.command = link_.SendCommand(kCmdDownload, buffer, kDownloadCommandTicks);
  // When the Download command is not answered, nothing is logged and only outcome.command tells
  // the window why.
  if (outcome.command != txOk) return outcome;
  host_.AddMessage(kSeparator);
  Log(kTextDownloadExecuted);
  link_.Delay(kDownloadModeDelayMs);

  TFirmwareDownload download(link_, progress_, [this](std::string_view line) { Log(line); });
  download.OnBlock = [this](std::uint32_t done, std::uint32_t blocks) {
    host_.BlockWritten(done, blocks);
  };
  download.StopRequested = [this] { return host_.StopRequested(); };
  // This Start only confirms download mode before the file dialog opens; LoadAndProgram sends
  // DownloadStart again itself.
  if (!download.Start()) {
    outcome.failure = download.LastFailure();
    Log(kTextDownloadModeError);
    return outcome;
  }
  outcome.downloadMode = true;
  Log(kTextDownloadMode);

  // A cancelled dialog sends nothing more.
  const std::optional<QString> path = host_.ChooseFile();
  if (!path) return outcome;
  std::string read;
  // Contents handed in are used as they are. Otherwise the file is read here, and `read` must
  // outlive `contents`, which views it.
  if (!contents) {
    if (!ReadFirmwareFile(*path, read)) {
      host_.ErrorBox(QStringLiteral("Cannot open file %1").arg(QDir::toNativeSeparators(*path)));
      return outcome;
    }
    contents = read;
  }
  // The name test comes after the read, so an unreadable file reports the open error even when its
  // name is wrong.
  if (!IsHexFileName(path->toStdString())) {
    host_.Message(QString::fromUtf8(kTextNotHexFile.data(), kTextNotHexFile.size()));
    return outcome;
  }
  std::string detail;
  if (!CheckHexFile(*contents, progress_, &detail)) {
    Log(DownloadResultLine(dlHexError));
    if (!detail.empty()) Log(detail);
    return outcome;
  }
  outcome.fileTaken = true;
  Log(kTextHexFileOk);

  // outcome.result stays dlExchangeError on every earlier return; from here on it holds
  // LoadAndProgram's result.
  outcome.result = download.LoadAndProgram(*contents, image, state);
  outcome.failure = download.LastFailure();
  outcome.blockSize = download.BlockSize();
  outcome.blocks = download.BlockCount();
  // The progress bar is reset whatever the result.
  progress_.SetPosition(0);
  Log(DownloadResultLine(outcome.result));
  if (outcome.result == dlHexError && !download.HexErrorDetail().empty())
    Log(download.HexErrorDetail());
  return outcome;
}

}  // namespace velkor
