/*
 * Sets and clears a serial driver's low-latency flag through TIOCGSERIAL and TIOCSSERIAL. Every
 * call goes through SerialCall, so a replacement installed with SetSerialIoctl can stand in for
 * the driver. Request records in set_ whether it set the flag itself, and Restore clears only
 * that. Off Linux, Request returns false and Restore does nothing.
 */
#include "LowLatency.h"

#include <atomic>

#ifdef __linux__
#include <linux/serial.h>
#include <sys/ioctl.h>
#endif

namespace zelnet_ports {

namespace {

// Null means the real ioctl is used.
std::atomic<SerialIoctl> replaced{nullptr};

#ifdef __linux__
int SerialCall(int fd, unsigned long request, serial_struct* info) {
  // The pointer is loaded once, so a concurrent SetSerialIoctl cannot swap it between the test and
  // the call.
  if (const SerialIoctl call = replaced.load()) return call(fd, request, info);
  return ::ioctl(fd, request, info);
}
#endif

}  // namespace

SerialIoctl SetSerialIoctl(SerialIoctl call) {
  return replaced.exchange(call);
}

bool LowLatency::Request([[maybe_unused]] int fd) {
#ifdef __linux__
  serial_struct info{};
  if (fd < 0 || SerialCall(fd, TIOCGSERIAL, &info) != 0) return false;
  if (info.flags & ASYNC_LOW_LATENCY) return true;
  info.flags |= ASYNC_LOW_LATENCY;
  if (SerialCall(fd, TIOCSSERIAL, &info) != 0) return false;
  set_ = true;
  return true;
#else
  return false;
#endif
}

void LowLatency::Restore([[maybe_unused]] int fd) {
#ifdef __linux__
  if (!set_ || fd < 0) return;
  // This is reset before the calls, so a second Restore does nothing even when these calls fail.
  set_ = false;
  serial_struct info{};
  // An adapter unplugged meanwhile refuses both: there is nothing left to restore.
  if (SerialCall(fd, TIOCGSERIAL, &info) != 0) return;
  info.flags &= ~ASYNC_LOW_LATENCY;
  SerialCall(fd, TIOCSSERIAL, &info);
#endif
}

}  // namespace zelnet_ports
