// The libusb bus started inside a umockdev testbed, tested through its contract (platform::Bus)
// with its event source on the test thread's run loop, for what the libusb bus does beyond the
// contract (tests/buscontract holds what every bus does).
#ifndef OSTREL_TEST_LIBUSB_EMULATEDBUSFIXTURE_H
#define OSTREL_TEST_LIBUSB_EMULATEDBUSFIXTURE_H

#include <memory>

#include "EmulatedTestbed.h"
#include "RecordingListener.h"
#include "bus/Bus.h"

namespace ostrel::test {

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
