// The interfaces of a configuration as libusb parsed it, with every count checked against the
// array it counts: libusb hands over counts without arrays for some malformed descriptors.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "bus/libusb/DeviceDescription.h"

namespace ostrel::platform::libusbbus {
namespace {

// Both endpoints have static storage, so a descriptor built in a test can point at them for as
// long as it lives. Two is the count that matches this array.
constexpr std::array<libusb_endpoint_descriptor, 2> kEndpoints{{
    {7, LIBUSB_DT_ENDPOINT, 0x01, LIBUSB_TRANSFER_TYPE_BULK, 64, 0, 0, 0, nullptr, 0},
    {7, LIBUSB_DT_ENDPOINT, 0x82, LIBUSB_TRANSFER_TYPE_BULK, 64, 0, 0, 0, nullptr, 0},
}};

// The endpoint count and the endpoint pointer are set independently, which lets a test claim 3
// endpoints and pass null. The pointer is borrowed, so the array must outlive the descriptor.
libusb_interface_descriptor alternate(std::uint8_t number, std::uint8_t setting, std::uint8_t endpointCount,
                                      const libusb_endpoint_descriptor *endpoints) {
  libusb_interface_descriptor descriptor{};
  descriptor.bLength = 9;
  descriptor.bDescriptorType = LIBUSB_DT_INTERFACE;
  descriptor.bInterfaceNumber = number;
  descriptor.bAlternateSetting = setting;
  descriptor.bNumEndpoints = endpointCount;
  descriptor.bInterfaceClass = 7;
  descriptor.bInterfaceSubClass = 1;
  descriptor.bInterfaceProtocol = 2;
  descriptor.endpoint = endpoints;
  return descriptor;
}

// As with the endpoints, the count need not match the array, and the interfaces are borrowed: the
// caller keeps them alive until describeConfiguration has returned.
libusb_config_descriptor configuration(const libusb_interface *interfaces, std::uint8_t count) {
  libusb_config_descriptor config{};
  config.bLength = 9;
  config.bDescriptorType = LIBUSB_DT_CONFIG;
  config.bNumInterfaces = count;
  config.interface = interfaces;
  return config;
}

// The baseline for the malformed cases: the counts are true, so both endpoints must come through,
// 0x01 before 0x82, with libusb's bulk type turned into kUSBBulk.
TEST(DeviceDescription, AWellFormedInterfaceWithItsEndpointsInOrder) {
  const libusb_interface_descriptor setting = alternate(0, 0, 2, kEndpoints.data());
  const libusb_interface interface { &setting, 1 };
  const auto interfaces = describeConfiguration(configuration(&interface, 1));
  ASSERT_EQ(interfaces.size(), 1u);
  EXPECT_EQ(interfaces[0].interfaceClass, 7);
  ASSERT_EQ(interfaces[0].endpoints.size(), 2u);
  EXPECT_EQ(interfaces[0].endpoints[0].address, 0x01);
  EXPECT_EQ(interfaces[0].endpoints[1].address, 0x82);
  EXPECT_EQ(interfaces[0].endpoints[1].transferType, kUSBBulk);
  EXPECT_EQ(interfaces[0].endpoints[1].maxPacketSize, 64);
}

TEST(DeviceDescription, EndpointsCountedWithoutAnArrayAreLeftOutAndTheInterfaceKept) {
  // What libusb reports when an extra descriptor runs past wTotalLength.
  const libusb_interface_descriptor setting = alternate(0, 0, 3, nullptr);
  const libusb_interface interface { &setting, 1 };
  const auto interfaces = describeConfiguration(configuration(&interface, 1));
  ASSERT_EQ(interfaces.size(), 1u);
  EXPECT_EQ(interfaces[0].number, 0);
  EXPECT_EQ(interfaces[0].interfaceProtocol, 2);
  EXPECT_TRUE(interfaces[0].endpoints.empty());
}

// The setting itself is readable, so in the cases that point at it the count alone, -1 or 0, makes
// the interface unreadable.
TEST(DeviceDescription, InterfacesWithoutAReadableSettingAreLeftOut) {
  const libusb_interface_descriptor settingZero = alternate(3, 0, 2, kEndpoints.data());
  struct Case {
    const char *name;
    libusb_interface interface;
  };
  const Case cases[] = {
      {"settings counted without an array", {nullptr, 2}},
      {"a negative count of settings", {&settingZero, -1}},
      {"no settings", {&settingZero, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Beside a readable interface, which stays.
    const std::array<libusb_interface, 2> interfaces{c.interface, libusb_interface{&settingZero, 1}};
    // The broken interface comes first, so a describer that stopped there would lose the readable
    // one behind it. Two of the cases share the setting with that interface, hence the size check:
    // the number 3 alone would not show that one was dropped.
    const auto described = describeConfiguration(configuration(interfaces.data(), 2));
    ASSERT_EQ(described.size(), 1u);
    EXPECT_EQ(described[0].number, 3);
    EXPECT_EQ(described[0].endpoints.size(), 2u);
  }
}

// An interface that lists no alternate setting 0 (a cable whose only interface is alternate 2)
// is presented in the first one it lists, not left out.
TEST(DeviceDescription, AnInterfaceWithoutSettingZeroIsPresentedInItsFirstSetting) {
  // Number and setting are both 1 here. A describer that looked for setting 0 alone would return
  // an empty list.
  const libusb_interface_descriptor settingOne = alternate(1, 1, 2, kEndpoints.data());
  const libusb_interface interface { &settingOne, 1 };
  const auto described = describeConfiguration(configuration(&interface, 1));
  ASSERT_EQ(described.size(), 1u);
  EXPECT_EQ(described[0].number, 1);
  EXPECT_EQ(described[0].alternateSetting, 1);
  EXPECT_EQ(described[0].endpoints.size(), 2u);
}

// Four interfaces are claimed and the pointer is null, so walking by the count alone would read
// through null.
TEST(DeviceDescription, InterfacesCountedWithoutAnArrayGiveNoInterface) {
  EXPECT_TRUE(describeConfiguration(configuration(nullptr, 4)).empty());
}

}  // namespace
}  // namespace ostrel::platform::libusbbus
