// Another client holding an interface for a number of claims or the device for good, and claims
// that exclude each other, as only the simulator scripts them (tests/buscontract holds what every
// bus does).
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

TEST_F(SimBusTest, ADeviceHeldForGoodLastsUntilGivenFree) {
  simulator.holdDevice(printer, -1);
  for (int attempt = 0; attempt < 5; ++attempt) EXPECT_EQ(bus().openDevice(printer), kIOReturnExclusiveAccess);
  simulator.holdDevice(printer, 0);
  EXPECT_EQ(bus().openDevice(printer), kIOReturnSuccess);
}

// The simulator's claims exclude each other also within one client.
TEST_F(SimBusTest, AClaimedInterfaceRefusesASecondClaimUntilReleased) {
  ASSERT_EQ(bus().claimInterface(printer, 0), kIOReturnSuccess);
  EXPECT_EQ(bus().claimInterface(printer, 0), kIOReturnExclusiveAccess);
  EXPECT_EQ(bus().releaseInterface(printer, 0), kIOReturnSuccess);
  EXPECT_EQ(bus().claimInterface(printer, 0), kIOReturnSuccess);
}

TEST_F(SimBusTest, AClaimOfAnUnknownInterfaceAndACloseOfADeviceNotOpenFail) {
  EXPECT_EQ(bus().claimInterface(printer, 5), kIOReturnBadArgument);
  EXPECT_EQ(bus().closeDevice(printer), kIOReturnNotOpen);
}

}  // namespace
}  // namespace ostrel::test
