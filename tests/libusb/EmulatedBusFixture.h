// A umockdev testbed holding emulated printers, and the libusb bus started inside it. Every
// libusb context of a test lives within the testbed's lifetime: the testbed is made first and
// destroyed last. A program started without umockdev's preload has no mock environment: its
// tests report themselves skipped.
#ifndef OSTREL_TEST_LIBUSB_EMULATEDBUSFIXTURE_H
#define OSTREL_TEST_LIBUSB_EMULATEDBUSFIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

#include "EmulatedPrinter.h"
#include "bus/Bus.h"

namespace ostrel::test {

// True when umockdev's preload library is part of this process.
bool umockdevPreloaded();

// What the bus told its listener, in order.
class RecordingListener final : public platform::BusListener {
 public:
  void deviceArrived(platform::DeviceId device) override;
  void deviceLeft(platform::DeviceId device) override;
  std::vector<platform::DeviceId> arrived() const;
  std::vector<platform::DeviceId> left() const;

 private:
  mutable std::mutex mutex_;
  std::vector<platform::DeviceId> arrived_;
  std::vector<platform::DeviceId> left_;
};

class EmulatedBusTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Adds a printer to the testbed; call before startBus() for a printer present at start.
  EmulatedPrinter &addPrinter(PrinterDescription description = {});
  void addHub(const std::string &sysName, std::uint8_t busNumber, std::uint8_t deviceAddress);
  // Starts the libusb bus (the first libusb_init of the process happens here).
  void startBus();
  // The only printer's id on the bus, after startBus(); fails the test if there is not one.
  platform::DeviceId onlyDevice();
  // Runs the current thread's run loop (holding the bus's event source) until `done` says so,
  // for at most `rounds` short runs.
  bool runLoopUntil(const std::function<bool()> &done, int rounds = 500);

  UMockdevTestbed *testbed = nullptr;
  std::vector<std::unique_ptr<EmulatedPrinter>> printers;
  std::shared_ptr<platform::Bus> bus;
  RecordingListener listener;
};

}  // namespace ostrel::test

#endif
