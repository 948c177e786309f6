/*
 * Turns one simulated Device into the bytes and records its readers see. Raw descriptors supplied
 * with the device win over built ones, and both the string lookup and deviceInfo() go through
 * deviceDescriptor(), so a supplied one steers them too. For the registry, alternatesByInterface()
 * groups the alternate settings by interface number, and deviceInfo() takes from each group the
 * one presentedInterface() picks. Nothing is cached: every call derives its result afresh from the
 * Device it is given.
 */
#include "bus/sim/Descriptors.h"

#include <algorithm>

#include "bus/AlternateSetting.h"
#include "bus/StringDescriptor.h"

namespace ostrel::sim::detail {
namespace {

// USB descriptors carry 16-bit fields low byte first, so 0x0409 goes out as 09 04.
std::uint8_t lowByte(unsigned value) { return static_cast<std::uint8_t>(value & 0xFF); }
std::uint8_t highByte(unsigned value) { return static_cast<std::uint8_t>((value >> 8) & 0xFF); }

std::array<std::uint8_t, kUSBDeviceDescLength> builtDeviceDescriptor(const Device &device) {
  // The order is the wire layout. The three string indices land at bytes 14, 15 and 16, where
  // stringDescriptorFor() reads them back; index 0 there tells the host that the string does not
  // exist.
  return {kUSBDeviceDescLength,
          kUSBDeviceDesc,
          lowByte(device.usbVersion),
          highByte(device.usbVersion),
          device.deviceClass,
          device.deviceSubClass,
          device.deviceProtocol,
          device.maxPacketSize0,
          lowByte(device.vendorId),
          highByte(device.vendorId),
          lowByte(device.productId),
          highByte(device.productId),
          lowByte(device.releaseNumber),
          highByte(device.releaseNumber),
          device.manufacturer.empty() ? std::uint8_t{0} : kManufacturerIndex,
          device.product.empty() ? std::uint8_t{0} : kProductIndex,
          device.serialNumber.empty() ? std::uint8_t{0} : kSerialNumberIndex,
          1};
}

}  // namespace

Packet deviceDescriptor(const Device &device) {
  if (!device.deviceDescriptor.empty()) return device.deviceDescriptor;
  const auto built = builtDeviceDescriptor(device);
  return Packet(built.begin(), built.end());
}

Packet configurationDescriptor(const Device &device) {
  // A supplied configuration goes out as it is; the lengths and counts below are worked out only
  // for a built one.
  if (!device.configurationDescriptor.empty()) return device.configurationDescriptor;
  // Bytes 2 to 4, the total length and the interface count, are placeholders until the loop has
  // run.
  Packet bytes = {kUSBConfDescLength, kUSBConfDesc, 0, 0, 0, 1, 0, 0x80, 50};  // bus-powered, 100 mA
  std::vector<std::uint8_t> numbers;
  for (const Interface &interface : device.interfaces) {
    // Each alternate setting gets its own interface descriptor, but an interface counts once:
    // alternates 0 and 1 of interface 0 make the count 1.
    if (std::find(numbers.begin(), numbers.end(), interface.number) == numbers.end())
      numbers.push_back(interface.number);
    bytes.insert(bytes.end(), {kUSBInterfaceDescLength, kUSBInterfaceDesc, interface.number, interface.alternateSetting,
                               static_cast<std::uint8_t>(interface.endpoints.size()), interface.interfaceClass,
                               interface.interfaceSubClass, interface.interfaceProtocol, 0});
    for (const Endpoint &endpoint : interface.endpoints) {
      bytes.insert(bytes.end(), {kUSBEndpointDescLength, kUSBEndpointDesc, endpoint.address, endpoint.transferType,
                                 lowByte(endpoint.maxPacketSize), highByte(endpoint.maxPacketSize), endpoint.interval});
    }
  }
  // The total covers this header and everything after it: one interface with two endpoints gives 9
  // + 9 + 7 + 7 = 32, stored as 20 00 in hex.
  bytes[2] = lowByte(static_cast<unsigned>(bytes.size()));
  bytes[3] = highByte(static_cast<unsigned>(bytes.size()));
  bytes[4] = static_cast<std::uint8_t>(numbers.size());
  return bytes;
}

Packet languageListDescriptor(const Device &device) {
  // bLength is one byte: 126 languages at most, more than any device lists.
  const std::size_t count = std::min<std::size_t>(device.languages.size(), 126);
  // Two header bytes plus two per language: one language gives 4, the limit of 126 gives 254, and
  // an empty list still gives a bare header of 2.
  Packet bytes = {static_cast<std::uint8_t>(2 + 2 * count), kUSBStringDesc};
  for (std::size_t i = 0; i < count; ++i) {
    bytes.push_back(lowByte(device.languages[i]));
    bytes.push_back(highByte(device.languages[i]));
  }
  return bytes;
}

std::optional<Packet> stringDescriptorFor(const Device &device, std::uint8_t index, std::uint16_t language) {
  const StringDescriptor *forEveryLanguage = nullptr;
  for (const StringDescriptor &entry : device.strings) {
    if (entry.index != index) continue;
    if (entry.language && *entry.language == language) return entry.bytes;
    // Remembered rather than returned, because an entry for the exact language may still follow;
    // of several general entries the first is kept.
    if (!entry.language && forEveryLanguage == nullptr) forEveryLanguage = &entry;
  }
  if (forEveryLanguage != nullptr) return forEveryLanguage->bytes;
  const Packet descriptor = deviceDescriptor(device);
  // Index 0 means "no string" in the device descriptor, so it must not match a field that holds 0.
  // A supplied descriptor may be short, and byte 16 is read below, hence at least 17 bytes.
  if (index == 0 || descriptor.size() < 17) return std::nullopt;
  // The numbers come from the descriptor actually answered: if a supplied one holds 5 at byte 14,
  // index 5 yields the manufacturer text.
  const std::string *text = index == descriptor[14]   ? &device.manufacturer
                            : index == descriptor[15] ? &device.product
                            : index == descriptor[16] ? &device.serialNumber
                                                      : nullptr;
  if (text == nullptr || text->empty()) return std::nullopt;
  // Every language ID gets the same text: the description knows only one.
  return stringDescriptor(*text);
}

Packet stringDescriptor(const std::string &text) { return platform::stringDescriptor(text); }

platform::DeviceInfo deviceInfo(const Device &device) {
  platform::DeviceInfo info;
  info.locationId = device.locationId;
  const Packet descriptor = deviceDescriptor(device);
  // The smaller size bounds the copy: a longer supplied descriptor is cut, and a shorter one
  // leaves the remaining bytes untouched.
  std::copy_n(descriptor.begin(), std::min(descriptor.size(), info.deviceDescriptor.size()),
              info.deviceDescriptor.begin());
  info.serialNumber = device.serialNumber;
  info.manufacturer = device.manufacturer;
  info.product = device.product;
  for (const std::vector<platform::InterfaceInfo> &alternates : alternatesByInterface(device)) {
    // An interface for which no alternate is presented is left out of the list.
    if (auto presented = platform::presentedInterface(alternates)) info.interfaces.push_back(std::move(*presented));
  }
  // The top byte of the location is the bus number: 0x14200000 gives 0x14, bus 20.
  info.busNumber = static_cast<std::uint8_t>(device.locationId >> 24);
  info.deviceAddress = device.deviceAddress;
  info.speed = device.speed;
  if (!device.interfaces.empty()) info.configurationDescriptor = configurationDescriptor(device);
  return info;
}

std::vector<std::vector<platform::InterfaceInfo>> alternatesByInterface(const Device &device) {
  std::vector<std::vector<platform::InterfaceInfo>> interfaces;
  for (const Interface &interface : device.interfaces) {
    platform::InterfaceInfo entry;
    entry.number = interface.number;
    entry.alternateSetting = interface.alternateSetting;
    entry.interfaceClass = interface.interfaceClass;
    entry.interfaceSubClass = interface.interfaceSubClass;
    entry.interfaceProtocol = interface.interfaceProtocol;
    for (const Endpoint &endpoint : interface.endpoints) {
      entry.endpoints.push_back({endpoint.address, endpoint.transferType, endpoint.maxPacketSize, endpoint.interval});
    }
    entry.kernelDriver = interface.kernelDriver;
    // A group is created with its first entry, so front() always has an element to compare.
    auto same = std::find_if(interfaces.begin(), interfaces.end(),
                             [&](const auto &alternates) { return alternates.front().number == interface.number; });
    if (same == interfaces.end()) {
      interfaces.push_back({std::move(entry)});
    } else {
      same->push_back(std::move(entry));
    }
  }
  // The driver is the interface's, whichever alternate named it.
  for (auto &alternates : interfaces) {
    const auto named = std::find_if(alternates.begin(), alternates.end(),
                                    [](const platform::InterfaceInfo &a) { return !a.kernelDriver.empty(); });
    if (named == alternates.end()) continue;
    // Only alternates without a driver name are filled in, from the first one that has a name; a
    // name already given stays.
    for (platform::InterfaceInfo &alternate : alternates)
      if (alternate.kernelDriver.empty()) alternate.kernelDriver = named->kernelDriver;
  }
  // Only whole groups move: interfaces listed as 2, 0, 1 come out as 0, 1, 2, each with its
  // alternates still in listed order.
  std::stable_sort(interfaces.begin(), interfaces.end(),
                   [](const auto &a, const auto &b) { return a.front().number < b.front().number; });
  return interfaces;
}

}  // namespace ostrel::sim::detail
