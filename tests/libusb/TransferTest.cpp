// Transfers on the emulated printer where the libusb bus does more than the contract asks: clearing
// a halt reaches the device for that endpoint alone.
#include "EmulatedBusFixture.h"

namespace ostrel::test {
namespace {

class TransferTest : public EmulatedBusTest {
 protected:
  void SetUp() override {
    EmulatedBusTest::SetUp();
    // A skip in the base SetUp only returns from that function, so without this check the fixture
    // would go on to start a bus.
    if (IsSkipped()) return;
    printer = &addPrinter();
    startBus();
    device = onlyDevice();
    ASSERT_EQ(bus->claimInterface(device, 0), kIOReturnSuccess);
  }

  EmulatedPrinter *printer = nullptr;
  platform::DeviceId device = 0;
};

TEST_F(TransferTest, ClearingAHaltSendsTheDeviceOneRequestForThatEndpoint) {
  printer->stall(kBulkIn);
  Bytes answer(64);
  std::uint32_t size = 64;
  EXPECT_EQ(bus->transfer(device, kBulkIn, answer.data(), &size, 0, 1000), kIOUSBPipeStalled);
  ASSERT_EQ(bus->clearHalt(device, kBulkIn), kIOReturnSuccess);
  EXPECT_EQ(printer->clearedHalts(), std::vector<std::uint8_t>{kBulkIn});
}

}  // namespace
}  // namespace ostrel::test
