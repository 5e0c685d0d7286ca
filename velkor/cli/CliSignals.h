// SIGINT, SIGTERM and SIGHUP for velkor-cli: a signal only notes itself; the
// owner's `onSignal(n)` runs later on the event loop, inside any wait of an exchange or a pause,
// so that the command under way ends where it can stop safely.
#pragma once

#include <QObject>
#include <functional>

namespace velkor::cli {

class TCliSignals : public QObject {
 public:
  explicit TCliSignals(std::function<void(int signal)> onSignal);
  ~TCliSignals() override;
  TCliSignals(const TCliSignals&) = delete;
  TCliSignals& operator=(const TCliSignals&) = delete;

  // False when the signals could not be caught.
  bool Ok() const { return ok_; }

 private:
  std::function<void(int)> onSignal_;
  bool ok_ = false;
};

// "SIGINT", "SIGTERM", "SIGHUP", "SIGPIPE"; "signal" for any other.
const char* SignalName(int n);

// Whether standard output is a terminal (the download's progress is then a bar).
bool StdoutIsTerminal();

}  // namespace velkor::cli
