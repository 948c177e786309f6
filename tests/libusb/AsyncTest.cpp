// Asynchronous transfers where the libusb bus does more than the contract asks: releasing the
// interface ends what is pending on it, and nothing more is taken until it is claimed again.
#include <atomic>

#include "EmulatedBusFixture.h"

namespace ostrel::test {
namespace {

using AsyncTest = EmulatedBusTest;

TEST_F(AsyncTest, ReleasingTheInterfaceEndsWhatIsPending) {
  addPrinter();
  startBus();
  const platform::DeviceId device = onlyDevice();
  ASSERT_EQ(bus->claimInterface(device, 0), kIOReturnSuccess);
  Bytes buffer(64);
  std::atomic<int> calls{0};
  std::atomic<IOReturn> status{kIOReturnSuccess};
  const auto completion = [&](IOReturn s, std::uint32_t) {
    status = s;
    ++calls;
  };
  ASSERT_EQ(bus->submit(device, kBulkIn, buffer.data(), 64, completion), kIOReturnSuccess);
  ASSERT_EQ(bus->releaseInterface(device, 0), kIOReturnSuccess);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(status, kIOReturnAborted);
  EXPECT_EQ(bus->submit(device, kBulkIn, buffer.data(), 64, completion), kIOReturnNotOpen);
}

}  // namespace
}  // namespace ostrel::test
