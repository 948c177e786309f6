// Devices as the libusb bus reports them from libusb's device list and sysfs, beyond what every bus
// reports: where the system numbers them, their speed, node, whole configuration and kernel
// drivers, serial numbers as the kernel read them, location IDs from the port path, and
// configurations libusb parses only in part.
#include <algorithm>
#include <ostream>

#include "EmulatedBusFixture.h"

namespace ostrel::test {
namespace {

using DiscoveryTest = EmulatedBusTest;

// What lsusb and usb-devices show beside the descriptors the bus presents, all of it readable by
// every user: where the device is numbered, its speed, its node, the whole configuration and the
// kernel driver bound to each interface.
TEST_F(DiscoveryTest, WhereTheSystemNumbersTheDeviceItsNodeSpeedConfigurationAndDrivers) {
  const std::vector<std::uint8_t> speeds{kUSBDeviceSpeedLow, kUSBDeviceSpeedFull, kUSBDeviceSpeedHigh,
                                         kUSBDeviceSpeedSuper, kUSBDeviceSpeedSuperPlus};
  std::uint8_t address = 2;
  for (std::uint8_t speed : speeds) {
    sim::Device printer = testPrinterWithStatusEndpoint();
    printer.speed = speed;
    addPrinter(printer, {.busNumber = 3, .deviceAddress = address, .sysName = "3-" + std::to_string(address)});
    ++address;
  }
  printers.front()->bindKernelDriver("usblp");
  startBus();
  const std::vector<platform::DeviceId> ids = bus->devices();
  ASSERT_EQ(ids.size(), speeds.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    SCOPED_TRACE(static_cast<int>(speeds[i]));
    const auto info = bus->describe(ids[i]);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->busNumber, 3);
    EXPECT_EQ(info->deviceAddress, 2 + i);
    EXPECT_EQ(info->speed, speeds[i]);
    EXPECT_EQ(info->nodePath, "/dev/bus/usb/003/00" + std::to_string(2 + i));
    EXPECT_EQ(info->usbVersion(), 0x0200);
    // The configuration as the device sends it: configuration, interface, three endpoints.
    const std::vector<std::uint8_t> expected{9,    2, 39, 0, 1, 1, 0, 0xC0, 1, 9,  4, 0, 0, 3, 7,    1, 2, 0, 7, 5,
                                             0x01, 2, 64, 0, 0, 7, 5, 0x82, 2, 64, 0, 0, 7, 5, 0x83, 3, 8, 0, 10};
    EXPECT_EQ(info->configurationDescriptor, expected);
    ASSERT_EQ(info->interfaces.size(), 1u);
    EXPECT_EQ(info->interfaces[0].kernelDriver, i == 0 ? "usblp" : "");
  }
}

TEST_F(DiscoveryTest, AnUnconfiguredDeviceHasNoConfigurationButItsNode) {
  addPrinter(testPrinterWithStatusEndpoint(), {.configured = false});
  startBus();
  const auto info = bus->describe(onlyDevice());
  ASSERT_TRUE(info.has_value());
  EXPECT_TRUE(info->configurationDescriptor.empty());
  EXPECT_TRUE(info->interfaces.empty());
  EXPECT_EQ(info->nodePath, "/dev/bus/usb/001/002");
}

TEST_F(DiscoveryTest, SerialNumbersAsTheKernelReadThem) {
  sim::Device second = testPrinter(kProduct, 0x01300000);
  second.serialNumber = "OST0002";
  addPrinter(testPrinter(kProduct, 0x01200000));
  addPrinter(second);
  startBus();
  std::vector<std::string> serials;
  for (auto id : bus->devices()) serials.push_back(bus->describe(id)->serialNumber);
  EXPECT_EQ(serials, (std::vector<std::string>{"OST0001", "OST0002"}));
}

struct LocationCase {
  const char *name;
  const char *hub;  // sysfs name of a hub in front of the printer, or nullptr
  std::uint8_t bus;
  const char *sysName;
  std::uint32_t locationId;
};

void PrintTo(const LocationCase &c, std::ostream *out) { *out << c.name; }

class LocationTest : public EmulatedBusTest, public ::testing::WithParamInterface<LocationCase> {};

TEST_P(LocationTest, LocationIdFromBusAndPortPath) {
  const LocationCase &c = GetParam();
  if (c.hub) addHub(c.hub, c.bus, 9);
  addPrinter(testPrinter(), {.busNumber = c.bus, .deviceAddress = 2, .sysName = c.sysName});
  startBus();
  std::vector<std::uint32_t> printerLocations;
  for (auto id : bus->devices())
    if (bus->describe(id)->deviceClass() != 9)
      printerLocations.push_back(bus->describe(id)->locationId);  // not the hub
  EXPECT_EQ(printerLocations, std::vector<std::uint32_t>{c.locationId});
}

INSTANTIATE_TEST_SUITE_P(Paths, LocationTest,
                         ::testing::Values(LocationCase{"RootPort", nullptr, 1, "1-2", 0x01200000},
                                           LocationCase{"HighBusNumber", nullptr, 20, "20-1", 0x14100000},
                                           LocationCase{"BehindAHub", "1-1", 1, "1-1.4", 0x01140000},
                                           LocationCase{"BehindAHubOnBus3", "3-2", 3, "3-2.7", 0x03270000}),
                         [](const ::testing::TestParamInfo<LocationCase> &param) { return param.param.name; });

// Configuration descriptors that libusb parses only in part. The device is listed with what can
// be read of it, and nothing is read through what libusb could not give.
struct MalformedCase {
  const char *name;
  Bytes configuration;
  std::vector<std::uint8_t> interfaces;  // the interface numbers listed
  std::vector<std::uint8_t> endpoints;   // the addresses listed for the first of them
};

void PrintTo(const MalformedCase &c, std::ostream *out) { *out << c.name; }

class MalformedConfigurationTest : public EmulatedBusTest, public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(MalformedConfigurationTest, TheDeviceIsListedWithWhatCanBeRead) {
  const MalformedCase &c = GetParam();
  sim::Device printer = testPrinter();
  printer.configurationDescriptor = c.configuration;
  addPrinter(printer, {});
  startBus();
  const auto info = bus->describe(onlyDevice());
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->vendorId(), kVendor);
  std::vector<std::uint8_t> numbers;
  for (const auto &interface : info->interfaces) numbers.push_back(interface.number);
  EXPECT_EQ(numbers, c.interfaces);
  if (info->interfaces.empty()) return;
  std::vector<std::uint8_t> addresses;
  for (const auto &endpoint : info->interfaces.front().endpoints) addresses.push_back(endpoint.address);
  EXPECT_EQ(addresses, c.endpoints);
}

// A configuration header (wTotalLength, one configuration, bus-powered) followed by the bytes given.
Bytes configurationOf(std::uint16_t totalLength, std::uint8_t interfaceCount, const Bytes &rest) {
  Bytes bytes{9,
              2,
              static_cast<std::uint8_t>(totalLength & 0xFF),
              static_cast<std::uint8_t>(totalLength >> 8),
              interfaceCount,
              1,
              0,
              0xC0,
              1};
  bytes.insert(bytes.end(), rest.begin(), rest.end());
  return bytes;
}

const Bytes kPrinterInterface{9, 4, 0, 0, 3, 7, 1, 2, 0};  // interface 0, alternate 0, three endpoints
const Bytes kEndpointsOfThePrinter{7, 5, 0x01, 2, 64, 0, 0, 7, 5, 0x82, 2, 64, 0, 0, 7, 5, 0x83, 3, 8, 0, 10};

Bytes joined(std::initializer_list<Bytes> parts) {
  Bytes bytes;
  for (const Bytes &part : parts) bytes.insert(bytes.end(), part.begin(), part.end());
  return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Descriptors, MalformedConfigurationTest,
    ::testing::Values(
        // A class descriptor of 9 bytes of which 4 lie within wTotalLength: libusb stops inside
        // the interface and reports three endpoints without the array that would hold them.
        MalformedCase{
            "AnExtraDescriptorRunsPastTheTotalLength",
            configurationOf(22, 1, joined({kPrinterInterface, {9, 0x21, 1, 2, 3, 4, 5, 6, 7}, kEndpointsOfThePrinter})),
            {0},
            {}},
        MalformedCase{"TheInterfaceRunsPastTheTotalLength",
                      configurationOf(14, 1, joined({kPrinterInterface, kEndpointsOfThePrinter})),
                      {},
                      {}},
        MalformedCase{"FewerEndpointsThanCounted",
                      configurationOf(9 + 9 + 7, 1, joined({kPrinterInterface, {7, 5, 0x01, 2, 64, 0, 0}})),
                      {},
                      {}},
        MalformedCase{"MoreInterfacesCountedThanThere",
                      configurationOf(9 + 9 + 21, 3, joined({kPrinterInterface, kEndpointsOfThePrinter})),
                      {0},
                      {0x01, 0x82, 0x83}}),
    [](const ::testing::TestParamInfo<MalformedCase> &param) { return param.param.name; });

}  // namespace
}  // namespace ostrel::test
