// What the registry tells of a device and its interfaces beside their identity: where the bus
// numbers the device, its speed, bcdUSB, node and whole configuration, and each interface's
// alternate setting, subclass, protocol and kernel driver. On the simulated bus these come from
// the description; the bus gives each device the lowest address its bus has free.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RegistryFixture.h"

namespace ostrel::test {
namespace {

// Checks properties by describing devices to the simulated bus, attaching them and reading the
// published services back. The helpers wrap the CoreFoundation lookups and turn a missing property
// into false or an empty value, so tests can tell absence from a wrong number. Device tests cover
// values given in the description, address allocation and its exhaustion. The last test shows how
// several alternate settings become one interface service. Services obtained from matchingServices
// are handed to releaseAll when a test ends.
class DevicePropertiesTest : public RegistryTest {
 protected:
  static bool has(io_service_t service, const char *key) {
    const CFStringRef name = CFStringCreateWithCString(kCFAllocatorDefault, key, kCFStringEncodingUTF8);
    const CFTypeRef value = IORegistryEntryCreateCFProperty(service, name, kCFAllocatorDefault, 0);
    CFRelease(name);
    // A missing property comes back null, and CFRelease must not be given null.
    if (value == nullptr) return false;
    CFRelease(value);
    return true;
  }

  // Yields an empty string for a missing property as well as for an empty one; has() tells the two
  // apart.
  static std::string stringProperty(io_service_t service, const char *key) {
    const CFStringRef name = CFStringCreateWithCString(kCFAllocatorDefault, key, kCFStringEncodingUTF8);
    const CFTypeRef value = IORegistryEntryCreateCFProperty(service, name, kCFAllocatorDefault, 0);
    CFRelease(name);
    if (value == nullptr) return {};
    // EXPECT rather than ASSERT, because a fatal assertion can only return from a void function.
    EXPECT_EQ(CFGetTypeID(value), CFStringGetTypeID());
    char text[128] = {};
    CFStringGetCString(static_cast<CFStringRef>(value), text, sizeof text, kCFStringEncodingUTF8);
    CFRelease(value);
    return text;
  }

  static std::vector<std::uint8_t> dataProperty(io_service_t service, const char *key) {
    const CFStringRef name = CFStringCreateWithCString(kCFAllocatorDefault, key, kCFStringEncodingUTF8);
    const CFTypeRef value = IORegistryEntryCreateCFProperty(service, name, kCFAllocatorDefault, 0);
    CFRelease(name);
    if (value == nullptr) return {};
    EXPECT_EQ(CFGetTypeID(value), CFDataGetTypeID());
    const auto data = static_cast<CFDataRef>(value);
    // The bytes are copied out before the release, since the pointer belongs to the CFData object.
    std::vector<std::uint8_t> bytes(CFDataGetBytePtr(data), CFDataGetBytePtr(data) + CFDataGetLength(data));
    CFRelease(value);
    return bytes;
  }

  // Devices on bus 0x14 unless placed elsewhere.
  static sim::Device device(std::uint16_t product, std::uint32_t location) {
    sim::Device d = testPrinter(product, location);
    // Gives each product its own serial number in decimal: product 0x0201 becomes "S513".
    d.serialNumber = "S" + std::to_string(product);
    return d;
  }
};

TEST_F(DevicePropertiesTest, TheDescriptionsSpeedVersionAddressAndConfiguration) {
  // The top byte of the location is the bus number, so 0x03200000 puts the device on bus 3.
  sim::Device described = device(0x0201, 0x03200000);
  described.usbVersion = 0x0110;
  described.speed = kUSBDeviceSpeedFull;
  // An address named in the description is used as it stands, though 1 is free on this bus.
  described.deviceAddress = 9;
  bus->attach(described);
  const std::vector<io_service_t> devices = matchingServices(kIOUSBDeviceClassName);
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(numberProperty(devices[0], kUSBDevicePropertyBusNumber), 3);
  EXPECT_EQ(numberProperty(devices[0], kUSBDevicePropertyAddress), 9);
  EXPECT_EQ(numberProperty(devices[0], kUSBDevicePropertySpeed), kUSBDeviceSpeedFull);
  EXPECT_EQ(numberProperty(devices[0], kUSBDevicePropertyUSBVersion), 0x0110);
  // A simulated device has no node.
  EXPECT_FALSE(has(devices[0], kUSBDevicePropertyNode));
  // The configuration the device answers GET_DESCRIPTOR with, every alternate included.
  const std::vector<std::uint8_t> configuration = dataProperty(devices[0], kUSBDevicePropertyConfiguration);
  // Nine bytes is the length of the configuration descriptor's header; the assertion guards the
  // indexing below.
  ASSERT_GE(configuration.size(), 9u);
  EXPECT_EQ(configuration[1], kUSBConfDesc);
  // Bytes 2 and 3 hold the total length, low byte first. It must equal the size of the whole
  // property, so a truncated or padded blob fails.
  EXPECT_EQ(configuration.size(), static_cast<std::size_t>(configuration[2] | (configuration[3] << 8)));
  releaseAll(devices);
}

// On bus 0x14, products 1 and 2 take addresses 1 and 2, and product 4 names 3. Detaching product 1
// frees 1 for product 5, which leaves 4 as the lowest free address for product 6. Product 3 is
// alone on bus 0x15 and gets 1.
TEST_F(DevicePropertiesTest, EachDeviceGetsTheLowestAddressItsBusHasFree) {
  const sim::DeviceId first = bus->attach(device(0x0001, 0x14100000));
  bus->attach(device(0x0002, 0x14200000));
  bus->attach(device(0x0003, 0x15100000));  // another bus: its own addresses
  sim::Device named = device(0x0004, 0x14300000);
  named.deviceAddress = 3;
  bus->attach(named);
  bus->detach(first);
  bus->attach(device(0x0005, 0x14400000));  // takes the address the first gave up
  bus->attach(device(0x0006, 0x14500000));  // 1, 2 and 3 are taken
  std::vector<std::string> addresses;
  const std::vector<io_service_t> devices = matchingServices(kIOUSBDeviceClassName);
  for (io_service_t service : devices) {
    addresses.push_back(std::to_string(numberProperty(service, kUSBProductID)) + "@" +
                        std::to_string(numberProperty(service, kUSBDevicePropertyBusNumber)) + ":" +
                        std::to_string(numberProperty(service, kUSBDevicePropertyAddress)));
  }
  // Each entry is product@bus:address in decimal, so bus 0x14 reads 20. The services come in order
  // of location, not of attachment, which is why product 3 on bus 21 is last.
  EXPECT_EQ(addresses, (std::vector<std::string>{"2@20:2", "4@20:3", "5@20:1", "6@20:4", "3@21:1"}));
  releaseAll(devices);
}

TEST_F(DevicePropertiesTest, ABusFullOfAddressesGivesTheRestNone) {
  // One device more than there are addresses, which run from 1 to 127. Products start at 1 and
  // each port has its own location.
  for (std::uint32_t port = 0; port < 128; ++port)
    bus->attach(device(static_cast<std::uint16_t>(port + 1), 0x14000000 + port));
  const std::vector<io_service_t> devices = matchingServices(kIOUSBDeviceClassName);
  ASSERT_EQ(devices.size(), 128u);
  EXPECT_EQ(numberProperty(devices[126], kUSBDevicePropertyAddress), 127);
  // The 128th device is still published, but the address property is absent rather than 0.
  EXPECT_FALSE(has(devices[127], kUSBDevicePropertyAddress));
  releaseAll(devices);
}

TEST_F(DevicePropertiesTest, InterfacesTellTheirAlternateSubclassProtocolAndDriver) {
  sim::Device described = device(0x0201, 0x14100000);
  described.interfaces.clear();
  sim::Interface unidirectional;
  unidirectional.number = 0;
  unidirectional.alternateSetting = 0;
  unidirectional.interfaceProtocol = 1;
  unidirectional.kernelDriver = "usblp";
  unidirectional.endpoints = {{0x01, kUSBBulk, 64, 0}};
  // The copy keeps interface number 0, which makes this a second setting of the same interface and
  // not another interface.
  sim::Interface bidirectional = unidirectional;
  bidirectional.alternateSetting = 1;
  bidirectional.interfaceProtocol = 2;
  // Cleared so that the driver read back below can only come from alternate 0.
  bidirectional.kernelDriver = "";
  bidirectional.endpoints = {{0x01, kUSBBulk, 64, 0}, {0x82, kUSBBulk, 64, 0}};
  sim::Interface vendorSpecific;
  vendorSpecific.number = 1;
  vendorSpecific.interfaceClass = 255;
  vendorSpecific.interfaceSubClass = 3;
  vendorSpecific.interfaceProtocol = 4;
  vendorSpecific.endpoints = {{0x03, kUSBBulk, 64, 0}};
  described.interfaces = {unidirectional, bidirectional, vendorSpecific};
  bus->attach(described);
  const std::vector<io_service_t> interfaces = matchingServices(kIOUSBInterfaceClassName);
  // Three descriptions give two services, because the first two share a number.
  ASSERT_EQ(interfaces.size(), 2u);
  // Presented in its bidirectional alternate, with the driver its unidirectional one names.
  EXPECT_EQ(numberProperty(interfaces[0], "bAlternateSetting"), 1);
  EXPECT_EQ(numberProperty(interfaces[0], "bInterfaceSubClass"), 1);
  EXPECT_EQ(numberProperty(interfaces[0], "bInterfaceProtocol"), 2);
  EXPECT_EQ(numberProperty(interfaces[0], "bNumEndpoints"), 2);
  EXPECT_EQ(stringProperty(interfaces[0], kUSBInterfacePropertyKernelDriver), "usblp");
  EXPECT_EQ(numberProperty(interfaces[1], "bInterfaceSubClass"), 3);
  EXPECT_EQ(numberProperty(interfaces[1], "bInterfaceProtocol"), 4);
  // Without a driver in the description the property is left out, not published as an empty
  // string.
  EXPECT_FALSE(has(interfaces[1], kUSBInterfacePropertyKernelDriver));
  releaseAll(interfaces);
}

}  // namespace
}  // namespace ostrel::test
