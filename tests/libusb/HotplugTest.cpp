// Arrivals and departures from libusb's hot-plug monitor, a printer pulled out while a read
// waits for it, and operations on a printer the kernel knows to be gone before libusb tells.
#include <atomic>
#include <functional>
#include <ostream>

#include "EmulatedBusFixture.h"

namespace ostrel::test {
namespace {

using HotplugTest = EmulatedBusTest;

TEST_F(HotplugTest, DepartureThenArrivalAsANewAttachment) {
  EmulatedPrinter &printer = addPrinter();
  startBus();
  const auto first = onlyDevice();

  printer.unplug();
  ASSERT_TRUE(runLoopUntil([&] { return !listener.left().empty(); }));
  EXPECT_EQ(listener.left(), std::vector<platform::DeviceId>{first});
  EXPECT_FALSE(bus->describe(first).has_value());
  EXPECT_TRUE(bus->devices().empty());
  EXPECT_EQ(bus->openDevice(first), kIOReturnNoDevice);
  EXPECT_EQ(bus->claimInterface(first, 0), kIOReturnNoDevice);

  printer.plug();
  ASSERT_TRUE(runLoopUntil([&] { return !listener.arrived().empty(); }));
  ASSERT_EQ(listener.arrived().size(), 1u);
  const auto second = listener.arrived().front();
  EXPECT_NE(second, first);
  EXPECT_EQ(bus->devices(), std::vector<platform::DeviceId>{second});
  EXPECT_EQ(bus->describe(second)->productId(), printer.device().productId);
  // The old attachment stays gone.
  EXPECT_FALSE(bus->describe(first).has_value());
  EXPECT_EQ(bus->claimInterface(second, 0), kIOReturnSuccess);
}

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

TEST_F(HotplugTest, ASynchronousReadOnAPrinterPulledOutReportsNoDevice) {
  EmulatedPrinter &printer = addPrinter();
  startBus();
  const auto device = onlyDevice();
  ASSERT_EQ(bus->claimInterface(device, 0), kIOReturnSuccess);
  printer.vanishOnNextRead();
  Bytes buffer(64);
  std::uint32_t size = 64;
  EXPECT_EQ(bus->transfer(device, kBulkIn, buffer.data(), &size, 0, 5000), kIOReturnNoDevice);
  EXPECT_EQ(size, 64u);

  printer.unplug();
  ASSERT_TRUE(runLoopUntil([&] { return !listener.left().empty(); }));
  EXPECT_EQ(bus->transfer(device, kBulkIn, buffer.data(), &size, 0, 100), kIOReturnNoDevice);
  EXPECT_EQ(bus->releaseInterface(device, 0), kIOReturnNoDevice);
  EXPECT_EQ(bus->releaseInterface(device, 0), kIOReturnNoDevice);
}

TEST_F(HotplugTest, AnAsynchronousReadOnAPrinterPulledOutCompletesWithNoDevice) {
  EmulatedPrinter &printer = addPrinter();
  startBus();
  const auto device = onlyDevice();
  ASSERT_EQ(bus->claimInterface(device, 0), kIOReturnSuccess);
  Bytes buffer(64);
  std::atomic<int> calls{0};
  std::atomic<IOReturn> status{kIOReturnSuccess};
  ASSERT_EQ(bus->submit(device, kBulkIn, buffer.data(), 64,
                        [&](IOReturn s, std::uint32_t) {
                          status = s;
                          ++calls;
                        }),
            kIOReturnSuccess);
  printer.unplug();
  ASSERT_TRUE(runLoopUntil([&] { return calls > 0 && !listener.left().empty(); }));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(status, kIOReturnNoDevice);
  EXPECT_EQ(bus->abort(device, kBulkIn), kIOReturnNoDevice);
  EXPECT_EQ(calls, 1);
}


// The kernel says a device is gone before the hot-plug event that tells of it is handled. Each
// operation, as the first one after that, reports kIOReturnNoDevice and the attachment is gone
// from then on; the departure is still told once when libusb reports it.
struct FirstAfterDisconnect {
  const char *name;
  std::function<IOReturn(platform::Bus &, platform::DeviceId)> operation;
};

void PrintTo(const FirstAfterDisconnect &c, std::ostream *out) { *out << c.name; }

class DisconnectedTest : public EmulatedBusTest, public ::testing::WithParamInterface<FirstAfterDisconnect> {};

TEST_P(DisconnectedTest, TheFirstOperationReportsNoDeviceAndTheDepartureIsToldOnce) {
  EmulatedPrinter &printer = addPrinter();
  startBus();
  const auto device = onlyDevice();
  ASSERT_EQ(bus->claimInterface(device, 0), kIOReturnSuccess);
  printer.disconnect();
  EXPECT_EQ(GetParam().operation(*bus, device), kIOReturnNoDevice);
  EXPECT_FALSE(bus->describe(device).has_value());
  EXPECT_TRUE(bus->devices().empty());
  std::uint8_t byte = 0;
  std::uint32_t size = 1;
  EXPECT_EQ(bus->transfer(device, kBulkOut, &byte, &size, 0, 100), kIOReturnNoDevice);
  EXPECT_EQ(bus->releaseInterface(device, 0), kIOReturnNoDevice);

  printer.unplug();
  ASSERT_TRUE(runLoopUntil([&] { return !listener.left().empty(); }));
  EXPECT_EQ(listener.left(), std::vector<platform::DeviceId>{device});
}

IOReturn writeOne(platform::Bus &bus, platform::DeviceId device) {
  std::uint8_t byte = 0x1B;
  std::uint32_t size = 1;
  return bus.transfer(device, kBulkOut, &byte, &size, 0, 1000);
}

IOReturn readOne(platform::Bus &bus, platform::DeviceId device) {
  Bytes buffer(64);
  std::uint32_t size = 64;
  return bus.transfer(device, kBulkIn, buffer.data(), &size, 0, 1000);
}

IOReturn readTheDeviceDescriptor(platform::Bus &bus, platform::DeviceId device) {
  Bytes descriptor(18);
  std::uint32_t done = 0;
  const platform::ControlSetup setup{0x80, kUSBRqGetDescriptor, kUSBDeviceDesc << 8, 0, 18};
  return bus.controlRequest(device, setup, descriptor.data(), 1000, &done);
}

IOReturn submitARead(platform::Bus &bus, platform::DeviceId device) {
  static Bytes buffer(64);  // a refused submission never writes it
  return bus.submit(device, kBulkIn, buffer.data(), 64, [](IOReturn, std::uint32_t) {});
}

INSTANTIATE_TEST_SUITE_P(
    Operations, DisconnectedTest,
    ::testing::Values(
        FirstAfterDisconnect{"ReleasingTheInterface",
                             [](platform::Bus &bus, platform::DeviceId device) { return bus.releaseInterface(device, 0); }},
        FirstAfterDisconnect{"AWrite", writeOne}, FirstAfterDisconnect{"ARead", readOne},
        FirstAfterDisconnect{"AControlRequest", readTheDeviceDescriptor},
        FirstAfterDisconnect{"ClearingAHalt",
                             [](platform::Bus &bus, platform::DeviceId device) { return bus.clearHalt(device, kBulkIn); }},
        FirstAfterDisconnect{"SubmittingARead", submitARead}),
    [](const ::testing::TestParamInfo<FirstAfterDisconnect> &param) { return param.param.name; });

}  // namespace
}  // namespace ostrel::test
