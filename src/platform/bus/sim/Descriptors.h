// The standard descriptors a simulated device answers GET_DESCRIPTOR with, and the DeviceInfo the
// registry builds its services from. Both are derived from the same sim::Device so that what a
// caller reads over the default pipe always agrees with what the registry reports.
#ifndef OSTREL_PLATFORM_BUS_SIM_DESCRIPTORS_H
#define OSTREL_PLATFORM_BUS_SIM_DESCRIPTORS_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "OstrelUsbXface/platform/SimulatedBus.h"
#include "bus/Bus.h"

namespace ostrel::sim::detail {

// String indices in a built device descriptor; 0 when the string is empty.
constexpr std::uint8_t kManufacturerIndex = 1;
constexpr std::uint8_t kProductIndex = 2;
constexpr std::uint8_t kSerialNumberIndex = 3;
constexpr std::uint16_t kEnglishUnitedStates = 0x0409;

// The device descriptor the device answers: the one it was given, else one built from its fields.
Packet deviceDescriptor(const Device &device);
// The whole active configuration: the one given, else configuration, interface and endpoint
// descriptors built from the interfaces, in order.
Packet configurationDescriptor(const Device &device);
// String descriptor 0: the list of the device's languages.
Packet languageListDescriptor(const Device &device);
// String descriptor `index` (not 0) for a language: the entry of `strings` for that language,
// else the index's entry for every language, else the text the device descriptor names at that
// index (manufacturer, product, serial number). None: the device has no such string.
std::optional<Packet> stringDescriptorFor(const Device &device, std::uint8_t index, std::uint16_t language);
// A string descriptor holding `text` (UTF-8) as UTF-16LE code units; cut to the 126 units that
// fit in a one-byte bLength.
Packet stringDescriptor(const std::string &text);

// What the registry sees: each interface in the alternate setting presented for it
// (bus/AlternateSetting.h), by interface number.
platform::DeviceInfo deviceInfo(const Device &device);
// Every alternate setting of each interface, in the order the description lists them; the
// interfaces by number.
std::vector<std::vector<platform::InterfaceInfo>> alternatesByInterface(const Device &device);

}  // namespace ostrel::sim::detail

#endif
