/*
 * Answers descriptor requests out of a DeviceInfo, with no transfer to the device.
 * answerFromKnownDescriptors gets the whole descriptor from knownDescriptor and cuts it to the
 * requested length; knownString finds the text for a string index through the index bytes of the
 * stored device descriptor.
 */
#include "KnownDescriptors.h"

#include <algorithm>
#include <cstring>

#include "bus/StringDescriptor.h"

namespace ostrel::platform::linuxusb {
namespace {

constexpr std::uint8_t kStandardDeviceToHost = USBmakebmRequestType(kUSBIn, kUSBStandard, kUSBDevice);
constexpr std::size_t kManufacturerIndexOffset = 14;
constexpr std::size_t kProductIndexOffset = 15;
constexpr std::size_t kSerialNumberIndexOffset = 16;

const std::string *knownString(const DeviceInfo &info, std::uint8_t index) {
  // An index byte of 0 in the device descriptor means there is no such string, so 0 has to leave
  // before the comparisons below could match it.
  if (index == 0) return nullptr;  // the language list is not kept
  const std::string *text = index == info.deviceDescriptor[kSerialNumberIndexOffset]   ? &info.serialNumber
                            : index == info.deviceDescriptor[kManufacturerIndexOffset] ? &info.manufacturer
                            : index == info.deviceDescriptor[kProductIndexOffset]      ? &info.product
                                                                                       : nullptr;
  return text != nullptr && !text->empty() ? text : nullptr;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> knownDescriptor(const DeviceInfo &info, const ControlSetup &setup) {
  if (setup.bmRequestType != kStandardDeviceToHost || setup.bRequest != kUSBRqGetDescriptor) return std::nullopt;
  // The high byte is the type and the low byte the index: 0x0302 asks for string 2.
  const auto type = static_cast<std::uint8_t>(setup.wValue >> 8);
  const auto index = static_cast<std::uint8_t>(setup.wValue & 0xFF);
  // A device descriptor begins with its own length, so a first byte of 0 means none was stored.
  if (type == kUSBDeviceDesc && index == 0 && info.deviceDescriptor[0] != 0)
    return std::vector<std::uint8_t>(info.deviceDescriptor.begin(), info.deviceDescriptor.end());
  if (type == kUSBStringDesc) {
    if (const std::string *text = knownString(info, index)) return stringDescriptor(*text);
  }
  return std::nullopt;
}

IOReturn answerFromKnownDescriptors(const DeviceInfo &info, const ControlSetup &setup, void *data, std::uint32_t *done,
                                    IOReturn refusal) {
  if (done) *done = 0;
  const auto answer = knownDescriptor(info, setup);
  // A null buffer is accepted when wLength is 0: the request then succeeds with 0 bytes.
  if (!answer || (setup.wLength > 0 && data == nullptr)) return refusal;
  const std::size_t count = std::min<std::size_t>(setup.wLength, answer->size());
  if (count > 0) std::memcpy(data, answer->data(), count);
  if (done) *done = static_cast<std::uint32_t>(count);
  return kIOReturnSuccess;
}

}  // namespace ostrel::platform::linuxusb
