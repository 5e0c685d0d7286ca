/*
 * Turns stop signals into calls of onStop_ on the event loop of the thread that built the object,
 * never inside a handler. On Unix each handled signal writes one byte to a non-blocking pipe and a
 * socket notifier reads it back, calling onStop_ once per byte; elsewhere an atomic flag is polled
 * every 100 ms, so signals between two polls count once. ok_ is set only after every setup step
 * succeeds.
 */
#include "StopSignals.h"

#include <QtGlobal>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#else
#include <io.h>

#include <QTimer>
#include <atomic>
#include <csignal>
#include <cstdio>
#endif

namespace velkup {

namespace {

#ifdef Q_OS_UNIX
// The signal handler writes one byte into a pipe, which the event loop watches.
int signalPipe[2] = {-1, -1};

void OnSignal(int) {
  const char c = 1;
  [[maybe_unused]] const auto n = ::write(signalPipe[1], &c, 1);
}
#else
std::atomic<bool> stopNoted{false};

void OnSignal(int) {
  stopNoted = true;
}
#endif

}  // namespace

TStopSignals::TStopSignals(std::function<void()> onStop) : onStop_(std::move(onStop)) {
#ifdef Q_OS_UNIX
  if (::pipe(signalPipe) != 0) return;
  // A burst of signals never blocks the handler: what does not fit is dropped.
  ::fcntl(signalPipe[1], F_SETFL, ::fcntl(signalPipe[1], F_GETFL) | O_NONBLOCK);
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  // Restarts system calls that a signal interrupts instead of failing them.
  sa.sa_flags = SA_RESTART;
  for (int sig : {SIGINT, SIGTERM, SIGHUP})
    if (sigaction(sig, &sa, nullptr) != 0) return;
  if (signal(SIGPIPE, SIG_IGN) == SIG_ERR) return;
  auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
  connect(notifier, &QSocketNotifier::activated, this, [this] {
    char buf[16];
    const auto n = ::read(signalPipe[0], buf, sizeof buf);
    // Reads up to 16 bytes per wake; the notifier fires again while more wait.
    for (ssize_t i = 0; i < n; ++i) onStop_();
  });
#else
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  auto* watch = new QTimer(this);
  connect(watch, &QTimer::timeout, this, [this] {
    // exchange clears the flag, so each poll reports a stop at most once.
    if (stopNoted.exchange(false)) onStop_();
  });
  watch->start(100);
#endif
  ok_ = true;
}

TStopSignals::~TStopSignals() {
#ifdef Q_OS_UNIX
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) signal(sig, SIG_DFL);
#else
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
#endif
}

bool StdoutIsTerminal() {
#ifdef Q_OS_UNIX
  return ::isatty(STDOUT_FILENO) == 1;
#else
  return _isatty(_fileno(stdout)) != 0;
#endif
}

}  // namespace velkup
