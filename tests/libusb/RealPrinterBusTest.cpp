// The libusb bus over printers emulated from real ones' descriptors (RealPrinters.cpp names the
// sources): the alternate setting each interface is presented in and the claim that selects it,
// a claim whose alternate cannot be selected, location IDs of printers on high-numbered ports and
// behind hubs, and what a user without access to the node is still told.
#include <algorithm>
#include <map>
#include <string>

#include "EmulatedBusFixture.h"
#include "NodeAccess.h"
#include "OstrelUsbXface/platform/CoreFoundation.h"
#include "RealPrinters.h"

namespace ostrel::test {
namespace {

// The result points into `info`, so it is valid only while that description is kept; the tests
// hold the description in a local first. An interface number the device does not have gives null.
const platform::InterfaceInfo *interfaceNumbered(const platform::DeviceInfo &info, std::uint8_t number) {
  for (const auto &interface : info.interfaces)
    if (interface.number == number) return &interface;
  return nullptr;
}

class RealPrinterTest : public EmulatedBusTest, public ::testing::WithParamInterface<RealPrinter> {
 protected:
  EmulatedPrinter &addRealPrinter(const RealPrinter &printer) {
    if (printer.description.sysName.find('.') != std::string::npos) {
      const std::string parent = printer.description.sysName.substr(0, printer.description.sysName.rfind('.'));
      addHub(parent, printer.description.busNumber, 90);
    }
    return addPrinter(printer.description);
  }
  // The label printer at a port path of bus 1, told apart by its serial number.
  void addLabelPrinter(const std::string &sysName, std::uint8_t deviceAddress, const std::string &serialNumber) {
    RealPrinter printer = labelPrinter();
    printer.description.busNumber = 1;
    printer.description.deviceAddress = deviceAddress;
    printer.description.sysName = sysName;
    printer.description.serialNumber = serialNumber;
    addPrinter(printer.description);
  }
  // The location of each printer on the bus (no hub), by serial number.
  std::map<std::string, std::uint32_t> printerLocations() {
    std::map<std::string, std::uint32_t> found;
    for (auto id : bus->devices()) {
      const auto info = bus->describe(id);
      if (info->deviceClass() != kUSBHubClass) found[info->serialNumber] = info->locationId;
    }
    return found;
  }
};

TEST_P(RealPrinterTest, ThePrinterInterfaceIsPresentedInTheAlternateThePrinterDriverPicks) {
  const RealPrinter &printer = GetParam();
  addRealPrinter(printer);
  startBus();
  // 0 stands for "not found". The search goes by vendor ID because a hub added for the printer is
  // listed among the devices too.
  platform::DeviceId device = 0;
  for (auto id : bus->devices())
    if (bus->describe(id)->vendorId() == printer.description.vendorId) device = id;
  ASSERT_NE(device, 0u);
  const auto info = bus->describe(device);
  const platform::InterfaceInfo *interface = interfaceNumbered(*info, printer.printerInterface);
  ASSERT_NE(interface, nullptr);
  EXPECT_EQ(interface->interfaceClass, printer.interfaceClass);
  EXPECT_EQ(interface->alternateSetting, printer.presentedAlternate);
  std::vector<std::uint8_t> addresses;
  for (const auto &endpoint : interface->endpoints) addresses.push_back(endpoint.address);
  // Order counts too: the endpoints are expected as the descriptors list them. Both alternates of
  // the inkjet's interface 1 have 0x04 and 0x85, so the addresses could not tell them apart
  // without the check of the alternate above.
  EXPECT_EQ(addresses, printer.endpoints);
  // No interface is presented in an IPP-over-USB alternate.
  for (const auto &other : info->interfaces) EXPECT_NE(other.interfaceProtocol, 4) << "interface " << int(other.number);
}

TEST_P(RealPrinterTest, TheClaimSelectsThePresentedAlternateAndTheEndpointsWork) {
  const RealPrinter &printer = GetParam();
  EmulatedPrinter &emulated = addRealPrinter(printer);
  emulated.setResponder([](const Bytes &) { return std::vector<Bytes>{Bytes{'o', 'k'}}; }, printer.inEndpoint);
  startBus();
  platform::DeviceId device = 0;
  for (auto id : bus->devices())
    if (bus->describe(id)->vendorId() == printer.description.vendorId) device = id;
  const auto info = bus->describe(device);
  const bool severalAlternates = interfaceNumbered(*info, printer.printerInterface)->alternateCount > 1;

  ASSERT_EQ(bus->claimInterface(device, printer.printerInterface), kIOReturnSuccess);
  EXPECT_EQ(emulated.currentAlternate(printer.printerInterface), printer.presentedAlternate);
  // Only an interface with a choice of alternates is sent SET_INTERFACE.
  const std::vector<std::pair<unsigned, unsigned>> selected =
      severalAlternates
          ? std::vector<std::pair<unsigned, unsigned>>{{printer.printerInterface, printer.presentedAlternate}}
          : std::vector<std::pair<unsigned, unsigned>>{};
  EXPECT_EQ(emulated.alternateSelections(), selected);

  Bytes request{'?'};
  std::uint32_t size = static_cast<std::uint32_t>(request.size());
  ASSERT_EQ(bus->transfer(device, printer.outEndpoint, request.data(), &size, 1000, 1000), kIOReturnSuccess);
  std::uint8_t answer[512];
  size = sizeof answer;
  ASSERT_EQ(bus->transfer(device, printer.inEndpoint, answer, &size, 5000, 5000), kIOReturnSuccess);
  EXPECT_EQ(Bytes(answer, answer + size), (Bytes{'o', 'k'}));
  EXPECT_EQ(bus->releaseInterface(device, printer.printerInterface), kIOReturnSuccess);
}

// GoogleTest builds the test names from these, so each printer's name has to be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Dumps, RealPrinterTest, ::testing::ValuesIn(realPrinters()),
                         [](const auto &param) { return std::string(param.param.name); });

using RealPrinterBusTest = RealPrinterTest;

TEST_F(RealPrinterBusTest, AClaimWhoseAlternateCannotBeSelectedLeavesNothingClaimed) {
  EmulatedPrinter &emulated = addPrinter(parallelCable().description);
  emulated.bindKernelDriver("usblp");
  // The driver is already detached when the selection stalls, so a failed claim has two things to
  // undo: the interface is released and usblp attached again.
  emulated.stallAlternateSelection(true);
  startBus();
  const auto device = onlyDevice();
  EXPECT_NE(bus->claimInterface(device, 0), kIOReturnSuccess);
  EXPECT_TRUE(emulated.claimedInterfaces().empty());
  EXPECT_EQ(emulated.driverEvents(), (std::vector<std::string>{"detach", "attach"}));
  EXPECT_EQ(emulated.boundDriver(), "usblp");
  // A printer with one alternate gets no such request, so nothing to stall.
  EmulatedPrinter &single = addPrinter(receiptPrinter().description);
  single.stallAlternateSelection(true);
  // There are two devices now, so onlyDevice() no longer fits. If the loop found no match, no
  // claim would be made and the check after it would fail on an empty set.
  for (auto id : bus->devices()) {
    if (bus->describe(id)->vendorId() == 0x0485) {
      EXPECT_EQ(bus->claimInterface(id, 0), kIOReturnSuccess);
    }
  }
  EXPECT_EQ(single.claimedInterfaces(), std::set<unsigned>{0});
}

TEST_F(RealPrinterBusTest, PrintersOnPorts1And17OfOneHubHaveLocationsOfTheirOwn) {
  addHub("1-1", 1, 9);
  addLabelPrinter("1-1.1", 2, "FIRST");
  addLabelPrinter("1-1.17", 3, "SECOND");
  startBus();
  EXPECT_EQ(printerLocations(), (std::map<std::string, std::uint32_t>{{"FIRST", 0x01110000}, {"SECOND", 0x01101100}}));
}

TEST_F(RealPrinterBusTest, APrinterOnRootPort16IsNotItsHubsNeighbour) {
  RealPrinter high = receiptPrinter();
  high.description.sysName = "1-16";
  RealPrinter low = labelPrinter();
  low.description.busNumber = 1;
  low.description.sysName = "1-1";
  addPrinter(high.description);
  addPrinter(low.description);
  startBus();
  std::vector<std::uint32_t> locations;
  for (auto id : bus->devices()) locations.push_back(bus->describe(id)->locationId);
  // Port 16 (0x10) is written 010, which gives 0x01010000; port 1 is the single digit 1, which
  // gives 0x01100000. Comparing vectors also fixes the order in which the bus lists the two.
  EXPECT_EQ(locations, (std::vector<std::uint32_t>{0x01010000, 0x01100000}));
}

TEST_F(RealPrinterBusTest, APrinterBehindTwoHubs) {
  // The receipt printer's Raspberry Pi has a hub of its own at port 1; one more hub in front of
  // the printer puts it two hubs away from the root.
  addHub("1-1", 1, 2);
  addHub("1-1.3", 1, 4);
  RealPrinter printer = receiptPrinter();
  printer.description.sysName = "1-1.3.2";
  addPrinter(printer.description);
  startBus();
  std::vector<std::uint32_t> locations;
  for (auto id : bus->devices())
    if (bus->describe(id)->deviceClass() != 9) locations.push_back(bus->describe(id)->locationId);
  // Bus 1, then ports 1, 3 and 2 with a digit each, then zeros. The two hubs are left out by their
  // device class, 9.
  EXPECT_EQ(locations, std::vector<std::uint32_t>{0x01132000});
}

TEST_F(RealPrinterBusTest, PathsTooLongForTheMacFormGetStableIdsOfTheirOwn) {
  // Ports 20 and 21 take three digits each: with a third port the path has no room in six.
  addHub("1-20", 1, 2);
  addHub("1-20.21", 1, 3);
  addLabelPrinter("1-20.21.3", 4, "FIRST");
  addLabelPrinter("1-20.21.4", 5, "SECOND");
  startBus();
  const auto seen = printerLocations();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen.at("FIRST") >> 24, 0u);
  EXPECT_EQ(seen.at("SECOND") >> 24, 0u);
  EXPECT_NE(seen.at("FIRST"), seen.at("SECOND"));
  // Another program (another bus) gives the same printers the same IDs.
  CFRunLoopRemoveSource(CFRunLoopGetCurrent(), bus->eventSource(), kCFRunLoopDefaultMode);
  bus->setListener(nullptr);
  bus.reset();
  startBus();
  EXPECT_EQ(printerLocations(), seen);
}

TEST_F(RealPrinterBusTest, AnUnconfiguredDeviceHasNoInterfacesButItsLocation) {
  RealPrinter printer = labelPrinter();
  printer.description.configured = false;
  addPrinter(printer.description);
  startBus();
  const auto info = bus->describe(onlyDevice());
  EXPECT_TRUE(info->interfaces.empty());
  // The location comes from the port path, which needs no configuration: 2-2 is bus 02, port 2 and
  // zeros.
  EXPECT_EQ(info->locationId, 0x02200000u);
}

TEST_F(RealPrinterBusTest, WithoutAccessToTheNodeTheDeviceIsStillDescribedAndNamedButNotOpened) {
  RealPrinter printer = labelPrinter();
  EmulatedPrinter &emulated = addPrinter(printer.description);
  startBus();
  const NodeWithoutWriteAccess node(emulated.nodeFile());
  const ThreadMeetsFileModes asAUser;
  if (!asAUser.active()) GTEST_SKIP() << "this process cannot give up overriding file modes";
  const auto device = onlyDevice();
  const auto info = bus->describe(device);
  EXPECT_EQ(info->serialNumber, "D4J193xxxxx");
  EXPECT_EQ(info->manufacturer, "Zebra Technologies");
  EXPECT_EQ(info->product, "ZTC ZD220-203dpi ZPL");

  EXPECT_EQ(bus->claimInterface(device, 0), kIOReturnNotPrivileged);
  EXPECT_EQ(bus->openDevice(device), kIOReturnNotPrivileged);
  // The standard requests for what the system tells everyone are answered from it.
  std::uint8_t descriptor[255] = {};
  std::uint32_t done = 0;
  ASSERT_EQ(bus->controlRequest(device, {0x80, kUSBRqGetDescriptor, 0x0100, 0, 18}, descriptor, 1000, &done),
            kIOReturnSuccess);
  EXPECT_EQ(done, 18u);
  EXPECT_EQ(descriptor[16], 3);  // iSerialNumber
  ASSERT_EQ(bus->controlRequest(device, {0x80, kUSBRqGetDescriptor, 0x0303, 0x0409, 255}, descriptor, 1000, &done),
            kIOReturnSuccess);
  EXPECT_EQ(done, 2u + 2u * 11u);
  EXPECT_EQ(descriptor[2], 'D');
  // A request the system cannot answer is refused for what it is.
  EXPECT_EQ(bus->controlRequest(device, {0x80, kUSBRqGetDescriptor, 0x0300, 0, 255}, descriptor, 1000, &done),
            kIOReturnNotPrivileged);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(bus->controlRequest(device, {0x40, 0xA0, 0x7F92, 0, 1}, descriptor, 1000, &done), kIOReturnNotPrivileged);
  // Nothing of it reached the device.
  EXPECT_TRUE(emulated.controlRequests().empty());
}

}  // namespace
}  // namespace ostrel::test
