/*
 * Drives one open line, a local serial port or a network port, through a TCommTransport, and keeps
 * the line settings that are reapplied to it. Connect resolves the port name to a target, opens
 * the transport, applies the settings and starts the polling timer. Disconnect stops the timer,
 * records whether the line was lost, and drops the transport. Sends and reads go straight to the
 * transport with their own deadlines. Between reads, the polling timer hands bytes that arrived
 * unasked to OnReceiveData. ReadData brackets its wait with PausePolling and ContinuePolling, and
 * the timer acts only while IsPolling holds.
 */
#include "Commdrv.h"

#include "PortMap.h"

#include <QElapsedTimer>
#include <algorithm>
#include <cstring>

namespace velkup {

namespace {

// Bounds for both buffer sizes; SetInBufSize and SetOutBufSize clamp into this range.
constexpr uint32_t kMinBufSize = 128;
constexpr uint32_t kMaxBufSize = 8192;
// Floor for the polling interval in milliseconds; a smaller request is raised to it.
constexpr uint16_t kMinPollingDelay = 5;

// For example, 100 becomes 128, 10000 becomes 8192, and 2048 stays as it is.
uint32_t ClampBufSize(uint32_t n) {
  return std::clamp(n, kMinBufSize, kMaxBufSize);
}

}  // namespace

// Gives the bits per second of a named rate; brCustom, or any value not listed, gives 0.
// SetBaudRate never stores that 0, because for brCustom it keeps the current baud_.
uint32_t BaudRateOf(TBaudRate rate) {
  switch (rate) {
    case br9600:
      return 9600;
    case br14400:
      return 14400;
    case br19200:
      return 19200;
    case br28800:
      return 28800;
    case br38400:
      return 38400;
    case br57600:
      return 57600;
    case br115200:
      return 115200;
    case brCustom:
      break;
  }
  return 0;
}

// The port map's target for a name is the string that OpenTransport is given; Connect keeps it in
// target_.
QString ResolvePortName(const QString& name) {
  return zelnet_ports::Resolve(name).target;
}

TCommDrv::TCommDrv(QObject* AOwner) : QObject(AOwner), timer_(new QTimer(this)) {
  receiveBuffer_.assign(inBufSize_, 0);  // after the members' own initial values
  // The timer is only created here; Connect starts it and Disconnect stops it.
  connect(timer_, &QTimer::timeout, this, &TCommDrv::TimerWndProc);
}

TCommDrv::~TCommDrv() {
  Disconnect();
}

// ---- Connection -------------------------------------------------------------------------

bool TCommDrv::Connect() {
  // Connecting twice is harmless: an open line is reported as success without being reopened.
  if (Connected()) return true;
  // lineLost_ is cleared so that it only speaks of this connection; NoteLost sets it again later.
  lineLost_ = false;
  target_ = ResolvePortName(portName_);
  openProblem_.clear();
  line_ = OpenTransport(target_, baud_, openProblem_);
  if (!line_) return false;
  // A reason from the transport is kept. Only when there is none is one made from the target and
  // baud, for example "COM3: refuses 250000 baud".
  if (!ApplyCOMSettings()) {
    if (openProblem_.isEmpty())
      openProblem_ = QStringLiteral("%1: refuses %2 baud").arg(target_).arg(baud_);
    // Drops the half-open line so that Connected() is false again after a refused setting.
    Disconnect();
    return false;
  }
  // The port's own read and write time-outs have no counterpart here: every wait below carries
  // its own deadline.
  timer_->start(pollingDelay_);
  return true;
}

void TCommDrv::Disconnect() {
  if (!Connected()) return;
  // The timer is stopped before the transport is released, so no tick reaches a line that is
  // going. NoteLost must run while line_ still exists to ask.
  timer_->stop();
  NoteLost();
  line_.reset();
}

bool TCommDrv::Connected() const {
  return line_ != nullptr;
}

qintptr TCommDrv::Handle() const {
  return Connected() ? line_->Handle() : -1;
}

// The same handle returns true with nothing done. -2 closes the line and returns false. Any other
// value closes the line and returns true only for -1. For example, on an open line SetHandle(-1)
// disconnects and returns true.
bool TCommDrv::SetHandle(qintptr handle) {
  if (handle == Handle()) return true;
  if (handle == -2) {
    if (Connected()) timer_->stop();
    Disconnect();
    return false;
  }
  Disconnect();
  return handle == -1;
}

bool TCommDrv::ApplyCOMSettings() {
  if (!Connected()) return false;
  // Adds 5 to the stored data-bits value to give TLineSettings its count of data bits (5..8).
  const bool ok = line_->Apply(TLineSettings{baud_, dataBits_ + 5, parity_, stopBits_, inBufSize_});
  // RTS and DTR follow the flags, after the baud rate: a network line's next control request
  // waits for the acknowledgement of the one before, which a server may never send for RTS.
  SetLine(true, rts_);
  SetLine(false, dtr_);
  // Only the settings' result counts; switching RTS or DTR does not affect the return value.
  return ok;
}

void TCommDrv::SetLine(bool rts, bool on) {
  if (Connected()) line_->SetLine(rts, on);
}

void TCommDrv::NoteLost() {
  // The flag is sticky: once set, it stays set until the next Connect clears it.
  if (line_ && line_->Lost()) lineLost_ = true;
}

// Called by every line setter, so a change takes effect at once on an open line and is otherwise
// kept for the next Connect.
void TCommDrv::ReapplyIfConnected() {
  if (Connected()) ApplyCOMSettings();
}

// ---- Settings ---------------------------------------------------------------------------

void TCommDrv::SetPortB(TPortNumber port) {
  // Ignored while connected: the port can only be changed on a closed line. Any value other than
  // pnCustom names the port "COM" plus the enumerator's integer value.
  if (Connected()) return;
  port_ = port;
  if (port != pnCustom) portName_ = QStringLiteral("COM%1").arg(static_cast<int>(port));
}

void TCommDrv::SetPortName(const QString& name) {
  if (Connected()) return;
  port_ = pnCustom;
  portName_ = name;
}

void TCommDrv::SetBaudRate(TBaudRate rate) {
  baudRate_ = rate;
  // brCustom keeps the numeric rate set earlier by SetBaudRateValue.
  if (rate != brCustom) baud_ = BaudRateOf(rate);
  ReapplyIfConnected();
}

void TCommDrv::SetBaudRateValue(uint32_t bps) {
  baudRate_ = brCustom;
  baud_ = bps;
  ReapplyIfConnected();
}

void TCommDrv::SetDataBits(TDataBits bits) {
  // An out-of-range value is ignored and the current setting stays.
  if (bits < db5BITS || bits > db8BITS) return;
  dataBits_ = bits;
  ReapplyIfConnected();
}

void TCommDrv::SetStopBits(TStopBits bits) {
  if (bits < sb1BITS || bits > sb2BITS) return;
  stopBits_ = bits;
  ReapplyIfConnected();
}

void TCommDrv::SetParity(TParity parity) {
  if (parity < ptNONE || parity > ptSPACE) return;
  parity_ = parity;
  ReapplyIfConnected();
}

void TCommDrv::SetInBufSize(uint32_t n) {
  // Only while closed, because the receive buffer is reallocated here. It is kept at inBufSize_
  // bytes, the most TimerWndProc asks for.
  if (Connected()) return;
  inBufSize_ = ClampBufSize(n);
  receiveBuffer_.assign(inBufSize_, 0);
}

void TCommDrv::SetOutBufSize(uint32_t n) {
  if (Connected()) return;
  outBufSize_ = ClampBufSize(n);
}

void TCommDrv::SetPollingDelay(uint16_t ms) {
  // For example, 0 becomes 5. An unchanged value does not restart the timer.
  ms = std::max(ms, kMinPollingDelay);
  if (ms == pollingDelay_) return;
  pollingDelay_ = ms;
  if (Connected()) timer_->start(pollingDelay_);  // start() stops and restarts
}

void TCommDrv::ToggleRTS(bool on) {
  // The flag is kept even while closed, so ApplyCOMSettings raises or lowers the line on the next
  // Connect.
  rts_ = on;
  SetLine(true, on);
}

void TCommDrv::ToggleDTR(bool on) {
  dtr_ = on;
  SetLine(false, on);
}

// ---- Queues and lines -------------------------------------------------------------------

uint32_t TCommDrv::CountRX() {
  // A closed line reports 0xFFFF instead of a count.
  if (!Connected()) return 0xFFFF;
  return line_->InQueue();
}

uint16_t TCommDrv::OutFreeSpace() {
  if (!Connected()) return 0xFFFF;
  // For example, with outBufSize_ 1024 and 300 bytes queued the result is 724, and with 2000
  // queued it is 0. outBufSize_ is at most 8192, so the result fits 16 bits.
  const uint64_t queued = line_->OutQueue();
  // A queue holding more than OutBufSize (the driver's own buffer is larger) has no room left.
  return static_cast<uint16_t>(queued >= outBufSize_ ? 0 : outBufSize_ - queued);
}

bool TCommDrv::FlushBuffers(bool input, bool output) {
  if (!Connected()) return false;
  return line_->Flush(input, output);
}

TLineStatusSet TCommDrv::GetLineStatus() {
  if (!Connected()) return {};
  return line_->LineStatus();
}

// ---- Transfer ---------------------------------------------------------------------------

uint32_t TCommDrv::SendDataEx(const void* data, uint32_t count, uint32_t timeout) {
  if (!Connected()) return 0;
  // The result can be smaller than count: the transport drops what it could not hand on within the
  // timeout.
  const uint32_t total = line_->Send(static_cast<const char*>(data), count, timeout, outBufSize_);
  NoteLost();
  return total;
}

uint32_t TCommDrv::SendData(const void* data, uint32_t count) {
  // Uses the component's OutputTimeout as the deadline for each send.
  return SendDataEx(data, count, OutputTimeout);
}

bool TCommDrv::SendByte(uint8_t value) {
  return SendData(&value, 1) == 1;
}

bool TCommDrv::SendChar(char value) {
  return SendData(&value, 1) == 1;
}

bool TCommDrv::SendString(const std::string& text) {
  const auto n = static_cast<uint32_t>(text.size());
  // True only when every byte of the string was taken.
  return SendData(text.data(), n) == n;
}

bool TCommDrv::SendZString(const char* text) {
  const auto n = static_cast<uint32_t>(std::strlen(text));
  // text must be zero-terminated; the terminator itself is not sent.
  return SendData(text, n) == n;
}

uint32_t TCommDrv::ReadData(void* buffer, uint32_t count) {
  // A zero count returns at once, without pausing the polling timer.
  if (!Connected() || count == 0) return 0;
  char* into = static_cast<char*>(buffer);
  // Pausing keeps TimerWndProc from handing the bytes this read waits for to OnReceiveData.
  PausePolling();
  // What has already arrived counts: a complete answer ends the read at once.
  uint32_t total = line_->TakeAvailable(into, count);
  // For example, with count 10 and 4 bytes already there, Receive is asked for the remaining 6,
  // written after the first 4.
  if (total < count) total += line_->Receive(into + total, count - total, InputTimeout);
  NoteLost();
  ContinuePolling();
  return total;
}

bool TCommDrv::ReadByte(uint8_t& value) {
  return ReadData(&value, 1) == 1;
}

bool TCommDrv::ReadChar(char& value) {
  return ReadData(&value, 1) == 1;
}

// The polling timer: bytes that arrive while no read waits go to OnReceiveData.
void TCommDrv::TimerWndProc() {
  if (!Connected() || !IsPolling()) return;
  // Capped at inBufSize_, the size of receiveBuffer_, so TakeAvailable cannot write past it.
  const uint32_t waiting = std::min(CountRX(), inBufSize_);
  if (waiting == 0) return;
  const uint32_t got =
      line_->TakeAvailable(reinterpret_cast<char*>(receiveBuffer_.data()), waiting);
  // The handler sees receiveBuffer_ itself, which the next tick overwrites. A handler must copy
  // anything it wants to keep.
  if (got >= 1 && OnReceiveData) OnReceiveData(this, receiveBuffer_.data(), got);
}

}  // namespace velkup
