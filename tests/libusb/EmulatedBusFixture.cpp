/*
 * Runs a libusb bus on the test thread's run loop for the length of one test, and takes it off the
 * loop before the testbed goes.
 */
#include "EmulatedBusFixture.h"

#include "OstrelUsbXface/platform/CoreFoundation.h"
#include "bus/LibusbStart.h"

namespace ostrel::test {

void EmulatedBusTest::TearDown() {
  if (bus) {
    if (CFRunLoopSourceRef source = bus->eventSource())
      CFRunLoopRemoveSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
    // The listener is a member of the fixture, so the bus forgets it before being released.
    bus->setListener(nullptr);
  }
  bus.reset();  // libusb_exit: no libusb context outlives the testbed
  EmulatedTestbedTest::TearDown();
}

void EmulatedBusTest::startBus() {
  IOReturn status = kIOReturnError;
  bus = platform::makeLibusbBus(&status);
  ASSERT_EQ(status, kIOReturnSuccess);
  ASSERT_NE(bus, nullptr);
  bus->setListener(&listener);
  CFRunLoopSourceRef source = bus->eventSource();
  ASSERT_NE(source, nullptr);
  CFRunLoopAddSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
}

// An empty list gives id 0 beside the failed expectation, because front() needs an element.
platform::DeviceId EmulatedBusTest::onlyDevice() {
  const auto ids = bus->devices();
  EXPECT_EQ(ids.size(), 1u);
  return ids.empty() ? 0 : ids.front();
}

}  // namespace ostrel::test
