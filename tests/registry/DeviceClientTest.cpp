// The device user client: opening, identity, control requests and interface iterators.
#include <gtest/gtest.h>

#include <array>

#include "RegistryFixture.h"

namespace ostrel::test {
namespace {

// Drives a simulated device through the user client a program would hold, while the test changes
// the device behind that client's back. SetUp attaches a printer with a second, vendor-specific
// interface and fetches the client; the tests then call through its function table and compare
// statuses and out-values. Holds, failures and detachment are arranged on the bus through the id
// that attach returned. The parameterised iterator suite derives from the same fixture, so its
// filters run against these two interfaces.
class DeviceClientTest : public RegistryTest {
 protected:
  void SetUp() override {
    RegistryTest::SetUp();
    sim::Device device = testPrinter();
    device.deviceClass = 0;
    device.releaseNumber = 0x0213;
    sim::Interface vendorSpecific;
    vendorSpecific.number = 1;
    vendorSpecific.interfaceClass = 255;
    vendorSpecific.interfaceSubClass = 0;
    vendorSpecific.interfaceProtocol = 0;
    vendorSpecific.endpoints = {{0x03, kUSBBulk, 64, 0}};
    device.interfaces.push_back(vendorSpecific);
    id = bus->attach(device);
    client = firstDeviceClient();
    // A fatal failure here skips the test body, but TearDown still runs, which is why it checks
    // the pointer for null.
    ASSERT_NE(client, nullptr);
  }
  void TearDown() override {
    if (client != nullptr) (*client)->Release(client);
    RegistryTest::TearDown();
  }

  sim::DeviceId id = 0;
  IOUSBDeviceInterface **client = nullptr;
};

// Closing without an open is an error, and so is a second client's open while the first holds the
// device. Releasing the second client while it is open must give the device up, or the first
// client's last open would be refused.
TEST_F(DeviceClientTest, OneClientAtATimeHasTheDeviceOpen) {
  EXPECT_EQ((*client)->USBDeviceClose(client), kIOReturnNotOpen);
  ASSERT_EQ((*client)->USBDeviceOpen(client), kIOReturnSuccess);
  IOUSBDeviceInterface **other = firstDeviceClient();
  ASSERT_NE(other, nullptr);
  EXPECT_EQ((*other)->USBDeviceOpen(other), kIOReturnExclusiveAccess);
  EXPECT_EQ((*client)->USBDeviceClose(client), kIOReturnSuccess);
  EXPECT_EQ((*other)->USBDeviceOpen(other), kIOReturnSuccess);
  (*other)->Release(other);  // closes it on the way out
  EXPECT_EQ((*client)->USBDeviceOpen(client), kIOReturnSuccess);
  EXPECT_EQ((*client)->USBDeviceClose(client), kIOReturnSuccess);
}

TEST_F(DeviceClientTest, AnotherProgramsHoldGivesExclusiveAccess) {
  // The hold is spent by one refused open: the first attempt fails, the second succeeds with
  // nothing else changed.
  bus->holdDevice(id, 1);
  EXPECT_EQ((*client)->USBDeviceOpen(client), kIOReturnExclusiveAccess);
  EXPECT_EQ((*client)->USBDeviceOpen(client), kIOReturnSuccess);
  EXPECT_EQ((*client)->USBDeviceClose(client), kIOReturnSuccess);
}

TEST_F(DeviceClientTest, IdentityComesFromTheDeviceDescriptor) {
  // Seeded with a non-zero value because the expected class is 0; a getter that wrote nothing
  // would otherwise pass.
  UInt8 value8 = 0xEE;
  UInt16 value16 = 0;
  UInt32 location = 0;
  EXPECT_EQ((*client)->GetDeviceClass(client, &value8), kIOReturnSuccess);
  EXPECT_EQ(value8, 0);
  EXPECT_EQ((*client)->GetDeviceVendor(client, &value16), kIOReturnSuccess);
  EXPECT_EQ(value16, kVendor);
  EXPECT_EQ((*client)->GetDeviceProduct(client, &value16), kIOReturnSuccess);
  EXPECT_EQ(value16, kProduct);
  EXPECT_EQ((*client)->GetDeviceReleaseNumber(client, &value16), kIOReturnSuccess);
  EXPECT_EQ(value16, 0x0213);
  EXPECT_EQ((*client)->GetLocationID(client, &location), kIOReturnSuccess);
  EXPECT_EQ(location, kLocation);
  EXPECT_EQ((*client)->GetDeviceVendor(client, nullptr), kIOReturnBadArgument);
}

TEST_F(DeviceClientTest, StandardRequestsWorkWithoutOpening) {
  std::array<std::uint8_t, 18> descriptor{};
  // 0x80 is a standard device-to-host request. The descriptor type sits in the high byte of
  // wValue, and the 0xEEEE in wLenDone shows whether the call wrote the length.
  IOUSBDevRequest request{0x80, kUSBRqGetDescriptor, kUSBDeviceDesc << 8, 0, 18, descriptor.data(), 0xEEEE};
  ASSERT_EQ((*client)->DeviceRequest(client, &request), kIOReturnSuccess);
  EXPECT_EQ(request.wLenDone, 18u);
  EXPECT_EQ(descriptor[1], kUSBDeviceDesc);
  // The descriptor is little-endian, so the vendor's low byte is at offset 8 and its high byte at
  // 9.
  EXPECT_EQ(descriptor[8] | (descriptor[9] << 8), kVendor);
}

TEST_F(DeviceClientTest, VendorRequestsNeedTheDeviceOpen) {
  std::uint8_t hold = 1;
  IOUSBDevRequest request{0x40, 0xA0, 0x7F92, 0, 1, &hold, 0xEEEE};
  EXPECT_EQ((*client)->DeviceRequest(client, &request), kIOReturnNotOpen);
  // A request refused for want of an open still sets wLenDone to 0, and nothing reaches the
  // controller.
  EXPECT_EQ(request.wLenDone, 0u);
  EXPECT_TRUE(bus->controllerWrites(id).empty());

  ASSERT_EQ((*client)->USBDeviceOpen(client), kIOReturnSuccess);
  ASSERT_EQ((*client)->DeviceRequest(client, &request), kIOReturnSuccess);
  EXPECT_EQ(request.wLenDone, 1u);
  EXPECT_EQ(bus->controllerMemory(id, 0x7F92), 1);

  // One stall is queued for the next vendor request. wLenDone is seeded again so that the 0 below
  // must come from the failing call.
  bus->failVendorRequests(id, kIOUSBPipeStalled, 1);
  request.wLenDone = 0xEEEE;
  EXPECT_EQ((*client)->DeviceRequest(client, &request), kIOUSBPipeStalled);
  EXPECT_EQ(request.wLenDone, 0u);
}

TEST_F(DeviceClientTest, MalformedRequestsAreRefused) {
  EXPECT_EQ((*client)->DeviceRequest(client, nullptr), kIOReturnBadArgument);
  IOUSBDevRequest noBuffer{0x80, kUSBRqGetDescriptor, kUSBDeviceDesc << 8, 0, 18, nullptr, 0xEEEE};
  EXPECT_EQ((*client)->DeviceRequest(client, &noBuffer), kIOReturnBadArgument);
  // A bad argument leaves the request as it was, unlike the closed-device refusal, which zeroes
  // wLenDone.
  EXPECT_EQ(noBuffer.wLenDone, 0xEEEEu);
}

struct InterfaceFilter {
  const char *name;
  // Filled in the order class, subclass, protocol, alternate setting.
  IOUSBFindInterfaceRequest request;
  std::vector<long> numbers;  // bInterfaceNumber of the interfaces found, in order
};

class InterfaceIteratorTest : public DeviceClientTest, public ::testing::WithParamInterface<InterfaceFilter> {};

TEST_P(InterfaceIteratorTest, FindsTheDevicesInterfacesThatFit) {
  // A copy, because the parameter is const and the call takes a pointer to a modifiable request.
  IOUSBFindInterfaceRequest request = GetParam().request;
  io_iterator_t iterator = 0;
  ASSERT_EQ((*client)->CreateInterfaceIterator(client, &request, &iterator), kIOReturnSuccess);
  std::vector<long> numbers;
  while (io_service_t service = IOIteratorNext(iterator)) {
    numbers.push_back(numberProperty(service, "bInterfaceNumber"));
    IOObjectRelease(service);
  }
  IOObjectRelease(iterator);
  EXPECT_EQ(numbers, GetParam().numbers);
}

constexpr UInt16 kAny = kIOUSBFindInterfaceDontCare;

// All four fields must fit at once: {7, any, 3, any} finds nothing, since the printer interface
// has class 7 but not protocol 3. Zero is matched literally, so class 0 finds neither interface.
INSTANTIATE_TEST_SUITE_P(Filters, InterfaceIteratorTest,
                         ::testing::Values(InterfaceFilter{"Everything", {kAny, kAny, kAny, kAny}, {0, 1}},
                                           InterfaceFilter{"VendorSpecific", {255, kAny, kAny, kAny}, {1}},
                                           InterfaceFilter{"Printer", {7, kAny, kAny, kAny}, {0}},
                                           InterfaceFilter{"PrinterBidirectional", {7, 1, 2, 0}, {0}},
                                           InterfaceFilter{"PrinterOtherProtocol", {7, kAny, 3, kAny}, {}},
                                           InterfaceFilter{"AlternateSettingOne", {kAny, kAny, kAny, 1}, {}},
                                           InterfaceFilter{"ClassZeroIsNoWildcard", {0, kAny, kAny, kAny}, {}}),
                         [](const auto &named) { return std::string(named.param.name); });

TEST_F(DeviceClientTest, InterfaceIteratorNeedsItsArguments) {
  IOUSBFindInterfaceRequest request{kAny, kAny, kAny, kAny};
  io_iterator_t iterator = 0;
  EXPECT_EQ((*client)->CreateInterfaceIterator(client, nullptr, &iterator), kIOReturnBadArgument);
  EXPECT_EQ((*client)->CreateInterfaceIterator(client, &request, nullptr), kIOReturnBadArgument);
  EXPECT_EQ(iterator, 0u);
  // The client outlives its device: after the detach the call reports no device and leaves the
  // iterator at 0.
  bus->detach(id);
  EXPECT_EQ((*client)->CreateInterfaceIterator(client, &request, &iterator), kIOReturnNoDevice);
  EXPECT_EQ(iterator, 0u);
}

}  // namespace
}  // namespace ostrel::test
