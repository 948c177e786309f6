#include "UsbWords.h"

#include <cstdio>

#include "Numbers.h"
#include "OstrelUsbXface/platform/IOKitUSB.h"

namespace ostrel::tool {
namespace {

constexpr std::uint8_t kPrinterClass = 7;
constexpr std::uint8_t kPrinterSubClass = 1;

std::string printerKind(std::uint8_t subClass, std::uint8_t protocol) {
  if (subClass != kPrinterSubClass) return "printer";
  switch (protocol) {
    case 1: return "printer, unidirectional";
    case 2: return "printer, bidirectional";
    case 3: return "printer, IEEE 1284.4";
    case 4: return "IPP over USB";
    case 0xFF: return "printer, vendor-specific protocol";
    default: return "printer";
  }
}

}  // namespace

std::string interfaceKind(std::uint8_t interfaceClass, std::uint8_t subClass, std::uint8_t protocol) {
  if (interfaceClass == kPrinterClass) return printerKind(subClass, protocol);
  if (interfaceClass == 0x03 && subClass == 1 && protocol == 1) return "human interface device, boot keyboard";
  if (interfaceClass == 0x03 && subClass == 1 && protocol == 2) return "human interface device, boot mouse";
  if (interfaceClass == 0x08 && subClass == 6 && protocol == 0x50) return "mass storage, SCSI, bulk-only";
  return className(interfaceClass);
}

std::string describeInterface(std::uint8_t interfaceClass, std::uint8_t subClass, std::uint8_t protocol) {
  return std::to_string(interfaceClass) + "/" + std::to_string(subClass) + "/" + std::to_string(protocol) + " " +
         interfaceKind(interfaceClass, subClass, protocol);
}

const char *speedName(std::uint8_t speed) {
  switch (speed) {
    case kUSBDeviceSpeedLow: return "low";
    case kUSBDeviceSpeedFull: return "full";
    case kUSBDeviceSpeedHigh: return "high";
    case kUSBDeviceSpeedSuper: return "super";
    case kUSBDeviceSpeedSuperPlus: return "super+";
    default: return "unknown";
  }
}

std::string describeSpeed(std::uint8_t speed) {
  switch (speed) {
    case kUSBDeviceSpeedLow: return "low (1.5 Mbit/s)";
    case kUSBDeviceSpeedFull: return "full (12 Mbit/s)";
    case kUSBDeviceSpeedHigh: return "high (480 Mbit/s)";
    case kUSBDeviceSpeedSuper: return "super (5 Gbit/s)";
    case kUSBDeviceSpeedSuperPlus: return "super+ (10 Gbit/s)";
    default: return "unknown";
  }
}

std::string usbVersionText(std::uint16_t bcd) {
  char text[8];
  std::snprintf(text, sizeof text, "%x.%02x", static_cast<unsigned>(bcd >> 8), static_cast<unsigned>(bcd & 0xFF));
  return text;
}

const char *transferTypeName(std::uint8_t transferType) {
  switch (transferType) {
    case kUSBControl: return "control";
    case kUSBIsoc: return "isochronous";
    case kUSBBulk: return "bulk";
    default: return "interrupt";
  }
}

const char *directionName(std::uint8_t endpointAddress) { return (endpointAddress & 0x80) != 0 ? "in" : "out"; }

}  // namespace ostrel::tool
