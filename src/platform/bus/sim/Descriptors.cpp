#include "bus/sim/Descriptors.h"

#include <algorithm>

namespace ostrel::sim::detail {
namespace {

constexpr std::size_t kMaxStringUnits = (255 - 2) / 2;

std::uint8_t lowByte(unsigned value) { return static_cast<std::uint8_t>(value & 0xFF); }
std::uint8_t highByte(unsigned value) { return static_cast<std::uint8_t>((value >> 8) & 0xFF); }

// Decodes UTF-8 into UTF-16 code units; a malformed sequence becomes U+FFFD so that a string from
// a hand-written JSON file never makes the descriptor unreadable.
std::u16string utf16(const std::string &text) {
  std::u16string units;
  std::size_t i = 0;
  auto byteAt = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  while (i < text.size()) {
    unsigned lead = byteAt(i);
    unsigned length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    char32_t codePoint = 0xFFFD;
    if (length == 0 || i + length > text.size()) {
      length = 1;
    } else {
      codePoint = length == 1 ? lead : lead & (0x7F >> length);
      for (unsigned k = 1; k < length; ++k) {
        unsigned next = byteAt(i + k);
        if ((next & 0xC0) != 0x80) {
          codePoint = 0xFFFD;
          length = k;
          break;
        }
        codePoint = (codePoint << 6) | (next & 0x3F);
      }
    }
    if (codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) codePoint = 0xFFFD;
    if (codePoint >= 0x10000) {
      codePoint -= 0x10000;
      units.push_back(static_cast<char16_t>(0xD800 + (codePoint >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + (codePoint & 0x3FF)));
    } else {
      units.push_back(static_cast<char16_t>(codePoint));
    }
    i += length;
  }
  return units;
}

}  // namespace

std::array<std::uint8_t, 18> deviceDescriptor(const Device &device) {
  return {18,
          kUSBDeviceDesc,
          lowByte(0x0200),
          highByte(0x0200),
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

Packet configurationDescriptor(const Device &device) {
  Packet bytes = {9, kUSBConfDesc, 0, 0, 0, 1, 0, 0x80, 50};  // bus-powered, 100 mA
  std::vector<std::uint8_t> numbers;
  for (const Interface &interface : device.interfaces) {
    if (std::find(numbers.begin(), numbers.end(), interface.number) == numbers.end()) numbers.push_back(interface.number);
    bytes.insert(bytes.end(), {9, kUSBInterfaceDesc, interface.number, interface.alternateSetting,
                               static_cast<std::uint8_t>(interface.endpoints.size()), interface.interfaceClass,
                               interface.interfaceSubClass, interface.interfaceProtocol, 0});
    for (const Endpoint &endpoint : interface.endpoints) {
      bytes.insert(bytes.end(), {7, kUSBEndpointDesc, endpoint.address, endpoint.transferType,
                                 lowByte(endpoint.maxPacketSize), highByte(endpoint.maxPacketSize), endpoint.interval});
    }
  }
  bytes[2] = lowByte(static_cast<unsigned>(bytes.size()));
  bytes[3] = highByte(static_cast<unsigned>(bytes.size()));
  bytes[4] = static_cast<std::uint8_t>(numbers.size());
  return bytes;
}

Packet languageListDescriptor() {
  return {4, kUSBStringDesc, lowByte(kEnglishUnitedStates), highByte(kEnglishUnitedStates)};
}

Packet stringDescriptor(const std::string &text) {
  std::u16string units = utf16(text);
  if (units.size() > kMaxStringUnits) units.resize(kMaxStringUnits);
  Packet bytes = {static_cast<std::uint8_t>(2 + 2 * units.size()), kUSBStringDesc};
  for (char16_t unit : units) {
    bytes.push_back(lowByte(unit));
    bytes.push_back(highByte(unit));
  }
  return bytes;
}

platform::DeviceInfo deviceInfo(const Device &device) {
  platform::DeviceInfo info;
  info.locationId = device.locationId;
  info.deviceDescriptor = deviceDescriptor(device);
  info.serialNumber = device.serialNumber;
  for (const Interface &interface : device.interfaces) {
    if (interface.alternateSetting != 0) continue;
    platform::InterfaceInfo entry;
    entry.number = interface.number;
    entry.alternateSetting = interface.alternateSetting;
    entry.interfaceClass = interface.interfaceClass;
    entry.interfaceSubClass = interface.interfaceSubClass;
    entry.interfaceProtocol = interface.interfaceProtocol;
    for (const Endpoint &endpoint : interface.endpoints) {
      entry.endpoints.push_back({endpoint.address, endpoint.transferType, endpoint.maxPacketSize, endpoint.interval});
    }
    info.interfaces.push_back(std::move(entry));
  }
  std::stable_sort(info.interfaces.begin(), info.interfaces.end(),
                   [](const platform::InterfaceInfo &a, const platform::InterfaceInfo &b) { return a.number < b.number; });
  return info;
}

}  // namespace ostrel::sim::detail
