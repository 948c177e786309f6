// The flat form of an emulated printer's description that the tool's tests and the printers of
// RealPrinters.h write: every field beside every other, the kernel's numbering among them.
// emulated() turns it into what the emulation takes, the simulator's description of the device
// (sim::Device) and the kernel's side of it.
#ifndef OSTREL_TEST_LIBUSB_PRINTERDESCRIPTION_H
#define OSTREL_TEST_LIBUSB_PRINTERDESCRIPTION_H

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../support/TestPrinter.h"
#include "DescriptorBytes.h"
#include "KernelSide.h"
#include "OstrelUsbXface/platform/SimulatedBus.h"

namespace ostrel::test {

struct PrinterDescription {
  std::uint16_t vendorId = kVendor;
  std::uint16_t productId = kProduct;
  std::uint8_t busNumber = 1;
  std::uint8_t deviceAddress = 2;
  // The port path, as KernelSide::sysName.
  std::string sysName = "1-2";
  // Sent as string descriptors at the indices the device descriptor names; sysfs shows them as
  // the kernel does, up to a first NUL.
  std::string manufacturer = "Ostrel";
  std::string product = "Ostrel Desk Printer";
  std::string serialNumber = "OST0001";
  // The device descriptor followed by the configuration descriptor (its interfaces, every
  // alternate setting and their endpoints) as the device sends them: a printer built from a real
  // one's dump. Empty: the standard test printer with its status endpoint.
  Bytes descriptors = {};
  // The link speed sysfs reports, in Mbit/s: "12" for a full-speed device, "480" for high speed.
  std::string speed = "480";
  // False for a device the kernel left unconfigured.
  bool configured = true;
  // Or only the configuration descriptor with everything after it, as the device gives it (in
  // sysfs and to GET_DESCRIPTOR), behind the device descriptor made of the fields above.
  Bytes configuration = {};
  // String descriptor 0 lists these languages; `strings` gives the text of an index in one
  // language, before the three strings above (which answer every language).
  std::vector<std::uint16_t> languages = {0x0409};
  std::map<std::pair<std::uint8_t, std::uint16_t>, std::string> strings = {};
  // The printer class's requests, answered by the printer interfaces. deviceIdAnswers: the whole
  // answer to GET_DEVICE_ID, length first, by interface number (none: the request stalls).
  // portStatus answers GET_PORT_STATUS (none: it stalls). SOFT_RESET is taken in the forms allowed
  // here, and stalls otherwise.
  std::map<unsigned, Bytes> deviceIdAnswers = {};
  std::optional<std::uint8_t> portStatus = std::nullopt;
  bool softResetToInterface = true;
  bool softResetToOther = true;
};

// A device as the emulation takes it.
struct EmulatedDevice {
  sim::Device device;
  KernelSide kernel;
};

// kUSBDeviceSpeedLow... of the speed sysfs shows.
inline std::uint8_t speedOfSysfs(const std::string &megabits) {
  const std::pair<const char *, std::uint8_t> speeds[] = {
      {"1.5", kUSBDeviceSpeedLow},    {"12", kUSBDeviceSpeedFull},         {"480", kUSBDeviceSpeedHigh},
      {"5000", kUSBDeviceSpeedSuper}, {"10000", kUSBDeviceSpeedSuperPlus}, {"20000", kUSBDeviceSpeedSuperPlus}};
  for (const auto &[text, speed] : speeds)
    if (megabits == text) return speed;
  return kUSBDeviceSpeedUnknown;
}

inline EmulatedDevice emulated(const PrinterDescription &description) {
  EmulatedDevice out;
  sim::Device &device = out.device;
  device = testPrinterWithStatusEndpoint(description.productId);
  device.vendorId = description.vendorId;
  device.manufacturer = description.manufacturer;
  device.product = description.product;
  device.serialNumber = description.serialNumber;
  device.speed = speedOfSysfs(description.speed);
  device.languages = description.languages;
  for (const auto &[key, text] : description.strings)
    device.strings.push_back({key.first, key.second, sim::stringDescriptorBytes(text)});
  if (!description.descriptors.empty()) {
    const std::size_t deviceLength = std::min<std::size_t>(kUSBDeviceDescLength, description.descriptors.size());
    device.deviceDescriptor.assign(description.descriptors.begin(),
                                   description.descriptors.begin() + static_cast<std::ptrdiff_t>(deviceLength));
    device.configurationDescriptor.assign(description.descriptors.begin() + static_cast<std::ptrdiff_t>(deviceLength),
                                          description.descriptors.end());
  } else if (!description.configuration.empty()) {
    device.configurationDescriptor = description.configuration;
  }
  if (!device.configurationDescriptor.empty()) device.interfaces = interfacesListedIn(device.configurationDescriptor);
  const sim::SoftReset softReset =
      description.softResetToInterface
          ? (description.softResetToOther ? sim::SoftReset::eitherForm : sim::SoftReset::interfaceForm)
          : (description.softResetToOther ? sim::SoftReset::otherForm : sim::SoftReset::stalls);
  for (sim::Interface &interface : device.interfaces) {
    if (auto answer = description.deviceIdAnswers.find(interface.number); answer != description.deviceIdAnswers.end())
      interface.deviceIdAnswer = answer->second;
    interface.portStatus = description.portStatus;
    interface.softReset = softReset;
  }
  out.kernel = {description.busNumber, description.deviceAddress, description.sysName, description.configured};
  return out;
}

}  // namespace ostrel::test

#endif
