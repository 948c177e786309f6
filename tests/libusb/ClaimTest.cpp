// Claiming the printer's interface as the kernel sees it: a claim refused because another program
// holds the interface leaves nothing half-claimed, and the kernel's printer driver is detached for
// the claim and given back on release.
#include "EmulatedBusFixture.h"

namespace ostrel::test {
namespace {

using ClaimTest = EmulatedBusTest;

TEST_F(ClaimTest, ARefusedClaimLeavesNothingHalfClaimedAndAClaimIsTheKernelsUntilReleased) {
  EmulatedPrinter &printer = addPrinter();
  printer.holdInterfaceElsewhere(true);
  startBus();
  const auto device = onlyDevice();
  ASSERT_EQ(bus->claimInterface(device, 0), kIOReturnExclusiveAccess);
  EXPECT_TRUE(printer.claimedInterfaces().empty());
  // Transfers are refused as on a closed interface.
  std::uint8_t buffer[64];
  std::uint32_t size = sizeof buffer;
  EXPECT_EQ(bus->transfer(device, kBulkIn, buffer, &size, 0, 10), kIOReturnNotOpen);

  printer.holdInterfaceElsewhere(false);
  ASSERT_EQ(bus->claimInterface(device, 0), kIOReturnSuccess);
  EXPECT_EQ(printer.claimedInterfaces(), std::set<unsigned>{0});
  ASSERT_EQ(bus->releaseInterface(device, 0), kIOReturnSuccess);
  EXPECT_TRUE(printer.claimedInterfaces().empty());
}

// The events are checked after each step, so that the order is fixed: the driver goes when the
// claim is made and returns with the release, not before. In between the interface belongs to the
// claim alone.
TEST_F(ClaimTest, TheKernelDriverIsDetachedForTheClaimAndGivenBackOnRelease) {
  EmulatedPrinter &printer = addPrinter();
  printer.bindKernelDriver("usblp");
  startBus();
  const auto device = onlyDevice();
  ASSERT_EQ(bus->claimInterface(device, 0), kIOReturnSuccess);
  EXPECT_EQ(printer.driverEvents(), std::vector<std::string>{"detach"});
  EXPECT_EQ(printer.boundDriver(), "");
  EXPECT_EQ(printer.claimedInterfaces(), std::set<unsigned>{0});

  ASSERT_EQ(bus->releaseInterface(device, 0), kIOReturnSuccess);
  EXPECT_EQ(printer.driverEvents(), (std::vector<std::string>{"detach", "attach"}));
  EXPECT_EQ(printer.boundDriver(), "usblp");
}

TEST_F(ClaimTest, NoDriverNoDetachAndNothingToGiveBack) {
  EmulatedPrinter &printer = addPrinter();
  startBus();
  const auto device = onlyDevice();
  ASSERT_EQ(bus->claimInterface(device, 0), kIOReturnSuccess);
  ASSERT_EQ(bus->releaseInterface(device, 0), kIOReturnSuccess);
  EXPECT_TRUE(printer.driverEvents().empty());
}

// The detach comes before the claim, so a claim that fails has already taken the driver away. No
// release will follow a refused claim, which is why the failing call itself must attach the driver
// again; otherwise the system would be left without its printer driver.
TEST_F(ClaimTest, ADriverDetachedForAClaimThatFailsIsGivenBackAtOnce) {
  EmulatedPrinter &printer = addPrinter();
  printer.bindKernelDriver("usblp");
  printer.holdInterfaceElsewhere(true);
  startBus();
  EXPECT_EQ(bus->claimInterface(onlyDevice(), 0), kIOReturnExclusiveAccess);
  EXPECT_EQ(printer.driverEvents(), (std::vector<std::string>{"detach", "attach"}));
  EXPECT_EQ(printer.boundDriver(), "usblp");
}

}  // namespace
}  // namespace ostrel::test
