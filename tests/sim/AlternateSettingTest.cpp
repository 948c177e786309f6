// Interfaces with several alternate settings on the simulated bus, beyond the contract every bus
// keeps (tests/buscontract: which alternate is presented, and that the claim selects it): only the
// endpoints of the alternate an interface is in take transfers, an alternate the interface does
// not list cannot be left selected, and JSON descriptions list alternates too.
#include <string>
#include <vector>

#include "SimBusTest.h"

namespace ostrel::test {
namespace {

// The cable whose alternates are presented as the contract says (tests/buscontract).
class CableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::Device device = testPrinter();
    device.interfaces = parallelCableAlternates();
    cable = simulator.attach(device);
    simulator.queueIn(cable, kIn, bytesOf("ready"));
  }

  IOReturn readIn(std::uint8_t endpoint = kIn) {
    std::uint8_t buffer[64];
    std::uint32_t size = sizeof buffer;
    return contract->transfer(cable, endpoint, buffer, &size, 100, 0);
  }

  sim::SimulatedBus simulator;
  // Initialized from simulator, so it must stay declared after it; members are also destroyed in
  // reverse order, which releases this pointer first.
  std::shared_ptr<platform::Bus> contract = contractOf(simulator);
  sim::DeviceId cable = 0;
};

// The simulator takes transfers without a claim, but only on the endpoints of the alternate the
// interface is in.
TEST_F(CableTest, UntilClaimedTheInterfaceIsInAlternateZeroWhichHasNoInEndpoint) {
  EXPECT_EQ(readIn(), kIOReturnIOError);
  ASSERT_EQ(contract->claimInterface(cable, 0), kIOReturnSuccess);
  EXPECT_EQ(readIn(), kIOReturnSuccess);
}

TEST_F(CableTest, AnEndpointOnlyTheAlternateLeftBehindHasIsGoneOnceTheClaimSelectsAnother) {
  ASSERT_TRUE(simulator.leaveInAlternate(cable, 0, 2));
  ASSERT_EQ(contract->claimInterface(cable, 0), kIOReturnSuccess);
  // The interrupt endpoint exists only in alternate 2.
  EXPECT_EQ(readIn(kStatusIn), kIOReturnIOError);
  EXPECT_EQ(readIn(), kIOReturnSuccess);
}

// The cable lists settings 0 to 2 of interface 0, so setting 3 is refused, and so is interface 1.
// A refused call leaves the current setting alone, and an interface that does not exist has no
// setting at all, which is distinct from setting 0.
TEST_F(CableTest, AnAlternateTheInterfaceDoesNotListCannotBeLeftSelected) {
  EXPECT_FALSE(simulator.leaveInAlternate(cable, 0, 3));
  EXPECT_FALSE(simulator.leaveInAlternate(cable, 1, 0));
  EXPECT_EQ(simulator.currentAlternate(cable, 0), 0);
  EXPECT_EQ(simulator.currentAlternate(cable, 1), std::nullopt);
}

// The JSON names neither class nor subclass, so the defaults have to make both entries printer
// alternates; otherwise alternate 0 would be presented. Address 0x01 appears in both, which is no
// duplicate because only one alternate is in effect at a time.
TEST(AlternateSettingJson, AlternatesShareEndpointsAndTheRegistrySeesTheBidirectionalOne) {
  std::string error;
  auto simulator = sim::SimulatedBus::fromJsonText(R"({"devices": [{"interfaces": [
      {"number": 0, "alternateSetting": 0, "protocol": 1, "endpoints": [{"address": "0x01"}]},
      {"number": 0, "alternateSetting": 1, "protocol": 2, "endpoints": [{"address": "0x01"}, {"address": "0x82"}]}]}]})",
                                                   &error);
  ASSERT_NE(simulator, nullptr) << error;
  const auto info = contractOf(*simulator)->describe(simulator->devices().at(0));
  ASSERT_TRUE(info.has_value());
  ASSERT_EQ(info->interfaces.size(), 1u);
  EXPECT_EQ(info->interfaces[0].alternateSetting, 1);
  EXPECT_EQ(info->interfaces[0].endpoints.size(), 2u);
}

}  // namespace
}  // namespace ostrel::test
