// The simulator's clock. Transfers that find nothing to do advance it by the timeout they would
// have waited, so a test of a long timeout costs no real time. In real-time mode the waits are
// real as well (the command-line tool wants a device that behaves like one in front of a person).
#ifndef OSTREL_PLATFORM_BUS_SIM_VIRTUALCLOCK_H
#define OSTREL_PLATFORM_BUS_SIM_VIRTUALCLOCK_H

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>

namespace ostrel::sim::detail {

// When something that takes time (a device's late answer) happens, in both kinds of time: which
// one counts is the clock's mode when it is looked at.
struct Due {
  std::uint64_t virtualMs = 0;
  std::chrono::steady_clock::time_point real{};
};

class VirtualClock {
 public:
  std::uint64_t nowMs() const { return nowMs_.load(); }
  void advance(std::uint32_t ms) { nowMs_.fetch_add(ms); }
  // Moves the virtual time on to `ms`, never back.
  void advanceTo(std::uint64_t ms) {
    std::uint64_t now = nowMs_.load();
    while (now < ms && !nowMs_.compare_exchange_weak(now, ms)) {}
  }

  bool realTime() const { return realTime_.load(); }
  void setRealTime(bool realTime) { realTime_.store(realTime); }

  Due dueAfter(std::uint32_t ms) const {
    return {nowMs() + ms, std::chrono::steady_clock::now() + std::chrono::milliseconds(ms)};
  }
  bool reached(const Due &due) const {
    return realTime() ? std::chrono::steady_clock::now() >= due.real : nowMs() >= due.virtualMs;
  }

 private:
  std::atomic<std::uint64_t> nowMs_{0};
  std::atomic<bool> realTime_{false};
};

}  // namespace ostrel::sim::detail

#endif
