// The simulator's clock. Transfers that find nothing to do advance it by the timeout they would
// have waited, so a test of a long timeout costs no real time. In real-time mode the waits are
// real as well (the command-line tool wants a device that behaves like one in front of a person).
#ifndef OSTREL_PLATFORM_BUS_SIM_VIRTUALCLOCK_H
#define OSTREL_PLATFORM_BUS_SIM_VIRTUALCLOCK_H

#include <atomic>
#include <cstdint>

namespace ostrel::sim::detail {

class VirtualClock {
 public:
  std::uint64_t nowMs() const { return nowMs_.load(); }
  void advance(std::uint32_t ms) { nowMs_.fetch_add(ms); }

  bool realTime() const { return realTime_.load(); }
  void setRealTime(bool realTime) { realTime_.store(realTime); }

 private:
  std::atomic<std::uint64_t> nowMs_{0};
  std::atomic<bool> realTime_{false};
};

}  // namespace ostrel::sim::detail

#endif
