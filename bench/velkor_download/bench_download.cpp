// A 32 KB firmware download (128 blocks of 256 bytes) against bvsim paced at 19200 baud, first
// through LoadAndProgram alone, then through the main window's Download button (the Download
// command, the 400 ms pause, DownloadStart, the file and LoadAndProgram).
//
// The floor is the line time of every byte exchanged (taken from the frames the simulator
// recorded: it writes each answer so that it is complete at first request byte + (n + m) x 10 /
// baud) plus the waits the download makes on purpose (100 ms before the block-size query, every
// block and the finish; 400 ms after the Download command). Goal: wall time <= 1.03 x floor.
#include <time.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ConsoleDialogs.h"
#include "DownloadBench.h"
#include "FirmwareDownload.h"
#include "HexWriter.h"
#include "Mainunit.h"
#include "bvsim.h"
#include "ui_Mainunit.h"

namespace {

constexpr unsigned kBaud = 19200;
constexpr std::size_t kImageBytes = 32 * 1024;

double ThreadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Answers the file dialog with one path and every box at once.
class BenchDialogs final : public velkor::ConsoleDialogs {
 public:
  explicit BenchDialogs(QString file) : file_(std::move(file)) {}
  void ErrorBox(QWidget*, const QString& text) override {
    std::printf("  (box: %s)\n", qPrintable(text));
  }
  void Message(QWidget*, const QString& text) override {
    std::printf("  (message: %s)\n", qPrintable(text));
  }
  bool ConfirmClose(QWidget*, const QString&) override { return true; }
  void ShowModal(QDialog&) override {}
  void ShowWindow(QWidget&) override {}
  QString OpenFile(QWidget*, const QString&) override { return file_; }

 private:
  QString file_;
};

bvsim::Config Paced(unsigned baud) {
  bvsim::Config config;
  config.baud = baud;
  return config;
}

bool RunLoadAndProgram(const std::string& hex, unsigned baud) {
  bvsim::Simulator sim(Paced(baud));
  if (!sim.Start()) {
    std::fprintf(stderr, "bvsim: %s\n", sim.LastError().c_str());
    return false;
  }
  qputenv("ZELNET_COM1", QByteArray::fromStdString(sim.SlavePath()));
  velkor::ZelnetLink link{velkor::LinkHost{}};
  if (!link.OpenPort('1', kBaud)) {
    std::fprintf(stderr, "cannot open %s\n", sim.SlavePath().c_str());
    return false;
  }
  velkor::TNoProgress progress;
  velkor::TFirmwareDownload download(link, progress, [](std::string_view) {});
  auto image = std::make_unique<velkor::FirmwareImageBytes>();
  velkor::HexLoadState state;

  QElapsedTimer clock;
  const double cpu0 = ThreadCpuMs();
  clock.start();
  const velkor::DownloadResult result = download.LoadAndProgram(hex, *image, state);
  const double wall = static_cast<double>(clock.nsecsElapsed()) / 1e6;
  const double cpu = ThreadCpuMs() - cpu0;
  link.ClosePort();
  const bool stored =
      std::equal(image->begin(), image->begin() + kImageBytes, sim.Firmware().begin());
  return ReportDownload(
      baud ? "LoadAndProgram alone (DownloadStart, block size, 128 blocks, finish)"
           : "LoadAndProgram alone, simulator not paced (software overhead)",
      wall, cpu, "window thread CPU", CountTraffic(sim), result == velkor::dlOk && stored, baud);
}

bool RunWindow(const QString& file) {
  bvsim::Simulator sim(Paced(kBaud));
  if (!sim.Start()) {
    std::fprintf(stderr, "bvsim: %s\n", sim.LastError().c_str());
    return false;
  }
  qputenv("ZELNET_COM1", QByteArray::fromStdString(sim.SlavePath()));
  for (int n = 2; n <= 4; ++n)
    qputenv(("ZELNET_COM" + std::to_string(n)).c_str(), "/nonexistent/zelnet-com");
  BenchDialogs dialogs(file);
  velkor::TMainForm form(velkor::TMainForm::Setup{&dialogs, {}});
  form.show();
  auto* log = form.findChild<QPlainTextEdit*>(QStringLiteral("MemoMessage"));
  if (!log || !log->toPlainText().contains(QStringLiteral("Device has found on COM1!"))) {
    std::fprintf(stderr, "the window did not find the simulator\n");
    return false;
  }
  sim.ClearReceived();
  sim.ClearSent();
  QElapsedTimer clock;
  const double cpu0 = ThreadCpuMs();
  clock.start();
  form.BtnDownloadClick();
  const double wall = static_cast<double>(clock.nsecsElapsed()) / 1e6;
  const double cpu = ThreadCpuMs() - cpu0;
  const bool ok = log->toPlainText().endsWith(QStringLiteral("\nProramming - OK!"));
  return ReportDownload(
      "Download button (command, 400 ms pause, DownloadStart, file, LoadAndProgram)", wall, cpu,
      "window thread CPU", CountTraffic(sim), ok, kBaud);
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const std::string hex = HexOfRandomImage(kImageBytes);
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("firmware.hex"));
  QFile out(file);
  if (!dir.isValid() || !out.open(QIODevice::WriteOnly)) return 1;
  out.write(hex.data(), static_cast<qint64>(hex.size()));
  out.close();

  std::printf("32 KB download (%zu-byte HEX file), bvsim paced at %u baud\n\n", hex.size(), kBaud);
  const bool plain = RunLoadAndProgram(hex, kBaud);
  std::printf("\n");
  const bool window = RunWindow(file);
  std::printf("\n");
  const bool unpaced = RunLoadAndProgram(hex, 0);
  return plain && window && unpaced ? 0 : 1;
}
