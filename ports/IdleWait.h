// A bounded wait that keeps its caller's window alive: the library's open and the name lookup
// both wait this way.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace zelnet_ports {

// How often a waiting open lets its caller's window process events.
inline constexpr auto kIdleStep = std::chrono::milliseconds(10);

// Waits on `cv` until `ready` holds or `deadline` passes; with `idle`, calls it about every 10 ms
// with the lock released. Returns whether `ready` holds.
template <class Ready>
bool WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
               std::chrono::steady_clock::time_point deadline, const std::function<void()>& idle,
               Ready ready) {
  while (!ready()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    if (!idle) {
      cv.wait_until(lock, deadline, ready);
      continue;
    }
    if (cv.wait_until(lock,
                      std::min<std::chrono::steady_clock::time_point>(deadline, now + kIdleStep),
                      ready))
      return true;
    lock.unlock();
    idle();
    lock.lock();
  }
  return true;
}

// Runs `work`, a call that may block for as long as something outside takes (the system's
// resolver), on a thread of its own, and waits for its result until `deadline` as WaitUntil
// does. Nothing when the deadline comes first: the call then finishes alone, and its thread hands
// what it returns to `discard` (to free it) instead.
template <class Result>
std::optional<Result> CallWithin(std::function<Result()> work, std::function<void(Result&)> discard,
                                 std::chrono::steady_clock::time_point deadline,
                                 const std::function<void()>& idle) {
  struct Shared {
    std::mutex m;
    std::condition_variable cv;
    std::optional<Result> result;
    bool abandoned = false;
  };
  auto shared = std::make_shared<Shared>();
  std::thread([shared, work = std::move(work), discard = std::move(discard)] {
    Result result = work();
    std::unique_lock lock(shared->m);
    if (shared->abandoned) {
      lock.unlock();
      if (discard) discard(result);
      return;
    }
    shared->result = std::move(result);
    shared->cv.notify_all();
  }).detach();
  std::unique_lock lock(shared->m);
  if (!WaitUntil(shared->cv, lock, deadline, idle, [&] { return shared->result.has_value(); })) {
    shared->abandoned = true;
    return std::nullopt;
  }
  return std::move(shared->result);
}

}  // namespace zelnet_ports
