// Interfaces with several alternate settings on the simulated bus: which one the registry sees
// (the rule the kernel's printer driver follows), that a claim selects it, and that only the
// endpoints of the alternate an interface is in take transfers.
#include <ostream>
#include <string>
#include <vector>

#include "SimBusTest.h"

namespace ostrel::test {
namespace {

// Attaches printers whose one interface is listed once per alternate setting and checks, through
// the bus contract, which alternate describe() presents and which endpoints then take transfers.
// The parameterized cases look only at the presented choice. The CableTest cases go on to claim
// the interface and read, because the presented alternate takes effect with the claim and not
// before. The simulator's own calls, currentAlternate and leaveInAlternate, observe or prepare the
// state in between. The last test gets the same kind of device from JSON text.
constexpr std::uint8_t kInterruptIn = 0x83;

// Leaves the interface number at its default, so all alternates built here belong to one and the
// same interface; the tests rely on this when they expect a single entry in the registry.
sim::Interface alternate(std::uint8_t setting, std::uint8_t interfaceClass, std::uint8_t subClass,
                         std::uint8_t protocol, std::vector<sim::Endpoint> endpoints) {
  sim::Interface interface;
  interface.alternateSetting = setting;
  interface.interfaceClass = interfaceClass;
  interface.interfaceSubClass = subClass;
  interface.interfaceProtocol = protocol;
  interface.endpoints = std::move(endpoints);
  return interface;
}

// The alternates below share these endpoints, so the cases differ in which endpoints an alternate
// holds and not in how an endpoint is described.
const sim::Endpoint kOut{kPrinterOut, kUSBBulk, 64, 0};
const sim::Endpoint kIn{kPrinterIn, kUSBBulk, 64, 0};
const sim::Endpoint kStatusIn{kInterruptIn, kUSBInterrupt, 4, 1};

struct PresentationCase {
  const char *name;
  std::vector<sim::Interface> alternates;  // of interface 0, in the order listed
  // The setting's own number, not its position in the list: in AlternateZeroWhenListedLater it is
  // 0 although that alternate is listed second.
  std::uint8_t presented;
  // Addresses in the order the presented alternate lists them; the comparison is between vectors,
  // so order counts.
  std::vector<std::uint8_t> endpoints;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in failure messages;
// without it the struct would be dumped as raw bytes.
void PrintTo(const PresentationCase &c, std::ostream *out) { *out << c.name; }

class PresentationTest : public ::testing::TestWithParam<PresentationCase> {};

TEST_P(PresentationTest, TheRegistrySeesTheAlternateThePrinterDriverWouldPick) {
  const PresentationCase &c = GetParam();
  sim::SimulatedBus simulator;
  sim::Device device = testPrinter();
  device.interfaces = c.alternates;
  const sim::DeviceId id = simulator.attach(device);
  const auto info = contractOf(simulator)->describe(id);
  ASSERT_TRUE(info.has_value());
  // However many alternates a device lists, the registry has one entry per interface. The
  // assertion also keeps the index below within bounds.
  ASSERT_EQ(info->interfaces.size(), 1u);
  const platform::InterfaceInfo &interface = info->interfaces[0];
  EXPECT_EQ(interface.alternateSetting, c.presented);
  // Counts the alternates that were passed over too: 3 for the first case, although only number 1
  // is presented.
  EXPECT_EQ(interface.alternateCount, c.alternates.size());
  std::vector<std::uint8_t> addresses;
  for (const auto &endpoint : interface.endpoints) addresses.push_back(endpoint.address);
  EXPECT_EQ(addresses, c.endpoints);
}

// Together the cases fix an order of preference among the printer alternates (class 7, subclass
// 1): protocol 2 if it has a bulk IN endpoint, then protocol 1, then protocol 3. Protocol 4 does
// not count as a printer alternate here. When no alternate qualifies, number 0 is presented
// wherever it is listed, and without a number 0 the first one listed. So {3: protocol 4, 1: vendor
// class} gives 3.
INSTANTIATE_TEST_SUITE_P(
    Rule, PresentationTest,
    ::testing::Values(
        // A USB-to-parallel cable: unidirectional alternate 0, bidirectional alternate 1.
        PresentationCase{"BidirectionalInAlternateOne",
                         {alternate(0, 7, 1, 1, {kOut}), alternate(1, 7, 1, 2, {kOut, kIn}),
                          alternate(2, 255, 0, 255, {kOut, kIn, kStatusIn})},
                         1,
                         {kPrinterOut, kPrinterIn}},
        PresentationCase{"OnlyAlternateTwo", {alternate(2, 7, 1, 2, {kOut, kIn})}, 2, {kPrinterOut, kPrinterIn}},
        PresentationCase{"IppOverUsbNeverBeforeAClassicOne",
                         {alternate(0, 7, 1, 2, {kOut, kIn}), alternate(1, 7, 1, 4, {kOut, kIn})},
                         0,
                         {kPrinterOut, kPrinterIn}},
        PresentationCase{"IppOverUsbNeverBeforeAlternateZero",
                         {alternate(0, 255, 0, 255, {kOut, kIn, kStatusIn}), alternate(1, 7, 1, 4, {kOut, kIn})},
                         0,
                         {kPrinterOut, kPrinterIn, kInterruptIn}},
        PresentationCase{"UnidirectionalBeforeIeee1284Dot4",
                         {alternate(0, 7, 1, 3, {kOut, kIn}), alternate(1, 7, 1, 1, {kOut})},
                         1,
                         {kPrinterOut}},
        PresentationCase{"Ieee1284Dot4WhenItIsTheOnlyPrinterOne",
                         {alternate(0, 255, 0, 0, {kOut}), alternate(1, 7, 1, 3, {kOut, kIn})},
                         1,
                         {kPrinterOut, kPrinterIn}},
        // A bidirectional alternate without a bulk IN endpoint is none.
        PresentationCase{"BidirectionalWithoutBulkInIsNone",
                         {alternate(0, 7, 1, 1, {kOut}), alternate(1, 7, 1, 2, {kOut, kStatusIn})},
                         0,
                         {kPrinterOut}},
        PresentationCase{"AlternateZeroWhenListedLater",
                         {alternate(1, 255, 0, 0, {kOut}), alternate(0, 255, 0, 0, {kOut, kIn})},
                         0,
                         {kPrinterOut, kPrinterIn}},
        PresentationCase{"FirstListedWithoutAlternateZero",
                         {alternate(3, 7, 1, 4, {kOut, kIn}), alternate(1, 255, 0, 0, {kOut})},
                         3,
                         {kPrinterOut, kPrinterIn}}),
    [](const auto &param) { return std::string(param.param.name); });

// The parallel cable of the first case, attached with its alternates.
class CableTest : public ::testing::Test {
 protected:
  // The packet is queued before any claim, so a read that fails in these tests fails because of
  // the alternate and not for want of data. It has to survive the change of alternate, since the
  // reads after the claim depend on it.
  void SetUp() override {
    sim::Device device = testPrinter();
    device.interfaces = {alternate(0, 7, 1, 1, {kOut}), alternate(1, 7, 1, 2, {kOut, kIn}),
                         alternate(2, 255, 0, 255, {kOut, kIn, kStatusIn})};
    cable = simulator.attach(device);
    simulator.queueIn(cable, kPrinterIn, bytesOf("ready"));
  }

  // Gives back only the status; the bytes read go into a local buffer and are dropped. The size is
  // passed by pointer, so it is set afresh for each call.
  IOReturn readIn(std::uint8_t endpoint = kPrinterIn) {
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

// One packet serves both reads: had the refused read consumed it, the read after the claim would
// find nothing.
TEST_F(CableTest, UntilClaimedTheInterfaceIsInAlternateZeroWhichHasNoInEndpoint) {
  EXPECT_EQ(simulator.currentAlternate(cable, 0), 0);
  EXPECT_EQ(readIn(), kIOReturnIOError);
  ASSERT_EQ(contract->claimInterface(cable, 0), kIOReturnSuccess);
  EXPECT_EQ(simulator.currentAlternate(cable, 0), 1);
  EXPECT_EQ(readIn(), kIOReturnSuccess);
}

// Starts from alternate 2, which is neither the default nor the presented one, so a claim that did
// nothing and a claim that reset to 0 would both be noticed.
TEST_F(CableTest, TheClaimSelectsThePresentedAlternateWhereverAnEarlierProgramLeftIt) {
  ASSERT_TRUE(simulator.leaveInAlternate(cable, 0, 2));
  EXPECT_EQ(simulator.currentAlternate(cable, 0), 2);
  ASSERT_EQ(contract->claimInterface(cable, 0), kIOReturnSuccess);
  EXPECT_EQ(simulator.currentAlternate(cable, 0), 1);
  // The interrupt endpoint exists only in alternate 2.
  EXPECT_EQ(readIn(kInterruptIn), kIOReturnIOError);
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
