// The parent and child relation of the service plane: each interface names its own device, and
// each device its own interfaces, also where devices share a location and an identity.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RegistryFixture.h"

namespace ostrel::test {
namespace {

// Adds a pair of devices that are hard to tell apart and two readers that turn handles into serial
// numbers and interface numbers. The tests can then compare plain lists, where a mix-up between
// the twins shows as a wrong serial or a missing number.
class RegistryEntryTest : public RegistryTest {
 protected:
  // Twins: the same identity at the same location, told apart only by their serial numbers and
  // by how many interfaces they have.
  void attachTwins() {
    sim::Device first = testPrinter(kProduct, kLocation);
    first.serialNumber = "TWIN-A";
    sim::Device second = testPrinter(kProduct, kLocation);
    second.serialNumber = "TWIN-B";
    // The extra interface makes the child lists differ: TWIN-A has interface 0, TWIN-B has 0 and
    // 1. Without it, swapping the children of the two devices would go unnoticed.
    sim::Interface vendorSpecific;
    vendorSpecific.number = 1;
    vendorSpecific.interfaceClass = 255;
    vendorSpecific.endpoints = {{0x03, kUSBBulk, 64, 0}};
    second.interfaces.push_back(vendorSpecific);
    // The order matters: the tests expect TWIN-A first in the lists of services, so index 0 is the
    // device with one interface.
    bus->attach(first);
    bus->attach(second);
  }

  static std::string serialOf(io_service_t device) {
    // The Create call hands over a reference, so the value is released once its text has been
    // copied. A device without the property gives an empty string.
    const CFTypeRef value = IORegistryEntryCreateCFProperty(device, CFSTR("USB Serial Number"), kCFAllocatorDefault, 0);
    if (value == nullptr) return {};
    char text[64] = {};
    CFStringGetCString(static_cast<CFStringRef>(value), text, sizeof text, kCFStringEncodingUTF8);
    CFRelease(value);
    return text;
  }

  // The children of an entry, each released again, as their interface numbers.
  static std::vector<long> childNumbers(io_registry_entry_t entry) {
    // A dummy that is neither 0 nor an iterator this helper obtained, so the check below can tell
    // an out value that was never written. The expectation after it is non-fatal because gtest's
    // ASSERT macros work only in functions returning void.
    io_iterator_t children = 0xEEEE;
    EXPECT_EQ(IORegistryEntryGetChildIterator(entry, kIOServicePlane, &children), kIOReturnSuccess);
    std::vector<long> numbers;
    // Without an iterator there is nothing to walk or release. An empty result therefore does not
    // by itself prove success; the status expectation above does that, also for entries that have
    // no children.
    if (children == 0xEEEE || children == 0) return numbers;
    while (io_service_t child = IOIteratorNext(children)) {
      char className[128] = {};
      IOObjectGetClass(child, className);
      EXPECT_STREQ(className, kIOUSBInterfaceClassName);
      // A child without the property would appear as -1 in the list and break the comparison, not
      // vanish from it.
      numbers.push_back(numberProperty(child, "bInterfaceNumber"));
      IOObjectRelease(child);
    }
    IOObjectRelease(children);
    return numbers;
  }
};

TEST_F(RegistryEntryTest, EachInterfaceNamesItsOwnDeviceWhereTwinsShareALocation) {
  attachTwins();
  const std::vector<io_service_t> interfaces = matchingServices(kIOUSBInterfaceClassName);
  // One interface from TWIN-A and two from TWIN-B.
  ASSERT_EQ(interfaces.size(), 3u);
  std::vector<std::string> owners;
  for (io_service_t interface : interfaces) {
    io_registry_entry_t parent = 0xEEEE;
    ASSERT_EQ(IORegistryEntryGetParentEntry(interface, kIOServicePlane, &parent), kIOReturnSuccess);
    ASSERT_NE(parent, 0u);
    char className[128] = {};
    ASSERT_EQ(IOObjectGetClass(parent, className), kIOReturnSuccess);
    EXPECT_STREQ(className, kIOUSBDeviceClassName);
    // Joins the parent's serial to the child's own number, such as "TWIN-B/1" for the extra
    // interface. Location and product would not do here, since both are the same for the twins.
    owners.push_back(serialOf(parent) + "/" + std::to_string(numberProperty(interface, "bInterfaceNumber")));
    // The parent call gives the caller a reference, so each round has to release it even when two
    // interfaces share one parent.
    IOObjectRelease(parent);
  }
  // Compared in order, not as a set: devices as they were attached, and within a device by
  // interface number.
  EXPECT_EQ(owners, (std::vector<std::string>{"TWIN-A/0", "TWIN-B/0", "TWIN-B/1"}));
  releaseAll(interfaces);
}

TEST_F(RegistryEntryTest, EachDeviceHasExactlyItsOwnInterfacesAsChildren) {
  attachTwins();
  const std::vector<io_service_t> devices = matchingServices(kIOUSBDeviceClassName);
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(childNumbers(devices[0]), std::vector<long>{0});
  EXPECT_EQ(childNumbers(devices[1]), (std::vector<long>{0, 1}));
  releaseAll(devices);
}

TEST_F(RegistryEntryTest, TheParentOfAChildIsTheDeviceItCameFrom) {
  attachTwins();
  const std::vector<io_service_t> devices = matchingServices(kIOUSBDeviceClassName);
  ASSERT_EQ(devices.size(), 2u);
  for (io_service_t device : devices) {
    SCOPED_TRACE(serialOf(device));
    io_iterator_t children = 0;
    ASSERT_EQ(IORegistryEntryGetChildIterator(device, kIOServicePlane, &children), kIOReturnSuccess);
    while (io_service_t child = IOIteratorNext(children)) {
      io_registry_entry_t parent = 0;
      EXPECT_EQ(IORegistryEntryGetParentEntry(child, kIOServicePlane, &parent), kIOReturnSuccess);
      // The equality relies on `devices` still holding the handle during the loop. The lookup adds
      // a reference of its own all the same, so releasing `parent` here leaves the one that
      // releaseAll gives back later.
      EXPECT_EQ(parent, device) << "one service, one handle while it is held";
      IOObjectRelease(parent);
      IOObjectRelease(child);
    }
    IOObjectRelease(children);
  }
  releaseAll(devices);
}

TEST_F(RegistryEntryTest, ADeviceHasNoParentAndAnInterfaceNoChildren) {
  bus->attach(testPrinter());
  const std::vector<io_service_t> devices = matchingServices(kIOUSBDeviceClassName);
  const std::vector<io_service_t> interfaces = matchingServices(kIOUSBInterfaceClassName);
  ASSERT_EQ(devices.size(), 1u);
  ASSERT_EQ(interfaces.size(), 1u);
  io_registry_entry_t parent = 0xEEEE;
  // The device is the top of this plane, and the answer is the same kIOReturnNoDevice that an
  // interface gets once its device has left. The dummy in `parent` shows that the out value is set
  // to 0 on failure.
  EXPECT_EQ(IORegistryEntryGetParentEntry(devices[0], kIOServicePlane, &parent), kIOReturnNoDevice);
  EXPECT_EQ(parent, 0u);
  EXPECT_TRUE(childNumbers(interfaces[0]).empty());
  releaseAll(devices);
  releaseAll(interfaces);
}

TEST_F(RegistryEntryTest, OnceTheDeviceLeftTheRelationIsGone) {
  const sim::DeviceId id = bus->attach(testPrinter());
  const std::vector<io_service_t> devices = matchingServices(kIOUSBDeviceClassName);
  const std::vector<io_service_t> interfaces = matchingServices(kIOUSBInterfaceClassName);
  ASSERT_EQ(devices.size(), 1u);
  ASSERT_EQ(interfaces.size(), 1u);
  // The handles have to be taken before the detach. They stay usable as objects afterwards, but
  // lead nowhere.
  bus->detach(id);
  io_registry_entry_t parent = 0xEEEE;
  EXPECT_EQ(IORegistryEntryGetParentEntry(interfaces[0], kIOServicePlane, &parent), kIOReturnNoDevice);
  EXPECT_EQ(parent, 0u);
  // childNumbers also expects the call to succeed, so a departed device gives an empty iterator,
  // not an error.
  EXPECT_TRUE(childNumbers(devices[0]).empty());
  releaseAll(devices);
  releaseAll(interfaces);
}

TEST_F(RegistryEntryTest, OtherPlanesObjectsThatAreNoServicesAndNullOutValuesAreRefused) {
  bus->attach(testPrinter());
  const std::vector<io_service_t> interfaces = matchingServices(kIOUSBInterfaceClassName);
  ASSERT_EQ(interfaces.size(), 1u);
  io_iterator_t anIterator = 0;
  // The call consumes the matching dictionary, so there is no CFRelease for it. The iterator is a
  // live io object of the wrong kind, which a mere check for existence would let through.
  ASSERT_EQ(IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching(kIOUSBDeviceClassName), &anIterator),
            kIOReturnSuccess);
  struct Case {
    const char *what;
    io_registry_entry_t entry;
    const char *plane;
  };
  // Each row has one thing wrong: the first two pair a good entry with a bad plane, the last three
  // a bad entry with the right plane. A refusal can thus be put down to a single cause.
  const std::vector<Case> cases{{"another plane", interfaces[0], "IODeviceTree"},
                                {"no plane", interfaces[0], nullptr},
                                {"an iterator", anIterator, kIOServicePlane},
                                {"no object", 0, kIOServicePlane},
                                {"an object never made", 0x7FFFFFFF, kIOServicePlane}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Both out values start as dummies, so the checks for 0 prove that a refused call still clears
    // them.
    io_registry_entry_t parent = 0xEEEE;
    EXPECT_EQ(IORegistryEntryGetParentEntry(c.entry, c.plane, &parent), kIOReturnBadArgument);
    EXPECT_EQ(parent, 0u);
    io_iterator_t children = 0xEEEE;
    EXPECT_EQ(IORegistryEntryGetChildIterator(c.entry, c.plane, &children), kIOReturnBadArgument);
    EXPECT_EQ(children, 0u);
  }
  EXPECT_EQ(IORegistryEntryGetParentEntry(interfaces[0], kIOServicePlane, nullptr), kIOReturnBadArgument);
  EXPECT_EQ(IORegistryEntryGetChildIterator(interfaces[0], kIOServicePlane, nullptr), kIOReturnBadArgument);
  IOObjectRelease(anIterator);
  releaseAll(interfaces);
}

}  // namespace
}  // namespace ostrel::test
