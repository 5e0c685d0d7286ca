// The low-latency flag of a local serial port. A USB adapter's driver may hold received bytes
// before it passes them on: the FTDI driver for its latency timer, 16 ms unless lowered. With the
// flag set the driver lowers its timer to 1 ms while the flag stays; drivers without a timer
// (CH340, PL2303, CP210x) ignore it. Any user may set it on a port they have open.
#pragma once

namespace zelnet_ports {

class LowLatency {
 public:
  // Sets the flag on the open serial port `fd`. False when the driver refuses it (a
  // pseudo-terminal has no such setting); the port works as before then.
  bool Request(int fd);
  // Clears the flag again when Request set it, on the same descriptor, before it is closed: the
  // adapter goes back to its own timer for the next program. Nothing when Request found the
  // flag already set (someone else's choice) or was refused.
  void Restore(int fd);

 private:
  bool set_ = false;
};

// The system call the flag is read and written through: ioctl(fd, request, arg), with request
// TIOCGSERIAL or TIOCSSERIAL and arg a struct serial_struct. A test stands in for an adapter's
// driver by installing its own, for the whole process, and puts the system's back with null.
// Returns the call it replaces (null for the system's).
using SerialIoctl = int (*)(int fd, unsigned long request, void* arg);
SerialIoctl SetSerialIoctl(SerialIoctl call);

}  // namespace zelnet_ports
