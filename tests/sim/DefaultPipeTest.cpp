// The vendor request 0xA0 and the controller memory behind it.
#include "SimBusTest.h"

namespace ostrel::test {
namespace {

// Writes to the simulated controller's memory with vendor requests on the default pipe, then looks
// at the result from the simulator's side, as memory contents and as a log of writes. The requests
// go through bus() as a program's would, so injected failures apply to them. A request takes
// effect in both memory and log, or in neither.
class DefaultPipeTest : public SimBusTest {
 protected:
  // Request type 0x40 is a vendor request to the device with data going out; the memory address
  // travels in wValue and the byte count in wLength.
  IOReturn writeController(std::uint16_t address, sim::Packet bytes, std::uint32_t *done) {
    platform::ControlSetup setup{0x40, 0xA0, address, 0, static_cast<std::uint16_t>(bytes.size())};
    return bus().controlRequest(printer, setup, bytes.data(), 1000, done);
  }
};

TEST_F(DefaultPipeTest, ControllerMemoryNeverWrittenReadsZero) {
  for (std::uint16_t address : {0x0000, 0x7F92, 0xFFFF}) EXPECT_EQ(simulator.controllerMemory(printer, address), 0);
  simulator.failVendorRequests(printer, kIOReturnNotResponding, 1);
  std::uint32_t done = 0;
  EXPECT_EQ(writeController(0x7F92, {1}, &done), kIOReturnNotResponding);
  EXPECT_EQ(simulator.controllerMemory(printer, 0x7F92), 0);
  EXPECT_TRUE(simulator.controllerWrites(printer).empty());
}

// Three bytes at 0x1000 fill 0x1000 to 0x1002, so 0x1001 holds 0xBB and 0x1003 is still 0. Memory
// keeps only the last value of 0x7F92, while the log keeps both writes in order.
TEST_F(DefaultPipeTest, VendorRequestWritesControllerMemoryAndIsRecorded) {
  std::uint32_t done = 0;
  ASSERT_EQ(writeController(0x7F92, {1}, &done), kIOReturnSuccess);
  EXPECT_EQ(done, 1u);
  EXPECT_EQ(simulator.controllerMemory(printer, 0x7F92), 1);
  ASSERT_EQ(writeController(0x1000, {0xAA, 0xBB, 0xCC}, &done), kIOReturnSuccess);
  EXPECT_EQ(done, 3u);
  ASSERT_EQ(writeController(0x7F92, {0}, &done), kIOReturnSuccess);

  EXPECT_EQ(simulator.controllerMemory(printer, 0x7F92), 0);
  EXPECT_EQ(simulator.controllerMemory(printer, 0x1001), 0xBB);
  EXPECT_EQ(simulator.controllerMemory(printer, 0x1003), 0);
  using Write = std::pair<std::uint16_t, sim::Packet>;
  EXPECT_EQ(simulator.controllerWrites(printer),
            (std::vector<Write>{{0x7F92, {1}}, {0x1000, {0xAA, 0xBB, 0xCC}}, {0x7F92, {0}}}));
}

TEST_F(DefaultPipeTest, FailedVendorRequestsWriteNothing) {
  simulator.failVendorRequests(printer, kIOReturnNotResponding, 2);
  // A value no request here would report, so the check for 0 shows that a failed request sets the
  // count too.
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

// Two bytes at 0xFFFF would need address 0x10000. The write neither wraps round to 0 nor stores
// the byte that would fit.
TEST_F(DefaultPipeTest, WritePastTheEndOfMemoryIsRefusedWhole) {
  std::uint32_t done = 0;
  EXPECT_EQ(writeController(0xFFFF, {9, 9}, &done), kIOReturnBadArgument);
  EXPECT_EQ(simulator.controllerMemory(printer, 0xFFFF), 0);
  EXPECT_EQ(writeController(0xFFFF, {9}, &done), kIOReturnSuccess);
  EXPECT_EQ(simulator.controllerMemory(printer, 0xFFFF), 9);
}

// The one injected failure is still pending after the descriptor request and hits the next vendor
// request.
TEST_F(DefaultPipeTest, DescriptorRequestsAreNotCountedAsVendorFailures) {
  simulator.failVendorRequests(printer, kIOReturnNotResponding, 1);
  std::uint8_t descriptor[18] = {};
  std::uint32_t done = 0;
  EXPECT_EQ(bus().controlRequest(printer, {0x80, 6, 0x0100, 0, 18}, descriptor, 1000, &done), kIOReturnSuccess);
  EXPECT_EQ(writeController(0x7F92, {1}, &done), kIOReturnNotResponding);
}

}  // namespace
}  // namespace ostrel::test
