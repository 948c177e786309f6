// Matching dictionaries, the services they find and the iterators that hand them out.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "RegistryFixture.h"

namespace ostrel::test {
namespace {

using MatchingTest = RegistryTest;

// Builds an interface with a chosen number and class and a single bulk OUT endpoint; the other
// fields keep their defaults. The ordering test tells interfaces apart by these two values.
sim::Interface interfaceNumbered(std::uint8_t number, std::uint8_t interfaceClass) {
  sim::Interface interface;
  interface.number = number;
  interface.interfaceClass = interfaceClass;
  interface.endpoints = {{kOut, kUSBBulk, 64, 0}};
  return interface;
}

TEST_F(MatchingTest, ServicesComeByLocationThenInterfaceNumber) {
  // The device with the higher location is attached first and lists interface 1 before 0, so
  // neither the order of attaching nor that of the descriptors can produce the expected result by
  // chance.
  sim::Device later = testPrinter(0x0202, 0x14200000);
  later.interfaces = {interfaceNumbered(1, 255), interfaceNumbered(0, 7)};  // listed out of order
  bus->attach(later);
  bus->attach(testPrinter(kProduct, 0x14100000));

  std::vector<io_service_t> interfaces = matchingServices(kIOUSBInterfaceClassName);
  ASSERT_EQ(interfaces.size(), 3u);
  // Location decides first and the interface number breaks ties: the printer at 0x14100000 leads
  // although it came last, then the two interfaces at 0x14200000 follow as 0 and 1.
  const std::vector<std::pair<long, long>> expected = {{0x14100000, 0}, {0x14200000, 0}, {0x14200000, 1}};
  for (std::size_t i = 0; i < interfaces.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(numberProperty(interfaces[i], "locationID"), expected[i].first);
    EXPECT_EQ(numberProperty(interfaces[i], "bInterfaceNumber"), expected[i].second);
  }
  // Class 255 was given to interface 1, so the sorting moved whole interfaces and not just their
  // numbers.
  EXPECT_EQ(numberProperty(interfaces[2], "bInterfaceClass"), 255);

  std::vector<io_service_t> devices = matchingServices(kIOUSBDeviceClassName);
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(numberProperty(devices[0], "idProduct"), kProduct);
  EXPECT_EQ(numberProperty(devices[1], "idProduct"), 0x0202);
  releaseAll(interfaces);
  releaseAll(devices);
}

TEST_F(MatchingTest, UnknownClassMatchesNothing) {
  // A device is present, so the empty result is due to the class name and not to an empty bus.
  bus->attach(testPrinter());
  EXPECT_TRUE(matchingServices("IOUSBHostDevice").empty());
}

struct NarrowingCase {
  // An empty optional leaves the key out of the dictionary, which is not the same as 0: a 0 is put
  // in and has to match.
  std::optional<SInt32> vendor;
  std::optional<SInt32> product;
  std::vector<long> products;  // idProduct of the devices found, in order
};

// Built on the plain registry fixture, as each case attaches its own three devices.
class NarrowingTest : public RegistryTest, public ::testing::WithParamInterface<NarrowingCase> {};

TEST_P(NarrowingTest, VendorAndProductNumbersNarrowTheMatch) {
  bus->attach(testPrinter(0x0101, 0x14100000));
  bus->attach(testPrinter(0x0202, 0x14200000));
  // Shares its product number with the first device but not its vendor, so a match that ignored
  // the vendor would find one device too many.
  sim::Device other = testPrinter(0x0101, 0x14300000);
  other.vendorId = 0x1111;
  bus->attach(other);

  CFMutableDictionaryRef matching = IOServiceMatching(kIOUSBDeviceClassName);
  ASSERT_NE(matching, nullptr);
  // The dictionary holds its own references to key and value once they are set, so both are
  // released here. Otherwise each call would leave two objects behind.
  auto put = [&](const char *key, SInt32 value) {
    CFNumberRef number = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &value);
    CFStringRef name = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
    CFDictionarySetValue(matching, name, number);
    CFRelease(number);
    CFRelease(name);
  };
  if (GetParam().vendor) put(kUSBVendorID, *GetParam().vendor);
  if (GetParam().product) put(kUSBProductID, *GetParam().product);

  io_iterator_t iterator = 0;
  // The call takes over the dictionary, so this test must not release it afterwards.
  ASSERT_EQ(IOServiceGetMatchingServices(kIOMasterPortDefault, matching, &iterator), kIOReturnSuccess);
  std::vector<long> found;
  // The iterator returns 0 at its end, which stops the loop. Each service comes with a reference
  // that the loop gives back after reading the property.
  while (io_service_t service = IOIteratorNext(iterator)) {
    found.push_back(numberProperty(service, "idProduct"));
    IOObjectRelease(service);
  }
  IOObjectRelease(iterator);
  EXPECT_EQ(found, GetParam().products);
}

// The results are listed by location, so the first row has 0x0101 twice, around 0x0202. A vendor
// and product of 0 find nothing: zero is compared like other numbers and is no wildcard. In the
// last row the low 16 bits equal kVendor, so a comparison cut to 16 bits would wrongly match.
INSTANTIATE_TEST_SUITE_P(Dictionaries, NarrowingTest,
                         ::testing::Values(NarrowingCase{std::nullopt, std::nullopt, {0x0101, 0x0202, 0x0101}},
                                           NarrowingCase{kVendor, std::nullopt, {0x0101, 0x0202}},
                                           NarrowingCase{kVendor, 0x0202, {0x0202}},
                                           NarrowingCase{0x1111, 0x0101, {0x0101}}, NarrowingCase{0, 0, {}},
                                           // no wrap-around: only the full value matches
                                           NarrowingCase{kVendor + 0x10000, std::nullopt, {}}));

TEST_F(MatchingTest, GetMatchingServicesConsumesTheDictionaryAlsoOnFailure) {
  // The count before any dictionary exists. The test never releases one itself, so a return to
  // this count shows that the call did.
  const std::size_t before = platform::liveObjects().cfObjects;
  io_iterator_t iterator = 0;
  ASSERT_EQ(IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching(kIOUSBDeviceClassName), &iterator),
            kIOReturnSuccess);
  IOObjectRelease(iterator);
  EXPECT_EQ(platform::liveObjects().cfObjects, before);

  // Refused for its missing iterator, but the dictionary was already handed over, so the caller
  // has nothing left to release even on this path.
  EXPECT_EQ(IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching(kIOUSBDeviceClassName), nullptr),
            kIOReturnBadArgument);
  EXPECT_EQ(platform::liveObjects().cfObjects, before);

  // Makes the next call fail by name although its arguments are good, to cover a failure that is
  // not about the arguments.
  platform::injectFault("IOServiceGetMatchingServices", kIOReturnNoMemory);
  iterator = 0;
  EXPECT_EQ(IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching(kIOUSBDeviceClassName), &iterator),
            kIOReturnNoMemory);
  // A failed call hands out no iterator, so there is nothing to release here.
  EXPECT_EQ(iterator, 0u);
  EXPECT_EQ(platform::liveObjects().cfObjects, before);
}

TEST_F(MatchingTest, MatchingServicesAreASnapshotOfTheCallTime) {
  bus->attach(testPrinter(0x0101, 0x14100000));
  io_iterator_t iterator = 0;
  ASSERT_EQ(IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching(kIOUSBDeviceClassName), &iterator),
            kIOReturnSuccess);
  bus->attach(testPrinter(0x0202, 0x14000000));  // would come first by location

  // A list built at the first step would start with the newcomer, 0x0202 at 0x14000000. Getting
  // 0x0101 and then the end shows that it was built in the call.
  io_service_t first = IOIteratorNext(iterator);
  EXPECT_EQ(numberProperty(first, "idProduct"), 0x0101);
  EXPECT_EQ(IOIteratorNext(iterator), 0u);
  IOObjectRelease(first);
  IOObjectRelease(iterator);
  std::vector<io_service_t> now = matchingServices(kIOUSBDeviceClassName);
  EXPECT_EQ(now.size(), 2u);  // a new call sees both
  releaseAll(now);
}

// What the iterator hands out is fixed when it is made, also when devices leave or the bus is
// replaced before its first step, and also after a reset that came before the first step.
TEST_F(MatchingTest, MatchingServicesStayASnapshotWhenDevicesLeaveOrTheBusChanges) {
  // The three ways in which the registry can change between making the iterator and its first
  // step; each gets a round of its own below.
  enum class Change { departure, departureAfterReset, newBus };
  for (Change change : {Change::departure, Change::departureAfterReset, Change::newBus}) {
    SCOPED_TRACE(static_cast<int>(change));
    const sim::DeviceId leaving = bus->attach(testPrinter(0x0101, 0x14100000));
    bus->attach(testPrinter(0x0202, 0x14200000));
    io_iterator_t iterator = 0;
    ASSERT_EQ(IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching(kIOUSBDeviceClassName), &iterator),
              kIOReturnSuccess);
    // The reset comes before the device leaves. It may rewind the position but must not cause the
    // list to be gathered anew, or the departed device would be missing from it.
    if (change == Change::departureAfterReset) IOIteratorReset(iterator);
    if (change == Change::newBus) {
      // Assigning to the fixture's pointer also gives up its hold on the old bus, so the services
      // handed out below have to answer without relying on the test to keep that bus.
      bus = std::make_shared<sim::SimulatedBus>();
      sim::useSimulatedBus(bus);
    } else {
      bus->detach(leaving);
    }
    std::vector<long> products;
    while (io_service_t service = IOIteratorNext(iterator)) {
      products.push_back(numberProperty(service, "idProduct"));
      IOObjectRelease(service);
    }
    // Both services, in registry order; a departed device's service is stale but keeps the
    // properties it had, so that a caller told of the departure can tell which device left.
    ASSERT_EQ(products.size(), 2u);
    EXPECT_EQ(products[0], 0x0101);
    EXPECT_EQ(products[1], 0x0202);
    IOObjectRelease(iterator);
    // Each round attaches two devices at the same locations. Without an empty bus the printer that
    // stayed from a departure round would be matched again, and the next round would find more
    // than two.
    bus = std::make_shared<sim::SimulatedBus>();
    sim::useSimulatedBus(bus);
  }
}

TEST_F(MatchingTest, IteratorHandsOutRetainedServicesAndResetRewinds) {
  bus->attach(testPrinter(0x0101, 0x14100000));
  bus->attach(testPrinter(0x0202, 0x14200000));
  io_iterator_t iterator = 0;
  ASSERT_EQ(IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching(kIOUSBDeviceClassName), &iterator),
            kIOReturnSuccess);
  EXPECT_TRUE(IOIteratorIsValid(iterator));
  // Taken while the iterator lives, so the later differences count the services handed out and not
  // the iterator itself.
  const std::size_t withIterator = platform::liveObjects().ioObjects;

  io_service_t first = IOIteratorNext(iterator);
  io_service_t second = IOIteratorNext(iterator);
  ASSERT_NE(first, 0u);
  ASSERT_NE(second, 0u);
  EXPECT_NE(first, second);
  EXPECT_EQ(IOIteratorNext(iterator), 0u);
  EXPECT_EQ(IOIteratorNext(iterator), 0u);  // stays at the end
  // Two more objects for two services; the steps past the end added none.
  EXPECT_EQ(platform::liveObjects().ioObjects, withIterator + 2);

  IOIteratorReset(iterator);
  // The rewound iterator gives the first service again. It is the same object with one more
  // reference, so the number of live objects stays the same.
  io_service_t again = IOIteratorNext(iterator);
  EXPECT_EQ(numberProperty(again, "idProduct"), 0x0101);
  IOIteratorReset(0);  // does nothing

  // The service handed out twice needs two releases; the other one goes with its first.
  IOObjectRelease(second);
  // Three references were handed out for two objects. Releasing the second service removes one
  // object, which leaves the first, held through both first and again.
  EXPECT_EQ(platform::liveObjects().ioObjects, withIterator + 1);
  IOObjectRelease(first);
  // One of its two references is gone, and the service must still answer through the other.
  EXPECT_EQ(numberProperty(again, "idProduct"), 0x0101);
  IOObjectRelease(again);
  EXPECT_EQ(platform::liveObjects().ioObjects, withIterator);
  IOObjectRelease(iterator);
  EXPECT_FALSE(IOIteratorIsValid(iterator));
  // The iterator no longer exists, so a second release is reported as a bad argument and not
  // ignored.
  EXPECT_EQ(IOObjectRelease(iterator), kIOReturnBadArgument);
}

TEST_F(MatchingTest, RetainAddsAReferenceThatReleaseGivesBack) {
  bus->attach(testPrinter());
  std::vector<io_service_t> devices = matchingServices(kIOUSBDeviceClassName);
  ASSERT_EQ(devices.size(), 1u);
  // The service now has two references, one from the lookup and this one, so it takes two releases
  // to end it.
  EXPECT_EQ(IOObjectRetain(devices[0]), kIOReturnSuccess);
  IOObjectRelease(devices[0]);
  EXPECT_EQ(numberProperty(devices[0], "idVendor"), kVendor);  // still alive
  IOObjectRelease(devices[0]);
  // The helper yields -1 for a service that is gone, just as it does for a property that is
  // absent.
  EXPECT_EQ(numberProperty(devices[0], "idVendor"), -1);
  // A retain cannot bring back a service whose last reference was given up.
  EXPECT_EQ(IOObjectRetain(devices[0]), kIOReturnBadArgument);
}

TEST_F(MatchingTest, ClassesAndPropertiesOfServices) {
  bus->attach(testPrinter());
  std::vector<io_service_t> devices = matchingServices(kIOUSBDeviceClassName);
  std::vector<io_service_t> interfaces = matchingServices(kIOUSBInterfaceClassName);
  ASSERT_EQ(devices.size(), 1u);
  ASSERT_EQ(interfaces.size(), 1u);

  // IOObjectGetClass is given no length, so the buffer must have the full 128 characters of an
  // io_name_t.
  char className[128] = {};
  EXPECT_EQ(IOObjectGetClass(devices[0], className), kIOReturnSuccess);
  EXPECT_STREQ(className, kIOUSBDeviceClassName);
  EXPECT_EQ(IOObjectGetClass(interfaces[0], className), kIOReturnSuccess);
  EXPECT_STREQ(className, kIOUSBInterfaceClassName);

  EXPECT_EQ(numberProperty(devices[0], "idVendor"), kVendor);
  EXPECT_EQ(numberProperty(devices[0], "idProduct"), kProduct);
  EXPECT_EQ(numberProperty(devices[0], "locationID"), kLocation);
  EXPECT_EQ(numberProperty(interfaces[0], "idVendor"), kVendor);
  EXPECT_EQ(numberProperty(interfaces[0], "bInterfaceClass"), 7);
  EXPECT_EQ(numberProperty(interfaces[0], "bInterfaceNumber"), 0);
  // Interface properties are not found on the device, while the vendor number is readable on both
  // services.
  EXPECT_EQ(numberProperty(devices[0], "bInterfaceClass"), -1);
  EXPECT_EQ(numberProperty(devices[0], "no such key"), -1);

  CFTypeRef serial = IORegistryEntryCreateCFProperty(devices[0], CFSTR("USB Serial Number"), kCFAllocatorDefault, 0);
  ASSERT_NE(serial, nullptr);
  EXPECT_EQ(CFStringCompare(static_cast<CFStringRef>(serial), CFSTR("OST0001"), 0), kCFCompareEqualTo);
  // A property obtained from a Create function belongs to the caller, who has to release it.
  CFRelease(serial);
  // The serial number sits on the device service alone; code that starts from an interface does
  // not find it there.
  EXPECT_EQ(IORegistryEntryCreateCFProperty(interfaces[0], CFSTR("USB Serial Number"), kCFAllocatorDefault, 0),
            nullptr);
  releaseAll(devices);
  releaseAll(interfaces);
}

// The strings the system keeps readable for everyone are properties of the device service, so
// that a device is listed and found without opening it; a string the device lacks is no property.
TEST_F(MatchingTest, TheDevicesStringsAreProperties) {
  sim::Device withoutProduct = testPrinter();
  // An empty string stands for a device that reports none, and must lead to a missing property,
  // not to an empty one.
  withoutProduct.product.clear();
  bus->attach(withoutProduct);
  std::vector<io_service_t> devices = matchingServices(kIOUSBDeviceClassName);
  std::vector<io_service_t> interfaces = matchingServices(kIOUSBInterfaceClassName);
  ASSERT_EQ(devices.size(), 1u);
  ASSERT_EQ(interfaces.size(), 1u);
  CFTypeRef manufacturer =
      IORegistryEntryCreateCFProperty(devices[0], CFSTR("USB Vendor Name"), kCFAllocatorDefault, 0);
  EXPECT_NE(manufacturer, nullptr);
  // The check before this does not stop the test, so that the services at the end are still
  // released; the null case therefore has to be kept away from the comparison and the CFRelease.
  if (manufacturer != nullptr) {
    EXPECT_EQ(CFStringCompare(static_cast<CFStringRef>(manufacturer), CFSTR("Ostrel"), 0), kCFCompareEqualTo);
    CFRelease(manufacturer);
  }
  EXPECT_EQ(IORegistryEntryCreateCFProperty(devices[0], CFSTR("USB Product Name"), kCFAllocatorDefault, 0), nullptr);
  // The device does have this string, so the null shows that interface services do not pass on the
  // strings of their device.
  EXPECT_EQ(IORegistryEntryCreateCFProperty(interfaces[0], CFSTR("USB Vendor Name"), kCFAllocatorDefault, 0), nullptr);
  releaseAll(devices);
  releaseAll(interfaces);
}

TEST_F(MatchingTest, ADeviceWithoutSerialNumberHasNoSerialProperty) {
  sim::Device anonymous = testPrinter();
  anonymous.serialNumber.clear();
  bus->attach(anonymous);
  std::vector<io_service_t> devices = matchingServices(kIOUSBDeviceClassName);
  ASSERT_EQ(devices.size(), 1u);
  // The device is still matched and listed; callers must be ready for a null serial number on a
  // service that is otherwise valid.
  EXPECT_EQ(IORegistryEntryCreateCFProperty(devices[0], CFSTR("USB Serial Number"), kCFAllocatorDefault, 0), nullptr);
  releaseAll(devices);
}

}  // namespace
}  // namespace ostrel::test
