// Helpers shared by the device tests: capturing what the objects print, text out of CoreFoundation
// strings, arrays of numbers, and simulated devices with chosen identities and interfaces.
#ifndef OSTREL_TEST_DEVICETESTSUPPORT_H
#define OSTREL_TEST_DEVICETESTSUPPORT_H

#include <cstdint>
#include <string>
#include <vector>

#include "OstrelUsbXface/OstrelUsbXface.h"
#include "Owned.h"
#include "SimulatorFixture.h"

namespace ostrel::test {

// What the device objects print, captured.
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// The device object's current device, read without a platform call. (GetDeviceConfiguration is
// the query step of the cursor and clears the device first, so it is no accessor.)
struct ConfigurationPeek : OstrelUsbConfiguration {
  static IOUSBDeviceInterface **of(const OstrelUsbConfiguration &device) {
    return device.*(&ConfigurationPeek::mDevice);
  }
};
inline IOUSBDeviceInterface **currentDevice(const OstrelUsbConfiguration *device) {
  return ConfigurationPeek::of(*device);
}
inline IOUSBDeviceInterface **currentDevice(const OstrelUsbConfiguration &device) {
  return ConfigurationPeek::of(device);
}

inline std::u16string units(CFStringRef string) {
  std::u16string text(static_cast<std::size_t>(CFStringGetLength(string)), u'\0');
  if (!text.empty()) {
    CFStringGetCharacters(string, CFRangeMake(0, CFStringGetLength(string)), reinterpret_cast<UniChar *>(text.data()));
  }
  return text;
}

// An array of numbers of the given type, each value converted to that type.
template <typename Value>
Owned<CFArrayRef> numberArray(CFNumberType type, const std::vector<Value> &values) {
  std::vector<const void *> numbers;
  for (const Value &value : values) numbers.push_back(CFNumberCreate(kCFAllocatorDefault, type, &value));
  CFArrayRef array =
      CFArrayCreate(kCFAllocatorDefault, numbers.data(), static_cast<CFIndex>(numbers.size()), &kCFTypeArrayCallBacks);
  for (const void *number : numbers) CFRelease(number);
  return Owned<CFArrayRef>(array);
}

inline Owned<CFArrayRef> productIdArray(const std::vector<SInt32> &ids) {
  return numberArray(kCFNumberSInt32Type, ids);
}

// A distinct location for the n-th device (n from 0): bus 1 upwards, three hub ports deep, so
// that the registry lists devices in the order of n.
inline UInt32 locationFor(unsigned n) {
  const unsigned bus = 1 + n / 3375;
  const unsigned rest = n % 3375;
  return (bus << 24) | ((1 + rest / 225) << 20) | ((1 + rest / 15 % 15) << 16) | ((1 + rest % 15) << 12);
}

// A device with one interface per class given, interface numbers 0, 1, ...
inline sim::Device deviceWith(UInt16 vendorId, UInt16 productId, UInt32 locationId, std::string serial,
                              std::vector<std::uint8_t> interfaceClasses = {7}, std::uint8_t deviceClass = 0) {
  sim::Device device;
  device.vendorId = vendorId;
  device.productId = productId;
  device.locationId = locationId;
  device.deviceClass = deviceClass;
  device.manufacturer = "Ostrel";
  device.product = "Ostrel Test Device";
  device.serialNumber = std::move(serial);
  std::uint8_t number = 0;
  for (std::uint8_t interfaceClass : interfaceClasses) {
    sim::Interface interface;
    interface.number = number;
    interface.interfaceClass = interfaceClass;
    std::uint8_t out = static_cast<std::uint8_t>(2 * number + 1);
    interface.endpoints = {{out, kUSBBulk, 64, 0}, {static_cast<std::uint8_t>(0x80 | (out + 1)), kUSBBulk, 64, 0}};
    device.interfaces.push_back(interface);
    ++number;
  }
  return device;
}

}  // namespace ostrel::test

#endif
