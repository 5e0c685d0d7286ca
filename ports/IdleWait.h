// A bounded wait that keeps its caller's window alive: the library's open and the name lookup
// both wait this way.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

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

}  // namespace zelnet_ports
