// A bus listener that records what it is told, in order, and lets a test wait for it. It may
// describe each device at the moment it is told of it, to show what the bus knew then.
#ifndef OSTREL_TEST_BUSCONTRACT_RECORDINGLISTENER_H
#define OSTREL_TEST_BUSCONTRACT_RECORDINGLISTENER_H

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "bus/Bus.h"

namespace ostrel::test {

class RecordingListener final : public platform::BusListener {
 public:
  struct Event {
    bool arrived;
    platform::DeviceId device;
    bool described;  // the bus described the device when it told of it
    bool operator==(const Event &) const = default;
  };

  // From now on each device told of is described on `bus` at that moment (nullptr: not).
  void describeOn(platform::Bus *bus);

  void deviceArrived(platform::DeviceId device) override;
  void deviceLeft(platform::DeviceId device) override;

  std::vector<platform::DeviceId> arrived() const;
  std::vector<platform::DeviceId> left() const;
  std::vector<Event> events() const;
  // For news that another thread's event handling brings: true once `count` arrivals (or
  // departures) have been told, false if that has not happened within `bound`.
  bool waitForArrivals(std::size_t count, std::chrono::seconds bound) const;
  bool waitForDepartures(std::size_t count, std::chrono::seconds bound) const;

 private:
  void record(bool arrived, platform::DeviceId device);

  mutable std::mutex mutex_;
  mutable std::condition_variable told_;
  platform::Bus *describer_ = nullptr;
  std::vector<Event> events_;
};

}  // namespace ostrel::test

#endif
