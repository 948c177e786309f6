// The transfers of a simulated bus that keeps time: each endpoint's in order, the first of each
// moving while the others wait behind it, at the rate the bus and the device allow (the names
// say writes, which came first: an IN endpoint's reads, whose answers are ready, move the same
// way, and take no part in the device's intake). The bus's bandwidth is shared by every write that moves (none gets
// more than its device takes, the rest of the bandwidth goes to the others), so devices are served one beside the other
// as a host controller serves them. A device's intake is a buffer that takes data as fast as it comes until it is full,
// and empties at the printer's pace. Bookkeeping only: the bus calls it under its lock, with the time, and turns what
// it reports into completions.
#ifndef OSTREL_PLATFORM_BUS_SIM_TIMEDWRITES_H
#define OSTREL_PLATFORM_BUS_SIM_TIMEDWRITES_H

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "OstrelUsbXface/platform/SimulatedBus.h"
#include "bus/Bus.h"

namespace ostrel::sim::detail {

using TimePoint = std::chrono::steady_clock::time_point;

struct TimedWrite {
  DeviceId device = 0;
  std::uint8_t endpoint = 0;
  std::uint16_t packetSize = 0;
  const std::uint8_t *bytes = nullptr;  // the caller's, until the write ends
  std::uint32_t size = 0;
  platform::Completion done;
  std::uint64_t id = 0;  // given by add()
  double moved = 0;      // bytes the device has taken
};

// A write that ended: the bytes the device took (whole packets, or all of them) and how it ended.
struct EndedWrite {
  TimedWrite write;
  IOReturn status = kIOReturnSuccess;
  std::uint32_t taken = 0;
  TimePoint at{};
};

class TimedWrites {
 public:
  // Without one set, the bus takes no time worth counting: only the devices' intakes do.
  static constexpr double kNoBandwidthLimit = 1e15;
  void setBandwidth(double bytesPerSecond) { bandwidth_ = bytesPerSecond; }
  // nullopt: the device takes data as fast as the bus brings it. Otherwise its buffer of
  // bufferBytes fills as fast as the data comes and empties at bytesPerSecond (0: never), and a
  // full buffer takes no more than that: bytesPerSecond 0 without a buffer takes nothing.
  void setIntake(DeviceId device, std::optional<double> bytesPerSecond, std::uint64_t bufferBytes);
  bool hasIntake(DeviceId device) const { return intake_.count(device) != 0; }

  // Before anything else at `now`: moves the bytes up to then, and reports the writes whose last
  // byte went, with the time it went, in that order.
  void advanceTo(TimePoint now, std::vector<EndedWrite> &finished);
  // Queues a write behind the endpoint's others; returns its id.
  std::uint64_t add(TimedWrite write);
  // Ends writes now with a status: every one of an endpoint, its first only, one by its id, or
  // every one of a device. They report what the device took of them so far.
  void endEndpoint(DeviceId device, std::uint8_t endpoint, IOReturn status, std::vector<EndedWrite> &ended);
  void endFirst(DeviceId device, std::uint8_t endpoint, IOReturn status, std::vector<EndedWrite> &ended);
  bool end(std::uint64_t id, IOReturn status, std::vector<EndedWrite> &ended);
  void endDevice(DeviceId device, IOReturn status, std::vector<EndedWrite> &ended);

  // When the next write will have moved its last byte, or a buffer will be full, at the rates of
  // now; none while nothing moves.
  std::optional<TimePoint> nextEvent() const;
  std::size_t waiting(DeviceId device, std::uint8_t endpoint) const;
  bool empty() const { return queues_.empty(); }

 private:
  using Key = std::pair<DeviceId, std::uint8_t>;
  static bool isIn(const Key &key) { return (key.second & 0x80) != 0; }
  struct Intake {
    double bytesPerSecond = 0;
    double capacity = 0;
    double level = 0;  // bytes in the buffer
  };
  // What moves now: each endpoint's first write's rate (by the order of queues_), each device's
  // intake in all, and the seconds until the first write finishes or a buffer fills.
  struct Motion {
    std::vector<double> rates;
    std::map<DeviceId, double> intakes;
    std::vector<double> untilFinished;
    double soonest = 0;
  };
  Motion motion() const;
  // Moves everything on by `seconds` at the motion's rates.
  void move(const Motion &motion, double seconds);
  static EndedWrite ended(TimedWrite write, IOReturn status, TimePoint at);

  // Finite, so that every time computed from it is too.
  double bandwidth_ = kNoBandwidthLimit;
  std::map<DeviceId, Intake> intake_;
  std::map<Key, std::deque<TimedWrite>> queues_;  // none empty
  TimePoint now_{};
  std::uint64_t nextId_ = 1;
};

}  // namespace ostrel::sim::detail

#endif
