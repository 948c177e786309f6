// Arrivals from libusb's hot-plug monitor where the device list saw the device first.
#include "EmulatedBusFixture.h"
#include "OstrelUsbXface/platform/CoreFoundation.h"

namespace ostrel::test {
namespace {

using HotplugTest = EmulatedBusTest;

TEST_F(HotplugTest, AnArrivalSeenInTheListFirstIsAnnouncedOnce) {
  EmulatedPrinter &printer = addPrinter();
  printer.unplug();
  startBus();
  EXPECT_TRUE(bus->devices().empty());
  printer.plug();
  ASSERT_TRUE(runLoopUntil([&] { return !listener.arrived().empty(); }));
  const auto ids = bus->devices();
  EXPECT_EQ(listener.arrived(), ids);
  CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.05, false);
  EXPECT_EQ(listener.arrived().size(), 1u);
}

}  // namespace
}  // namespace ostrel::test
