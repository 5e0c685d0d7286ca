// The signals that end velkup-batch: Ctrl-C, SIGTERM and SIGHUP (its terminal closed), a console
// close on Windows. A signal only notes the request; the owner's `onStop` runs later on the event
// loop of the thread that created it, once per signal (TBatchEngine::RequestStop counts them: the
// first lets work in hand finish, a second asks for an end at once). SIGPIPE is ignored
// meanwhile: a reader of standard output that goes away makes writes fail, and costs no unit.
#pragma once

#include <QObject>
#include <functional>

namespace velkup {

class TStopSignals : public QObject {
 public:
  explicit TStopSignals(std::function<void()> onStop);
  ~TStopSignals() override;
  TStopSignals(const TStopSignals&) = delete;
  TStopSignals& operator=(const TStopSignals&) = delete;

  // False when the signals could not be caught; the run is then not started.
  bool Ok() const { return ok_; }

 private:
  std::function<void()> onStop_;
  bool ok_ = false;
};

// Whether standard output is a terminal (progress lines are then redrawn in place).
bool StdoutIsTerminal();

}  // namespace velkup
