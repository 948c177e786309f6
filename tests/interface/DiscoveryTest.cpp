// Finding an interface: exact identity matching, stepping and rewinding, the location search,
// the confirmations, and the C functions that hand results out.
#include <string>
#include <vector>

#include "InterfaceFixture.h"

namespace ostrel::test {
namespace {

// The tests put simulated devices on the bus, search through the C functions or an InterfaceView,
// and identify the interface found by its location, class or number. The call log shows how a
// search got there, and live-object counts compared with atStart show that clients, plug-ins and
// iterators went back. Devices are attached before the object is built, because construction with
// three nonzero ids already searches.
constexpr UInt16 kOtherProduct = 0x0202;
// An ordinary id to the search: it finds a device that itself reports 0xFFFF and does not stand
// for the printer's vendor.
constexpr UInt16 kAnyVendor = 0xFFFF;

// Starts from the test printer, so whatever is not set here keeps the printer's value. The
// interface list is replaced whole, not added to.
sim::Device deviceWith(UInt16 vendorId, UInt16 productId, UInt32 locationId, std::vector<sim::Interface> interfaces) {
  sim::Device device = testPrinter(productId, locationId);
  device.vendorId = vendorId;
  device.interfaces = std::move(interfaces);
  return device;
}

sim::Interface interfaceOf(UInt8 number, UInt8 interfaceClass) {
  sim::Interface interface;
  interface.number = number;
  interface.interfaceClass = interfaceClass;
  // Addresses are spread by interface number so that two interfaces of one device do not share an
  // endpoint: number 0 gets 0x01 and 0x82, number 1 gets 0x03 and 0x84. The high bit marks the IN
  // direction.
  interface.endpoints = {{static_cast<std::uint8_t>(0x01 + number * 2), kUSBBulk, 64, 0},
                         {static_cast<std::uint8_t>(0x82 + number * 2), kUSBBulk, 64, 0}};
  return interface;
}

UInt8 interfaceNumberOf(OstrelUsbInterface *object) {
  IOUSBInterfaceInterface190 **client = object->GetDeviceInterface();
  // Returned when there is no client or the call writes nothing; it differs from the numbers 0 and
  // 1 used here, so a failed read cannot pass as an interface.
  UInt8 number = 0xEE;
  if (client != nullptr) (*client)->GetInterfaceNumber(client, &number);
  return number;
}

class DiscoveryTest : public InterfaceTest {};

// One zero among the three is enough to suppress the search, so each row zeroes a different field.
struct NoSearchCase {
  UInt16 vendorId;
  UInt16 productId;
  UInt8 interfaceClass;
};

class ConstructionWithAZeroTest : public InterfaceTest, public ::testing::WithParamInterface<NoSearchCase> {};

TEST_P(ConstructionWithAZeroTest, MakesNoSearchAndTheGettersAnswerZeroWithoutACall) {
  attachPrinter();
  UsbInterfaceHandle handle = CreateUsbInterface(GetParam().vendorId, GetParam().productId, GetParam().interfaceClass);
  // Counted before the log is cleared, because this covers the constructor while the check after
  // the getters covers the getters alone.
  EXPECT_EQ(count("IOIteratorNext"), 0u);
  platform::clearCallLog();

  // Nonzero start values reveal a getter that returns 0 but leaves its out-parameter unwritten.
  UInt16 vendor = 0xBEEF;
  UInt8 interfaceClass = 0xEE;
  UInt32 location = 0xDEADBEEF;
  EXPECT_EQ(UsbInterfaceGetVendorId(handle, &vendor), 0);
  // Zero even in the rows that passed kVendor: ids given to a construction that did not search are
  // not reported as those of a found interface.
  EXPECT_EQ(vendor, 0);
  EXPECT_EQ(UsbInterfaceGetDeviceClass(handle, &interfaceClass), 0);
  EXPECT_EQ(interfaceClass, 0);
  EXPECT_EQ(UsbInterfaceGetLocationID(handle, &location), 0u);
  EXPECT_EQ(location, 0u);
  EXPECT_TRUE(names().empty());
  ReleaseUsbInterface(handle);
}

INSTANTIATE_TEST_SUITE_P(Cases, ConstructionWithAZeroTest,
                         ::testing::Values(NoSearchCase{0, kProduct, 7}, NoSearchCase{kVendor, 0, 7},
                                           NoSearchCase{kVendor, kProduct, 0}),
                         [](const auto &generated) {
                           if (generated.param.vendorId == 0) return "VendorZero";
                           return generated.param.productId == 0 ? "ProductZero" : "ClassZero";
                         });

// Three devices: the printer (class 7), a second product of the same vendor with a class-0
// interface, and a device of vendor 0xFFFF with a vendor-specific interface.
struct MatchCase {
  const char *name;
  UInt16 vendorId;
  UInt16 productId;
  UInt8 interfaceClass;
  UInt32 expectedLocation;  // 0: no match
};

class IdentityMatchTest : public InterfaceTest, public ::testing::WithParamInterface<MatchCase> {};

TEST_P(IdentityMatchTest, MatchesExactlyWithoutWildcards) {
  const MatchCase &c = GetParam();
  attachPrinter();
  bus->attach(deviceWith(kVendor, kOtherProduct, 0x14200000, {interfaceOf(0, 0)}));
  bus->attach(deviceWith(kAnyVendor, kAnyVendor, 0x14300000, {interfaceOf(0, 255)}));
  // Zero ids make no search, so the call below is the first one and starts with no current
  // interface.
  UsbInterfaceHandle handle = CreateUsbInterface(0, 0, 0);

  // One field drives both checks. For 0 the search must report false and the location must read 0;
  // for 0x14200000 it must report true and stand at that device.
  EXPECT_EQ(UsbInterfaceFindInterface(handle, c.vendorId, c.productId, c.interfaceClass), c.expectedLocation != 0);
  UInt32 location = 0;
  EXPECT_EQ(UsbInterfaceGetLocationID(handle, &location), c.expectedLocation);
  ReleaseUsbInterface(handle);
}

// The NoWildcard rows each change one field of the printer's own identity, so a search that took
// that value as a wildcard would wrongly end at kLocation.
INSTANTIATE_TEST_SUITE_P(
    Cases, IdentityMatchTest,
    ::testing::Values(MatchCase{"Printer", kVendor, kProduct, 7, kLocation},
                      MatchCase{"ClassZeroIsNoWildcard", kVendor, kProduct, 0, 0},
                      MatchCase{"ClassZeroMatchesClassZero", kVendor, kOtherProduct, 0, 0x14200000},
                      MatchCase{"VendorFFFFMatchesOnlyFFFF", kAnyVendor, kAnyVendor, 255, 0x14300000},
                      MatchCase{"VendorFFFFIsNoWildcard", kAnyVendor, kProduct, 7, 0},
                      MatchCase{"ProductDontCareIsNoWildcard", kVendor, kIOUSBFindInterfaceDontCare, 7, 0},
                      MatchCase{"AllZero", 0, 0, 0, 0}),
    [](const auto &generated) { return std::string(generated.param.name); });

TEST_F(DiscoveryTest, NextInterfaceStepsOnUntilTheEndAndOnlyARewindingSearchStartsOver) {
  // Both interfaces have the same identity and location, which leaves the interface number as the
  // way to tell the steps apart.
  bus->attach(deviceWith(kVendor, kProduct, kLocation, {interfaceOf(0, 255), interfaceOf(1, 255)}));
  object = new InterfaceView(kVendor, kProduct, 255);
  ASSERT_NE(object->mInterface, nullptr);
  EXPECT_EQ(interfaceNumberOf(object), 0);

  IOUSBInterfaceInterface190 **handedOut = nullptr;
  EXPECT_EQ(UsbInterfaceGetNextInterfaceHandle(object, &handedOut), object->mInterface);
  EXPECT_EQ(handedOut, object->mInterface);
  ASSERT_NE(handedOut, nullptr);
  EXPECT_EQ(interfaceNumberOf(object), 1);

  EXPECT_EQ(UsbInterfaceGetNextInterfaceHandle(object, &handedOut), nullptr);
  // The variable still held the previous client, so null here proves that the end of the search is
  // written out as well as returned.
  EXPECT_EQ(handedOut, nullptr);
  // Stepping again after the end stays at the end; a plain step does not rewind the iterator.
  EXPECT_EQ(object->FindNextInterface(), nullptr);

  EXPECT_NE(object->FindInterface(kVendor, kProduct, 255), nullptr);
  EXPECT_EQ(interfaceNumberOf(object), 0);
}

TEST_F(DiscoveryTest, SearchingAgainRewindsAndReplacesTheUserClient) {
  attachPrinter();
  object = new InterfaceView(kVendor, kProduct, 7);
  IOUSBInterfaceInterface190 **first = object->mInterface;
  ASSERT_NE(first, nullptr);
  // Drops the constructor's calls, so the order and counts below belong to the second search
  // alone.
  platform::clearCallLog();

  EXPECT_NE(object->FindInterface(kVendor, kProduct, 7), nullptr);
  EXPECT_EQ(object->GetLocationID(), kLocation);
  const std::vector<std::string> log = names();
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[0], "IOIteratorReset");
  EXPECT_EQ(log[1], "Release");  // the first search's client goes before the step
  EXPECT_EQ(count("IOCreatePlugInInterfaceForService"), 1u);
  // One client above the start, not two: the second search's client takes the place of the first.
  EXPECT_EQ(platform::liveObjects().userClients, atStart.userClients + 1);
}

TEST_F(DiscoveryTest, NextWithoutCurrentInterfaceLooksForTheStoredIdsWithClassZero) {
  attachPrinter(kProduct, 0x14100000);
  bus->attach(deviceWith(kVendor, kProduct, 0x14200000, {interfaceOf(0, 0)}));
  bus->attach(testPrinter(kProduct, 0x14300000));
  // Stands at 0x14100000, class 7. The next search takes its key from this current interface, so
  // it passes the class-0 device at 0x14200000 and stops at 0x14300000.
  object = new InterfaceView(kVendor, kProduct, 7);
  ASSERT_NE(object->FindNextInterface(), nullptr);  // same identity: the third device, class 7
  EXPECT_EQ(object->GetLocationID(), 0x14300000u);
  EXPECT_EQ(object->FindNextInterface(), nullptr);
  // The ids outlive the exhausted search, and the search after the reset depends on them.
  EXPECT_EQ(object->mVendorId, kVendor);
  EXPECT_EQ(object->mProductId, kProduct);

  // Rewound by hand because FindNextInterface does not do it. With no current interface the key is
  // the stored vendor and product with class 0, so the walk passes 0x14100000 and stops at
  // 0x14200000.
  IOIteratorReset(object->mIterator);
  platform::clearCallLog();
  ASSERT_NE(object->FindNextInterface(), nullptr);
  EXPECT_EQ(object->GetLocationID(), 0x14200000u);  // the class-0 interface
}

TEST_F(DiscoveryTest, LocationSearchFindsThatInterfaceAndHandsOutItsClient) {
  attachPrinter(kProduct, 0x14100000);
  bus->attach(testPrinter(kOtherProduct, 0x14220000));
  // Stands at the kProduct device first, so finding kOtherProduct below shows that a location
  // search pays no heed to the ids given here.
  UsbInterfaceHandle handle = CreateUsbInterface(kVendor, kProduct, 7);
  IOUSBInterfaceInterface190 **handedOut = nullptr;

  // The location ID comes third, after the out-pointer.
  ASSERT_NE(UsbInterfaceGetInterfaceHandleWithLocationID(handle, &handedOut, 0x14220000), nullptr);
  UInt16 product = 0;
  EXPECT_EQ(UsbInterfaceGetProductId(handle, &product), kOtherProduct);
  EXPECT_EQ(product, kOtherProduct);
  // The handed-out client is asked directly, which shows that it belongs to the interface found
  // and not to the one the handle stood at before.
  ASSERT_NE(handedOut, nullptr);
  UInt32 location = 0;
  (*handedOut)->GetLocationID(handedOut, &location);
  EXPECT_EQ(location, 0x14220000u);
  ReleaseUsbInterface(handle);
}

TEST_F(DiscoveryTest, UnknownLocationFindsNothingAndExhaustsTheIterator) {
  attachPrinter();
  object = new InterfaceView(kVendor, kProduct, 7);
  EXPECT_EQ(object->GetInterface(0x99900000), nullptr);
  // The location search ran the iterator to its end, and a step does not rewind it, so the
  // attached printer is not found again.
  EXPECT_EQ(object->GetNextInterface(), nullptr);
  // The client opened by the constructor is gone too: a failed search leaves no current interface
  // behind.
  EXPECT_EQ(platform::liveObjects().userClients, atStart.userClients);
}

TEST_F(DiscoveryTest, ClassIsTheInterfacesNotTheDevices) {
  sim::Device composite = testPrinter();
  // The device reports class 0 and its first interface class 255, so an answer of 7 can come only
  // from interface 1.
  composite.deviceClass = 0;
  composite.interfaces = {interfaceOf(0, 255), interfaceOf(1, 7)};
  bus->attach(composite);
  UsbInterfaceHandle handle = CreateUsbInterface(kVendor, kProduct, 7);
  UInt8 interfaceClass = 0;
  EXPECT_EQ(UsbInterfaceGetDeviceClass(handle, &interfaceClass), 7);
  EXPECT_EQ(interfaceClass, 7);
  UInt16 vendor = 0;
  EXPECT_EQ(UsbInterfaceGetVendorId(handle, &vendor), kVendor);
  EXPECT_EQ(vendor, kVendor);
  ReleaseUsbInterface(handle);
}

TEST_F(DiscoveryTest, InitializeStandsAtTheFirstServiceOfItsIteratorAndOwnsIt) {
  // Made before the printer is attached, so it has no service to give; the second iterator is made
  // afterwards and has one.
  io_iterator_t empty = 0;
  ASSERT_EQ(IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching(kIOUSBInterfaceClassName), &empty),
            kIOReturnSuccess);
  attachPrinter();
  io_iterator_t full = 0;
  ASSERT_EQ(IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching(kIOUSBInterfaceClassName), &full),
            kIOReturnSuccess);
  object = new InterfaceView(0, 0, 0);

  EXPECT_EQ(object->Initialize(empty), nullptr);
  // A second Initialize takes the place of the first, whose iterator must then be released as well
  // for the count at the end to hold.
  EXPECT_NE(object->Initialize(full), nullptr);
  EXPECT_EQ(object->GetDeviceVendor(), kVendor);
  // Deleted here because the count below is meaningful only after the destructor has given back
  // what the object owns.
  delete object;
  object = nullptr;
  // Both iterators and the object's own went back.
  EXPECT_EQ(platform::liveObjects().ioObjects, atStart.ioObjects);
}

TEST_F(DiscoveryTest, StepWithoutIteratorMakesANewClientForTheSameService) {
  attachPrinter();
  object = new InterfaceView(kVendor, kProduct, 7);
  // Released before the member is zeroed; otherwise the reference would be lost and the iterator
  // would leak.
  IOObjectRelease(object->mIterator);
  object->mIterator = 0;
  // With no iterator to advance, the step falls back on the service the object already stands at,
  // hence the same location below.
  EXPECT_NE(object->GetNextInterface(), nullptr);
  EXPECT_EQ(object->GetLocationID(), kLocation);
  // The new client replaces the old one, so the total stays at one above the start.
  EXPECT_EQ(platform::liveObjects().userClients, atStart.userClients + 1);
}

// Searches of an object that has no iterator, only the service it stands at (which does not
// match unless the case says so).
struct WithoutIteratorCase {
  const char *name;
  // A plain function pointer, which the rows fill with lambdas that capture nothing; the object to
  // search comes in as the argument.
  IOUSBInterfaceInterface190 **(*search)(InterfaceView &object);
  bool found;
};

class SearchWithoutIteratorTest : public InterfaceTest, public ::testing::WithParamInterface<WithoutIteratorCase> {};

TEST_P(SearchWithoutIteratorTest, ExaminesTheCurrentServiceOnceAndEnds) {
  attachPrinter();
  object = new InterfaceView(kVendor, kProduct, 7);
  IOObjectRelease(object->mIterator);
  object->mIterator = 0;
  // The next search starts without a current interface: FindNextInterface then looks for the
  // stored identity with class 0, which the printer interface (class 7) is not.
  (*object->mInterface)->Release(object->mInterface);
  // Release through the client does not touch this member, so it is cleared by hand to keep the
  // search from using or releasing that client again.
  object->mInterface = nullptr;
  platform::clearCallLog();
  // A guard only: a search that steps on for ever fails here at its third step instead of hanging.
  platform::injectFault("IOCreatePlugInInterfaceForService", kIOReturnNoResources, platform::FaultSchedule{2, 0});

  IOUSBInterfaceInterface190 **result = GetParam().search(*object);
  // Exactly one plug-in, match or not: without an iterator there is a single service to look at,
  // and a mismatch must end the search instead of examining it again.
  EXPECT_EQ(count("IOCreatePlugInInterfaceForService"), 1u);
  EXPECT_EQ(result != nullptr, GetParam().found);
  EXPECT_EQ(object->mInterface, result);
  // A client opened only to compare identities is given back on a mismatch; a match keeps its one
  // client.
  EXPECT_EQ(platform::liveObjects().userClients, atStart.userClients + (GetParam().found ? 1 : 0));
}

INSTANTIATE_TEST_SUITE_P(
    Searches, SearchWithoutIteratorTest,
    ::testing::Values(
        WithoutIteratorCase{"OtherIdentity",
                            [](InterfaceView &o) { return o.FindInterface(kVendor, kOtherProduct, 7); }, false},
        WithoutIteratorCase{"SameIdentity", [](InterfaceView &o) { return o.FindInterface(kVendor, kProduct, 7); },
                            true},
        WithoutIteratorCase{"OtherLocation", [](InterfaceView &o) { return o.GetInterface(0x99900000); }, false},
        WithoutIteratorCase{"SameLocation", [](InterfaceView &o) { return o.GetInterface(kLocation); }, true},
        WithoutIteratorCase{"NextOfStoredIdentity", [](InterfaceView &o) { return o.FindNextInterface(); }, false}),
    [](const auto &generated) { return std::string(generated.param.name); });

TEST_F(DiscoveryTest, AServiceWithoutPlugInEndsTheSearchWithItsStatus) {
  attachPrinter(kProduct, 0x14100000);
  bus->attach(testPrinter(kProduct, 0x14200000));
  // Injected before construction, since the constructor runs the search that must meet it.
  platform::injectFault("IOCreatePlugInInterfaceForService", kIOReturnNoResources);
  object = new InterfaceView(kVendor, kProduct, 7);
  EXPECT_EQ(object->mInterface, nullptr);
  EXPECT_EQ(object->GetStatus(), kIOReturnNoResources);
  // The second printer would match too, so a search that went on past the failure would show a
  // second call here.
  EXPECT_EQ(count("IOCreatePlugInInterfaceForService"), 1u);
}

TEST_F(DiscoveryTest, FailedQueryReleasesThePlugInAndEndsTheSearch) {
  attachPrinter();
  // The plug-in already exists when this call fails, so the error path has to release it, which
  // the plug-in count checks.
  platform::injectFault("QueryInterface", static_cast<IOReturn>(E_NOINTERFACE));
  object = new InterfaceView(kVendor, kProduct, 7);
  EXPECT_EQ(object->mInterface, nullptr);
  EXPECT_EQ(object->GetStatus(), static_cast<IOReturn>(E_NOINTERFACE));
  EXPECT_EQ(platform::liveObjects().plugIns, atStart.plugIns);
}

TEST_F(DiscoveryTest, FailedIdentityReadKeepsTheStoredValueAndItsStatus) {
  attachPrinter();
  object = new InterfaceView(kVendor, kProduct, 7);
  platform::injectFault("GetDeviceVendor", kIOReturnNotResponding);
  // Differs from kVendor, so the value returned next shows whether it came from the member or from
  // the device.
  object->mVendorId = 0x1234;
  EXPECT_EQ(object->GetDeviceVendor(), 0x1234);
  EXPECT_EQ(object->GetStatus(), kIOReturnNotResponding);
  // The fault struck once. This read succeeds and replaces both the stored vendor and the failure
  // status.
  EXPECT_EQ(object->GetDeviceVendor(), kVendor);
  EXPECT_EQ(object->GetStatus(), kIOReturnSuccess);
}

// A failed read leaves the value the previous interface gave in the variable; a search that
// compared it would take another maker's (or another model's) interface for the one it looks for.
TEST_F(DiscoveryTest, AnInterfaceWhoseIdentityCannotBeReadIsPassedOver) {
  // The other vendor or product differs from the searched one only in the field whose read fails,
  // so nothing else can rule the interface out.
  struct Case {
    const char *failingRead;
    UInt16 otherVendor;
    UInt16 otherProduct;
  };
  for (const Case &row :
       {Case{"GetDeviceVendor", 0x9999, kProduct}, Case{"GetDeviceProduct", kVendor, kOtherProduct}}) {
    SCOPED_TRACE(row.failingRead);
    // Clears the devices of the previous row; a leftover one would shift which interface the
    // second read belongs to.
    for (const sim::DeviceId device : bus->devices()) bus->detach(device);
    // The first interface is read whole and differs only by its class; the second one's read fails.
    bus->attach(deviceWith(kVendor, kProduct, 0x14100000, {interfaceOf(0, 255)}));
    bus->attach(deviceWith(row.otherVendor, row.otherProduct, 0x14200000, {interfaceOf(0, 7)}));
    // In the vendor row the first read stores kVendor and the second, on the 0x9999 device, fails
    // and leaves it there. Product and class match, so comparing the leftover value would accept
    // the wrong device.
    platform::injectFault(row.failingRead, kIOReturnNotResponding, platform::FaultSchedule::nth(2));
    auto *searching = new InterfaceView(kVendor, kProduct, 7);
    // The search is over once the constructor returns; clearing here keeps a fault that was not
    // used up out of the next row.
    platform::clearFaults();
    EXPECT_EQ(searching->mInterface, nullptr);
    ReleaseUsbInterface(searching);
  }
  EXPECT_EQ(platform::liveObjects().userClients, atStart.userClients);
}

TEST_F(DiscoveryTest, AFailedConfirmationGivesTheClientBack) {
  attachPrinter(kProduct, 0x14100000);
  bus->attach(testPrinter(kProduct, 0x14200000));
  // Stands at 0x14100000, which makes the printer at 0x14200000 the match that the next search has
  // to confirm.
  object = new InterfaceView(kVendor, kProduct, 7);
  // The key's class read and the match's class read work; the confirmation's read fails, so the
  // match is not confirmed.
  platform::injectFault("GetInterfaceClass", kIOReturnNotResponding, platform::FaultSchedule::nth(3));
  EXPECT_EQ(object->FindNextInterface(), nullptr);
  EXPECT_EQ(statusesOf("GetInterfaceClass").back(), kIOReturnNotResponding);
  // Giving back the unconfirmed match is the last call made: the search ends there and opens
  // nothing more.
  EXPECT_EQ(names().back(), "Release");
  EXPECT_EQ(platform::liveObjects().userClients, atStart.userClients);
}

// An empty log shows that null is turned away before any platform call is made.
TEST_F(DiscoveryTest, ReleasingNullDoesNothing) {
  ReleaseUsbInterface(nullptr);
  EXPECT_TRUE(names().empty());
}

}  // namespace
}  // namespace ostrel::test
