// The vendor request 0xA0 and the controller memory behind it.
#include "SimBusTest.h"

namespace ostrel::test {
namespace {

// Sends control requests to a simulated printer through the bus interface, then asks the simulator
// itself what reached the controller's memory. writeController builds the write request;
// controllerMemory gives the value an address holds now, while controllerWrites gives the accepted
// writes in order. Scripted failures are used up one per vendor request, so failVendorRequests has
// to come before the writes it is meant for. The last test builds a bus of its own from JSON,
// because its device must not answer.
class DefaultPipeTest : public SimBusTest {
 protected:
  // The target address travels in wValue and the byte count in wLength; 0x40 marks a vendor
  // request to the device with data going out.
  IOReturn writeController(std::uint16_t address, sim::Packet bytes, std::uint32_t *done) {
    platform::ControlSetup setup{0x40, 0xA0, address, 0, static_cast<std::uint16_t>(bytes.size())};
    return bus().controlRequest(printer, setup, bytes.data(), 1000, done);
  }
};

TEST_F(DefaultPipeTest, ControllerMemoryNeverWrittenReadsZero) {
  // The lowest address, one in between and the highest that 16 bits can name.
  for (std::uint16_t address : {0x0000, 0x7F92, 0xFFFF}) EXPECT_EQ(simulator.controllerMemory(printer, address), 0);
  simulator.failVendorRequests(printer, kIOReturnNotResponding, 1);
  std::uint32_t done = 0;
  EXPECT_EQ(writeController(0x7F92, {1}, &done), kIOReturnNotResponding);
  EXPECT_EQ(simulator.controllerMemory(printer, 0x7F92), 0);
  EXPECT_TRUE(simulator.controllerWrites(printer).empty());
}

TEST_F(DefaultPipeTest, VendorRequestWritesControllerMemoryAndIsRecorded) {
  std::uint32_t done = 0;
  ASSERT_EQ(writeController(0x7F92, {1}, &done), kIOReturnSuccess);
  EXPECT_EQ(done, 1u);
  EXPECT_EQ(simulator.controllerMemory(printer, 0x7F92), 1);
  ASSERT_EQ(writeController(0x1000, {0xAA, 0xBB, 0xCC}, &done), kIOReturnSuccess);
  EXPECT_EQ(done, 3u);
  ASSERT_EQ(writeController(0x7F92, {0}, &done), kIOReturnSuccess);

  // Memory keeps the latest value, while the record below still holds both writes to 0x7F92. The
  // three bytes sent to 0x1000 fill 0x1000 to 0x1002, so 0x1001 reads 0xBB and 0x1003 is
  // untouched.
  EXPECT_EQ(simulator.controllerMemory(printer, 0x7F92), 0);
  EXPECT_EQ(simulator.controllerMemory(printer, 0x1001), 0xBB);
  EXPECT_EQ(simulator.controllerMemory(printer, 0x1003), 0);
  using Write = std::pair<std::uint16_t, sim::Packet>;
  EXPECT_EQ(simulator.controllerWrites(printer),
            (std::vector<Write>{{0x7F92, {1}}, {0x1000, {0xAA, 0xBB, 0xCC}}, {0x7F92, {0}}}));
}

TEST_F(DefaultPipeTest, FailedVendorRequestsWriteNothing) {
  simulator.failVendorRequests(printer, kIOReturnNotResponding, 2);
  // Starts at a value no request here would report, so the 0 expected below must have been stored
  // by the failed request.
  std::uint32_t done = 77;
  EXPECT_EQ(writeController(0x7F92, {1}, &done), kIOReturnNotResponding);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(writeController(0x7F92, {1}, &done), kIOReturnNotResponding);
  EXPECT_EQ(simulator.controllerMemory(printer, 0x7F92), 0);
  EXPECT_TRUE(simulator.controllerWrites(printer).empty());

  EXPECT_EQ(writeController(0x7F92, {1}, &done), kIOReturnSuccess);
  EXPECT_EQ(simulator.controllerMemory(printer, 0x7F92), 1);
  EXPECT_EQ(simulator.controllerWrites(printer).size(), 1u);
}

TEST_F(DefaultPipeTest, WritePastTheEndOfMemoryIsRefusedWhole) {
  std::uint32_t done = 0;
  // Two bytes from 0xFFFF would need address 0x10000. The first byte would still fit, but it is
  // not stored either.
  EXPECT_EQ(writeController(0xFFFF, {9, 9}, &done), kIOReturnBadArgument);
  EXPECT_EQ(simulator.controllerMemory(printer, 0xFFFF), 0);
  EXPECT_EQ(writeController(0xFFFF, {9}, &done), kIOReturnSuccess);
  EXPECT_EQ(simulator.controllerMemory(printer, 0xFFFF), 9);
}

TEST_F(DefaultPipeTest, DescriptorRequestsAreNotCountedAsVendorFailures) {
  simulator.failVendorRequests(printer, kIOReturnNotResponding, 1);
  std::uint8_t descriptor[18] = {};
  std::uint32_t done = 0;
  // A standard request for the 18-byte device descriptor. It succeeds and leaves the one scripted
  // failure for the vendor write after it.
  EXPECT_EQ(bus().controlRequest(printer, {0x80, 6, 0x0100, 0, 18}, descriptor, 1000, &done), kIOReturnSuccess);
  EXPECT_EQ(writeController(0x7F92, {1}, &done), kIOReturnNotResponding);
}

// A wedged printer ("controlAnswers": false) answers no control request: each one runs into its
// timeout with nothing transferred, which in virtual time costs the clock that much and no real
// time.
TEST(WedgedPrinterTest, EveryControlRequestRunsIntoItsTimeout) {
  std::string error;
  const auto simulator = sim::SimulatedBus::fromJsonText(
      R"({"devices": [{"vendorId": "0x3a5c", "productId": "0x0101", "controlAnswers": false}]})", &error);
  ASSERT_NE(simulator, nullptr) << error;
  const std::shared_ptr<platform::Bus> bus = contractOf(*simulator);
  const platform::DeviceId device = bus->devices().front();
  const platform::ControlSetup requests[] = {
      {USBmakebmRequestType(kUSBIn, kUSBStandard, kUSBDevice), kUSBRqGetDescriptor, kUSBDeviceDesc << 8, 0, 18},
      {USBmakebmRequestType(kUSBIn, kUSBClass, kUSBInterface), 0, 0, 0, 64},
      {USBmakebmRequestType(kUSBOut, kUSBVendor, kUSBDevice), 0xA0, 0x7F92, 0, 1}};
  for (const platform::ControlSetup &setup : requests) {
    SCOPED_TRACE(static_cast<int>(setup.bRequest));
    // The fill value shows that a timed-out IN request leaves the caller's buffer as it was.
    sim::Packet data(setup.wLength, 0xEE);
    std::uint32_t done = 99;
    const std::uint64_t before = simulator->virtualTimeMs();
    EXPECT_EQ(bus->controlRequest(device, setup, data.data(), 5000, &done), kIOUSBTransactionTimeout);
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(data, sim::Packet(setup.wLength, 0xEE));
    EXPECT_EQ(simulator->virtualTimeMs() - before, 5000u);
  }
  EXPECT_TRUE(simulator->controllerWrites(device).empty());
}

}  // namespace
}  // namespace ostrel::test
