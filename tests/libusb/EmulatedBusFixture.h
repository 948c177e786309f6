// The libusb bus started inside a umockdev testbed, tested through its contract (platform::Bus)
// with its event source on the test thread's run loop.
#ifndef OSTREL_TEST_LIBUSB_EMULATEDBUSFIXTURE_H
#define OSTREL_TEST_LIBUSB_EMULATEDBUSFIXTURE_H

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "EmulatedTestbed.h"
#include "bus/Bus.h"

namespace ostrel::test {

// What the bus told its listener, in order.
class RecordingListener final : public platform::BusListener {
 public:
  void deviceArrived(platform::DeviceId device) override;
  void deviceLeft(platform::DeviceId device) override;
  std::vector<platform::DeviceId> arrived() const;
  std::vector<platform::DeviceId> left() const;
  // For news that another thread's event handling brings: true once `count` arrivals (or
  // departures) have been told, false if that has not happened within `bound`.
  bool waitForArrivals(std::size_t count, std::chrono::seconds bound) const;
  bool waitForDepartures(std::size_t count, std::chrono::seconds bound) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable told_;
  std::vector<platform::DeviceId> arrived_;
  std::vector<platform::DeviceId> left_;
};

class EmulatedBusTest : public EmulatedTestbedTest {
 protected:
  void TearDown() override;

  // Starts the libusb bus (the first libusb_init of the test happens here).
  void startBus();
  // The only device's id on the bus; fails the test if there is not exactly one.
  platform::DeviceId onlyDevice();

  std::shared_ptr<platform::Bus> bus;
  RecordingListener listener;
};

}  // namespace ostrel::test

#endif
