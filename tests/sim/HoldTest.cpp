// Another client holding an interface or the device, and claims that exclude each other.
#include "SimBusTest.h"

namespace ostrel::test {
namespace {

// Checks that a hold by another client turns claims and opens away with kIOReturnExclusiveAccess
// for a set number of attempts, or without end when the count is -1. The parameter is that count:
// two tests hand it to the simulator, use up the refusals through the bus, and expect the next
// attempt to succeed. The plain fixture serves the endless hold, the claims the bus tracks itself,
// and the errors for unknown interfaces and departed devices.
class HoldTest : public SimBusTest, public ::testing::WithParamInterface<int> {};

TEST_P(HoldTest, InterfaceHeldForKOpensRefusesExactlyThoseClaims) {
  const int opens = GetParam();
  simulator.holdInterface(printer, 0, opens);
  for (int attempt = 0; attempt < opens; ++attempt) {
    SCOPED_TRACE(attempt);
    EXPECT_EQ(bus().claimInterface(printer, 0), kIOReturnExclusiveAccess);
  }
  EXPECT_EQ(bus().claimInterface(printer, 0), kIOReturnSuccess);
}

TEST_P(HoldTest, DeviceHeldForKOpensRefusesExactlyThoseOpens) {
  const int opens = GetParam();
  simulator.holdDevice(printer, opens);
  for (int attempt = 0; attempt < opens; ++attempt) {
    SCOPED_TRACE(attempt);
    EXPECT_EQ(bus().openDevice(printer), kIOReturnExclusiveAccess);
  }
  EXPECT_EQ(bus().openDevice(printer), kIOReturnSuccess);
  EXPECT_EQ(bus().closeDevice(printer), kIOReturnSuccess);
}

// With 0 the refusal loop does not run and the first attempt must succeed; with 3, attempts one to
// three fail and the fourth succeeds.
INSTANTIATE_TEST_SUITE_P(Opens, HoldTest, ::testing::Values(0, 1, 3));

TEST_F(SimBusTest, HoldForGoodLastsUntilGivenFree) {
  simulator.holdInterface(printer, 0, -1);
  simulator.holdDevice(printer, -1);
  for (int attempt = 0; attempt < 5; ++attempt) {
    EXPECT_EQ(bus().claimInterface(printer, 0), kIOReturnExclusiveAccess);
    EXPECT_EQ(bus().openDevice(printer), kIOReturnExclusiveAccess);
  }
  // A count of 0 replaces the endless hold at once, without one more refusal.
  simulator.holdInterface(printer, 0, 0);
  simulator.holdDevice(printer, 0);
  EXPECT_EQ(bus().claimInterface(printer, 0), kIOReturnSuccess);
  EXPECT_EQ(bus().openDevice(printer), kIOReturnSuccess);
}

TEST_F(SimBusTest, ClaimedInterfaceRefusesASecondClaimUntilReleased) {
  ASSERT_EQ(bus().claimInterface(printer, 0), kIOReturnSuccess);
  EXPECT_EQ(bus().claimInterface(printer, 0), kIOReturnExclusiveAccess);
  EXPECT_EQ(bus().releaseInterface(printer, 0), kIOReturnSuccess);
  // Claims are not counted: one release frees the interface, and a second finds nothing to
  // release.
  EXPECT_EQ(bus().releaseInterface(printer, 0), kIOReturnNotOpen);
  EXPECT_EQ(bus().claimInterface(printer, 0), kIOReturnSuccess);
}

TEST_F(SimBusTest, ClaimOfAnUnknownInterfaceOrDepartedDeviceFails) {
  EXPECT_EQ(bus().claimInterface(printer, 5), kIOReturnBadArgument);
  EXPECT_EQ(bus().closeDevice(printer), kIOReturnNotOpen);
  // Interface 0 was valid until here, so kIOReturnNoDevice below shows that the missing device
  // decides the result.
  simulator.detach(printer);
  EXPECT_EQ(bus().claimInterface(printer, 0), kIOReturnNoDevice);
  EXPECT_EQ(bus().openDevice(printer), kIOReturnNoDevice);
  EXPECT_EQ(bus().releaseInterface(printer, 0), kIOReturnNoDevice);
}

}  // namespace
}  // namespace ostrel::test
