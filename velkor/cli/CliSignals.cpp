#include "CliSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>

namespace velkor::cli {

namespace {

// The handler writes the signal's number into a pipe that the event loop watches.
int signalPipe[2] = {-1, -1};

void OnSignal(int n) {
  const char c = static_cast<char>(n);
  [[maybe_unused]] const auto written = ::write(signalPipe[1], &c, 1);
}

}  // namespace

TCliSignals::TCliSignals(std::function<void(int)> onSignal) : onSignal_(std::move(onSignal)) {
  if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  // A dropped ssh session (SIGHUP) is a stop like any other.
  for (const int n : {SIGINT, SIGTERM, SIGHUP}) {
    if (sigaction(n, &sa, nullptr) != 0) return;
  }
  // A reader that went away makes writes fail instead of ending the program in mid-command.
  ::signal(SIGPIPE, SIG_IGN);
  auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
  connect(notifier, &QSocketNotifier::activated, this, [this] {
    char noted[16];
    const auto n = ::read(signalPipe[0], noted, sizeof noted);
    for (ssize_t i = 0; i < n; ++i) onSignal_(noted[i]);
  });
  ok_ = true;
}

TCliSignals::~TCliSignals() {
  for (const int n : {SIGINT, SIGTERM, SIGHUP}) ::signal(n, SIG_DFL);
}

bool StdoutIsTerminal() {
  return ::isatty(STDOUT_FILENO) == 1;
}

const char* SignalName(int n) {
  switch (n) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    case SIGPIPE:
      return "SIGPIPE";
    default:
      return "signal";
  }
}

}  // namespace velkor::cli
