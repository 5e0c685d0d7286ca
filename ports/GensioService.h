// The network library's event loop, for the port library's own files only.
//
// One service thread of ours runs the library's event loop for the whole process; it is the only
// thread that ever waits inside the library. Callers (a window's thread, a batch's port threads)
// call the library's non-blocking functions and wait on a condition variable of their own, with
// a deadline. Because several threads call into the library, it needs a wake signal (SIGUSR1) to
// interrupt its loop: the service thread keeps every signal blocked except while the library
// waits (it unblocks the wake signal there alone), so SIGINT and SIGTERM go to the program's
// other threads and their handlers, and the wake signal gets an empty handler when the program
// has none. A write to a connection the peer has closed raises SIGPIPE in the writing thread:
// each call that may write holds it blocked (NoSigpipe) and takes back what it raised.
#pragma once

#include <signal.h>

#include <QString>

struct gensio_os_funcs;

namespace zelnet_ports {

// The library's functions of the service thread; null, with the reason, when the library does
// not start.
gensio_os_funcs* ServiceFunctions(QString& error);

// Holds SIGPIPE blocked in this thread for a call that may write to a socket, then takes back
// the one it raised (not one that was pending before).
class NoSigpipe {
 public:
  NoSigpipe();
  ~NoSigpipe();
  NoSigpipe(const NoSigpipe&) = delete;
  NoSigpipe& operator=(const NoSigpipe&) = delete;

 private:
  sigset_t pipe_, old_;
  bool wasPending_ = false;
};

// The library's words for one of its error codes.
QString ErrText(int err);

}  // namespace zelnet_ports
