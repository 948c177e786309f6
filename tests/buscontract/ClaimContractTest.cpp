// Claims: another client's claim excludes ours until it is given up; a release gives the interface
// back; the claim selects the alternate setting the interface is presented in, wherever an earlier
// program left it; which alternate that is, and the order devices are listed in.
#include <ostream>
#include <string>
#include <vector>

#include "BusContractTest.h"

namespace ostrel::test {
namespace {

// Checks claims and releases, the choice of alternate setting, and what describe and devices
// report, on whichever bus the suite is instantiated with. A test prepares sim::Device
// descriptions, or takes the default one, and hands them to start, which has to come before
// anything touches bus(), device, printer or devices. From then on bus() is the side being judged,
// while printer and devices[i] are the device's end, used to arrange a situation and to see what
// reached the device.
TEST_P(BusContractTest, AnInterfaceAnotherClientHoldsIsExclusiveAccessUntilItIsFreed) {
  ASSERT_NO_FATAL_FAILURE(start());
  printer->holdInterfaceElsewhere(0, true);
  // A refused claim must leave nothing half done: all five attempts get the same answer, and the
  // claim after the other client lets go still succeeds.
  for (int attempt = 0; attempt < 5; ++attempt) {
    SCOPED_TRACE(attempt);
    EXPECT_EQ(bus().claimInterface(device, 0), kIOReturnExclusiveAccess);
  }
  printer->holdInterfaceElsewhere(0, false);
  EXPECT_EQ(bus().claimInterface(device, 0), kIOReturnSuccess);
  EXPECT_EQ(bus().releaseInterface(device, 0), kIOReturnSuccess);
}

TEST_P(BusContractTest, AReleaseGivesTheInterfaceBackAndASecondOneHasNothingToGive) {
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_EQ(bus().releaseInterface(device, 0), kIOReturnNotOpen);
  ASSERT_EQ(bus().claimInterface(device, 0), kIOReturnSuccess);
  EXPECT_EQ(bus().releaseInterface(device, 0), kIOReturnSuccess);
  // Claims are not left over after a release: one claim is good for one release. The claim that
  // follows shows that the refused release did no harm.
  EXPECT_EQ(bus().releaseInterface(device, 0), kIOReturnNotOpen);
  EXPECT_EQ(bus().claimInterface(device, 0), kIOReturnSuccess);
  EXPECT_EQ(bus().releaseInterface(device, 0), kIOReturnSuccess);
}

const sim::Endpoint kBulkOutEndpoint{kOut, kUSBBulk, 64, 0};
const sim::Endpoint kBulkInEndpoint{kIn, kUSBBulk, 64, 0};
const sim::Endpoint kStatusEndpoint{kStatusIn, kUSBInterrupt, 4, 1};

TEST_P(BusContractTest, TheClaimSelectsThePresentedAlternateWhereverAnEarlierProgramLeftTheInterface) {
  sim::Device cable = contractPrinter();
  cable.interfaces = parallelCableAlternates();
  ASSERT_NO_FATAL_FAILURE(start({cable}));
  EXPECT_EQ(printer->currentAlternate(0), 0u);
  // Alternate 2 is neither the interface's starting alternate 0 nor the presented alternate 1, so
  // a bus that selects nothing at the claim, or that falls back to 0, fails the check below.
  printer->leaveInAlternate(0, 2);
  EXPECT_EQ(printer->currentAlternate(0), 2u);
  // Queued before the claim, so the read also shows that data already waiting in the device
  // survives the change of alternate.
  printer->queueIn(kIn, bytesOf("ready"));
  ASSERT_EQ(bus().claimInterface(device, 0), kIOReturnSuccess);
  EXPECT_EQ(printer->currentAlternate(0), 1u);
  const Read ready = read();
  EXPECT_EQ(ready.status, kIOReturnSuccess);
  EXPECT_EQ(ready.bytes(), bytesOf("ready"));
}

// Which alternate an interface is presented in, as the kernel's printer driver picks one: a printer
// alternate, bidirectional before unidirectional before IEEE 1284.4, never IPP-over-USB before
// alternate 0; any other interface in alternate 0, or its first listed one without an alternate 0.
struct PresentationCase {
  const char *name;
  std::vector<sim::Interface> alternates;  // of interface 0, in the order listed
  // The alternate's own number, not its place in the list: AlternateZeroWhenListedLater expects 0
  // for the second entry, and FirstListedWithoutAlternateZero expects 3 for the first.
  std::uint8_t presented;
  // Endpoint addresses of the presented alternate alone, in its own order. They catch a bus that
  // reports the right number with another alternate's endpoints.
  std::vector<std::uint8_t> endpoints;
};

// The table is built once, on the first call, and the same vector is returned each time. The test
// below relies on that when it walks the cases twice and matches them by index.
const std::vector<PresentationCase> &presentationCases() {
  static const std::vector<PresentationCase> cases = {
      {"BidirectionalInAlternateOne", parallelCableAlternates(), 1, {kOut, kIn}},
      {"OnlyAlternateTwo", {alternateOf(2, 7, 1, 2, {kBulkOutEndpoint, kBulkInEndpoint})}, 2, {kOut, kIn}},
      {"IppOverUsbNeverBeforeAClassicOne",
       {alternateOf(0, 7, 1, 2, {kBulkOutEndpoint, kBulkInEndpoint}),
        alternateOf(1, 7, 1, 4, {kBulkOutEndpoint, kBulkInEndpoint})},
       0,
       {kOut, kIn}},
      {"IppOverUsbNeverBeforeAlternateZero",
       {alternateOf(0, 255, 0, 255, {kBulkOutEndpoint, kBulkInEndpoint, kStatusEndpoint}),
        alternateOf(1, 7, 1, 4, {kBulkOutEndpoint, kBulkInEndpoint})},
       0,
       {kOut, kIn, kStatusIn}},
      {"UnidirectionalBeforeIeee1284Dot4",
       {alternateOf(0, 7, 1, 3, {kBulkOutEndpoint, kBulkInEndpoint}), alternateOf(1, 7, 1, 1, {kBulkOutEndpoint})},
       1,
       {kOut}},
      {"Ieee1284Dot4WhenItIsTheOnlyPrinterOne",
       {alternateOf(0, 255, 0, 0, {kBulkOutEndpoint}), alternateOf(1, 7, 1, 3, {kBulkOutEndpoint, kBulkInEndpoint})},
       1,
       {kOut, kIn}},
      // A bidirectional alternate without a bulk IN endpoint is none.
      {"BidirectionalWithoutBulkInIsNone",
       {alternateOf(0, 7, 1, 1, {kBulkOutEndpoint}), alternateOf(1, 7, 1, 2, {kBulkOutEndpoint, kStatusEndpoint})},
       0,
       {kOut}},
      {"AlternateZeroWhenListedLater",
       {alternateOf(1, 255, 0, 0, {kBulkOutEndpoint}), alternateOf(0, 255, 0, 0, {kBulkOutEndpoint, kBulkInEndpoint})},
       0,
       {kOut, kIn}},
      {"FirstListedWithoutAlternateZero",
       {alternateOf(3, 7, 1, 4, {kBulkOutEndpoint, kBulkInEndpoint}), alternateOf(1, 255, 0, 0, {kBulkOutEndpoint})},
       3,
       {kOut, kIn}},
  };
  return cases;
}

TEST_P(BusContractTest, EachInterfaceIsPresentedInTheAlternateThePrinterDriverWouldPick) {
  // One device a case, each on a root port of its own.
  std::vector<sim::Device> cables;
  for (const PresentationCase &c : presentationCases()) {
    // The size is read before the push, so case i sits at kLocation + i * 0x100000: the first at
    // kLocation itself, the third at kLocation + 0x200000. Two cases at one location could not be
    // told apart by a bus that finds devices by location.
    sim::Device cable = contractPrinter(kLocation + static_cast<std::uint32_t>(cables.size()) * 0x100000);
    cable.serialNumber = c.name;
    cable.interfaces = c.alternates;
    cables.push_back(cable);
  }
  ASSERT_NO_FATAL_FAILURE(start(cables));
  for (std::size_t i = 0; i < cables.size(); ++i) {
    // devices is indexed in the order the descriptions were given to start, so devices[i] belongs
    // to case i.
    const PresentationCase &c = presentationCases()[i];
    SCOPED_TRACE(c.name);
    const auto info = bus().describe(devices[i]->id());
    // Fatal because info is dereferenced next; a failure here ends the test, and the cases after
    // it go unchecked.
    ASSERT_TRUE(info.has_value());
    ASSERT_EQ(info->interfaces.size(), 1u);
    const platform::InterfaceInfo &interface = info->interfaces[0];
    EXPECT_EQ(interface.alternateSetting, c.presented);
    // The count covers every alternate of the interface, not just the presented one: 2 for
    // IppOverUsbNeverBeforeAClassicOne, 1 for OnlyAlternateTwo.
    EXPECT_EQ(interface.alternateCount, c.alternates.size());
    std::vector<std::uint8_t> addresses;
    for (const auto &endpoint : interface.endpoints) addresses.push_back(endpoint.address);
    EXPECT_EQ(addresses, c.endpoints);
  }
}

TEST_P(BusContractTest, TheDeviceIsDescribedAsItDescribesItself) {
  ASSERT_NO_FATAL_FAILURE(start());
  const auto info = bus().describe(device);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->vendorId(), kVendor);
  EXPECT_EQ(info->productId(), kProduct);
  // Release and USB version are binary-coded decimal, as in the descriptor: 0x0100 is 1.00 and
  // 0x0200 is 2.00.
  EXPECT_EQ(info->releaseNumber(), 0x0100);
  EXPECT_EQ(info->usbVersion(), 0x0200);
  EXPECT_EQ(info->locationId, kLocation);
  EXPECT_EQ(info->serialNumber, "OST0001");
  // The raw descriptor is checked beside the decoded fields: byte 0 is its length, byte 1 its
  // type, and byte 16 the index of the serial number string.
  EXPECT_EQ(info->deviceDescriptor[0], kUSBDeviceDescLength);
  EXPECT_EQ(info->deviceDescriptor[1], kUSBDeviceDesc);
  EXPECT_EQ(info->deviceDescriptor[16], 3);  // iSerialNumber
  ASSERT_EQ(info->interfaces.size(), 1u);
  const platform::InterfaceInfo &interface = info->interfaces[0];
  EXPECT_EQ(interface.number, 0);
  EXPECT_EQ(interface.interfaceClass, kUSBPrintingInterfaceClass);
  EXPECT_EQ(interface.interfaceSubClass, kUSBPrintingSubClass);
  EXPECT_EQ(interface.interfaceProtocol, kUSBPrintingProtocolBidirectional);
  ASSERT_EQ(interface.endpoints.size(), 3u);
  EXPECT_EQ(interface.endpoints[0].address, kOut);
  EXPECT_EQ(interface.endpoints[0].transferType, kUSBBulk);
  EXPECT_EQ(interface.endpoints[0].maxPacketSize, kPacketSize);
  EXPECT_EQ(interface.endpoints[1].address, kIn);
  EXPECT_EQ(interface.endpoints[1].transferType, kUSBBulk);
  EXPECT_EQ(interface.endpoints[2].address, kStatusIn);
  EXPECT_EQ(interface.endpoints[2].transferType, kUSBInterrupt);
  EXPECT_EQ(interface.endpoints[2].maxPacketSize, 8);
  EXPECT_EQ(interface.endpoints[2].interval, 10);
}

TEST_P(BusContractTest, DevicesAreListedByLocationEachWithAnIdOfItsOwn) {
  std::vector<sim::Device> printers;
  // The locations are neither ascending nor descending, so a bus that lists devices in the order
  // they were added, or in reverse, fails.
  for (std::uint32_t location : {0x14200000u, 0x02100000u, 0x14100000u}) {
    printers.push_back(contractPrinter(location));
    // to_string writes decimal, so 0x02100000 gives the serial number AT34603008. Each printer
    // gets a different one.
    printers.back().serialNumber = "AT" + std::to_string(location);
  }
  ASSERT_NO_FATAL_FAILURE(start(printers));
  const std::vector<platform::DeviceId> ids = bus().devices();
  // Sorted by location, the second printer (0x02100000) comes first, then the third (0x14100000),
  // then the first (0x14200000).
  EXPECT_EQ(ids, (std::vector<platform::DeviceId>{devices[1]->id(), devices[2]->id(), devices[0]->id()}));
  std::vector<std::uint32_t> locations;
  for (platform::DeviceId id : ids) locations.push_back(bus().describe(id)->locationId);
  EXPECT_EQ(locations, (std::vector<std::uint32_t>{0x02100000, 0x14100000, 0x14200000}));
  EXPECT_EQ(bus().devices(), ids) << "listing again names the same attachments the same way";
}

}  // namespace
}  // namespace ostrel::test
