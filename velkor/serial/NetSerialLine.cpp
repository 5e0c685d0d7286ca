/*
 * Adapts the port library's network line to SerialLine and opens either kind of line for a target.
 * Settings are kept in dcb_, and only the baud rate and RTS reach the remote port, while bytes
 * pass straight through to line_.
 */
#include "NetSerialLine.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include "OpenTarget.h"
#include "QtSerialLine.h"

namespace velkor {

bool NetSerialLine::GetState(TDcb& dcb) {
  if (line_->Lost()) return false;
  dcb = dcb_;
  // A baud rate of zero from the line leaves the one last set in dcb_.
  if (const uint32_t baud = line_->Baud()) dcb.BaudRate = baud;
  return true;
}

bool NetSerialLine::SetState(const TDcb& dcb) {
  if (!line_->SetBaud(dcb.BaudRate)) return false;
  // Stored only after the remote port took the rate, so GetState never reports a refused one.
  dcb_ = dcb;
  SetRts(dcb.RtsControl != 0);
  return true;
}

bool NetSerialLine::SetRts(bool high) {
  return line_->SetRts(high);
}

size_t NetSerialLine::Write(const uint8_t* data, size_t size, int timeoutMs) {
  return line_->Write(data, size, timeoutMs);
}

int NetSerialLine::ReadByte(uint8_t& byte, int waitMs) {
  QElapsedTimer waited;
  waited.start();
  if (line_->Read(&byte, 1, waitMs) == 1) return 1;
  // A lost line answers at once; keep the promised pace so callers never spin.
  const qint64 rest = waitMs - waited.elapsed();
  // For example, a wait of 10 ms whose read fails after 2 ms sleeps the other 8 ms.
  if (rest > 0) QThread::msleep(static_cast<unsigned long>(rest));
  return 0;
}

std::unique_ptr<SerialLine> OpenLine(const QString& target, uint32_t baud, QString& problem) {
  zelnet_ports::NetOpenOptions options;
  options.baud = baud;
  options.idle = [] { QCoreApplication::processEvents(); };
  return zelnet_ports::OpenTarget<SerialLine>(
      target, options, problem,
      {[](const QString& path) { return QtSerialLine::Open(path); },
       [](std::unique_ptr<zelnet_ports::NetLine> line) -> std::unique_ptr<SerialLine> {
         return std::make_unique<NetSerialLine>(std::move(line));
       }});
}

}  // namespace velkor
