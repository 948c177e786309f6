// Arrivals from libusb's hot-plug monitor where the device list saw the device first.
#include "EmulatedBusFixture.h"
#include "OstrelUsbXface/platform/CoreFoundation.h"

namespace ostrel::test {
namespace {

using HotplugTest = EmulatedBusTest;

TEST_F(HotplugTest, AnArrivalSeenInTheListFirstIsAnnouncedOnce) {
  EmulatedPrinter &printer = addPrinter();
  // Unplugged before the bus starts, so the bus begins with an empty list and the later plug is a
  // true arrival, not a device found at start.
  printer.unplug();
  startBus();
  EXPECT_TRUE(bus->devices().empty());
  printer.plug();
  ASSERT_TRUE(runLoopUntil([&] { return !listener.arrived().empty(); }));
  const auto ids = bus->devices();
  EXPECT_EQ(listener.arrived(), ids);
  // Gives a second announcement the chance to show. With false the run goes on after a handled
  // source, so one unrelated event does not end it early.
  CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.05, false);
  EXPECT_EQ(listener.arrived().size(), 1u);
}

// libusb's descriptors gathered in the bus's source are ready only while libusb has something to
// handle: once an arrival or a departure has been handled (no device open), nothing.
TEST_F(HotplugTest, TheBusSourceIsReadyOnlyWithSomethingToHandle) {
  EmulatedPrinter &printer = addPrinter();
  printer.unplug();
  startBus();
  printer.plug();
  ASSERT_TRUE(runLoopUntil([&] { return !listener.arrived().empty(); }));
  EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, true), kCFRunLoopRunTimedOut);
  printer.unplug();
  ASSERT_TRUE(runLoopUntil([&] { return !listener.left().empty(); }));
  EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, true), kCFRunLoopRunTimedOut);
}

}  // namespace
}  // namespace ostrel::test
