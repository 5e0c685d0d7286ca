/*
 * Gives the whole process one thread that runs the network library's event loop, started on the
 * first call to ServiceFunctions and stopped only when the static Service is destroyed at exit.
 * The constructor makes sure the wake signal has a handler, starts the thread with all signals
 * blocked, and waits until the thread has either set up the library or recorded why it could not.
 * The destructor sets stop_ and schedules an empty runner, which makes the loop return and see the
 * flag. NoSigpipe is separate: it keeps SIGPIPE blocked around one call that may write and
 * swallows a SIGPIPE that call raised.
 */
#include "GensioService.h"

#include <gensio/gensio.h>
#include <gensio/gensio_os_funcs.h>
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <future>
#include <thread>

namespace zelnet_ports {

namespace {

constexpr int kWakeSignal = SIGUSR1;

void IgnoreWake(int) {}

// The library's event loop on a thread of its own, for the life of the process.
class Service {
 public:
  static Service& Get() {
    static Service service;
    return service;
  }

  gensio_os_funcs* os() const { return os_; }
  const QString& error() const { return error_; }

  ~Service() {
    if (!thread_.joinable()) return;
    stop_ = true;
    if (waker_) gensio_os_funcs_run(os_, waker_);
    thread_.join();
    if (waker_) gensio_os_funcs_free_runner(os_, waker_);
  }

 private:
  Service() {
    struct sigaction current {};
    sigaction(kWakeSignal, nullptr, &current);
    // A handler the program installed itself is kept. The wake signal's default action would end
    // the process.
    if (current.sa_handler == SIG_DFL || current.sa_handler == SIG_IGN) {
      struct sigaction sa {};
      sa.sa_handler = IgnoreWake;
      sigemptyset(&sa.sa_mask);
      sa.sa_flags = SA_RESTART;
      sigaction(kWakeSignal, &sa, nullptr);
    }
    // The thread starts with every signal blocked; the caller's mask is restored at once.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    std::promise<void> ready;
    std::future<void> started = ready.get_future();
    // Capturing `ready` by reference holds because the constructor does not return until `started`
    // is ready.
    thread_ = std::thread([this, &ready] { Run(ready); });
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    // Returns only once Run has set os_ or error_, so no caller of Get sees a service that is half
    // started.
    started.wait();
  }

  void Run(std::promise<void>& ready) {
    gensio_os_funcs* os = nullptr;
    const int err = gensio_default_os_hnd(kWakeSignal, &os);
    if (err) {
      error_ = QStringLiteral("the network library does not start: %1").arg(ErrText(err));
      ready.set_value();
      return;
    }
    // The runner does nothing; the destructor schedules it only to make gensio_os_funcs_service
    // return so the loop checks stop_.
    waker_ = gensio_os_funcs_alloc_runner(
        os, [](gensio_runner*, void*) {}, nullptr);
    os_ = os;
    ready.set_value();
    while (!stop_) {
      gensio_time timeout{600, 0};
      gensio_os_funcs_service(os, &timeout);
    }
  }

  gensio_os_funcs* os_ = nullptr;
  gensio_runner* waker_ = nullptr;
  QString error_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace

gensio_os_funcs* ServiceFunctions(QString& error) {
  const Service& service = Service::Get();
  // `error` is written only on failure; on success the caller's string is left untouched.
  if (!service.os()) error = service.error();
  return service.os();
}

NoSigpipe::NoSigpipe() {
  sigemptyset(&pipe_);
  sigaddset(&pipe_, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  sigset_t pending;
  sigpending(&pending);
  // A SIGPIPE already pending belongs to someone else, so the destructor must not consume it.
  wasPending_ = sigismember(&pending, SIGPIPE) == 1;
}

NoSigpipe::~NoSigpipe() {
  if (!wasPending_) {
    const timespec none{0, 0};
    // A zero time-out takes a SIGPIPE raised during the call, or returns at once when none was
    // raised. This happens before the old mask is restored, so the signal is never delivered.
    sigtimedwait(&pipe_, nullptr, &none);
  }
  pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

QString ErrText(int err) {
  return QString::fromUtf8(gensio_err_to_str(err));
}

}  // namespace zelnet_ports
