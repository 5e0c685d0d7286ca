// The device search of ZelnetLink: the candidate ports in turn (COM1 to COM4 unless told
// otherwise), one probe each, the first that answers stays open.
#include <QThread>
#include <array>

#include "Frame.h"
#include "ZelnetLink.h"

namespace velkor {

namespace {

// A port that cannot be opened costs this blocking pause.
constexpr unsigned long kFailedOpenPauseMs = 300;
// The RTS pulse of the bus reset and the validator's restart time after it.
constexpr int kRtsPulseMs = 50;
constexpr int kRestartWaitMs = 2000;
// Every probe's answer time-out, ticks of 10 ms.
constexpr int kProbeTicks = 30;
constexpr int kCandidatePorts = 4;
// The answers a probe expects are short: a Poll answer or the acknowledgement of a Reset.
constexpr size_t kProbeBufferSize = 256;

}  // namespace

QStringList ZelnetLink::SearchPorts() {
  QStringList ports;
  for (int n = 1; n <= kCandidatePorts; ++n) ports << QStringLiteral("COM%1").arg(n);
  return ports;
}

int ZelnetLink::Search(Probe probe, const QStringList& ports, const std::function<uint32_t()>& baud,
                       const std::function<void(int)>& position) {
  searching_ = true;
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{searching_};
  if (probe == Probe::BusReset) ClosePort();

  const auto stopped = [this] { return searchStop_ && searchStop_(); };
  std::array<uint8_t, kProbeBufferSize> buffer{};
  for (int n = 1; n <= ports.size() && !stopped(); ++n) {
    const QString& name = ports[n - 1];
    position(n);
    if (!SerialPort.OpenPort(name, baud())) {
      if (!SerialPort.OpenProblem().isEmpty() && host_.Note)
        host_.Note(name + QStringLiteral(": ") + SerialPort.OpenProblem());
      QThread::msleep(kFailedOpenPauseMs);
      continue;
    }
    if (probe == Probe::BusReset) {
      SerialPort.SetRts(true);
      Delay(kRtsPulseMs);
      SerialPort.SetRts(false);
      Delay(kRestartWaitMs, stopped);
      if (stopped()) {
        ClosePort();
        break;
      }
    }
    buffer.fill(0);
    const uint8_t code = probe == Probe::Reset ? kCmdReset : kCmdPoll;
    if (SendCommand(code, buffer, kProbeTicks) == txOk) return n;
    ClosePort();
  }
  return 0;
}

}  // namespace velkor
