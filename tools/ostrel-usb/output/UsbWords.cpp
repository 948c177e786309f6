#include "UsbWords.h"

#include <cstdio>

#include "Numbers.h"
#include "OstrelUsbXface/platform/IOKitUSB.h"

namespace ostrel::tool {
namespace {

// The protocol a class defines as its vendor's own.
constexpr std::uint8_t kVendorSpecificProtocol = 0xFF;

std::string printerKind(std::uint8_t subClass, std::uint8_t protocol) {
  if (subClass != kUSBPrintingSubClass) return "printer";
  switch (protocol) {
    case kUSBPrintingProtocolUnidirectional:
      return "printer, unidirectional";
    case kUSBPrintingProtocolBidirectional:
      return "printer, bidirectional";
    case kUSBPrintingProtocolIEEE1284_4:
      return "printer, IEEE 1284.4";
    case kUSBPrintingProtocolIPPOverUSB:
      return "IPP over USB";
    case kVendorSpecificProtocol:
      return "printer, vendor-specific protocol";
    default:
      return "printer";
  }
}

}  // namespace

std::string interfaceKind(std::uint8_t interfaceClass, std::uint8_t subClass, std::uint8_t protocol) {
  if (interfaceClass == kUSBPrintingInterfaceClass) return printerKind(subClass, protocol);
  // The boot subclass (1) of a HID and its two protocols; SCSI (6) over bulk-only (0x50) storage.
  if (interfaceClass == kUSBHIDInterfaceClass && subClass == 1 && protocol == 1)
    return "human interface device, boot keyboard";
  if (interfaceClass == kUSBHIDInterfaceClass && subClass == 1 && protocol == 2)
    return "human interface device, boot mouse";
  if (interfaceClass == kUSBMassStorageInterfaceClass && subClass == 6 && protocol == 0x50)
    return "mass storage, SCSI, bulk-only";
  return className(interfaceClass);
}

std::string describeInterface(std::uint8_t interfaceClass, std::uint8_t subClass, std::uint8_t protocol) {
  return std::to_string(interfaceClass) + "/" + std::to_string(subClass) + "/" + std::to_string(protocol) + " " +
         interfaceKind(interfaceClass, subClass, protocol);
}

const char *speedName(std::uint8_t speed) {
  switch (speed) {
    case kUSBDeviceSpeedLow:
      return "low";
    case kUSBDeviceSpeedFull:
      return "full";
    case kUSBDeviceSpeedHigh:
      return "high";
    case kUSBDeviceSpeedSuper:
      return "super";
    case kUSBDeviceSpeedSuperPlus:
      return "super+";
    default:
      return "unknown";
  }
}

std::string describeSpeed(std::uint8_t speed) {
  switch (speed) {
    case kUSBDeviceSpeedLow:
      return "low (1.5 Mbit/s)";
    case kUSBDeviceSpeedFull:
      return "full (12 Mbit/s)";
    case kUSBDeviceSpeedHigh:
      return "high (480 Mbit/s)";
    case kUSBDeviceSpeedSuper:
      return "super (5 Gbit/s)";
    case kUSBDeviceSpeedSuperPlus:
      return "super+ (10 Gbit/s)";
    default:
      return "unknown";
  }
}

std::string usbVersionText(std::uint16_t bcd) {
  char text[8];
  std::snprintf(text, sizeof text, "%x.%02x", static_cast<unsigned>(bcd >> 8), static_cast<unsigned>(bcd & 0xFF));
  return text;
}

const char *transferTypeName(std::uint8_t transferType) {
  switch (transferType) {
    case kUSBControl:
      return "control";
    case kUSBIsoc:
      return "isochronous";
    case kUSBBulk:
      return "bulk";
    default:
      return "interrupt";
  }
}

const char *directionName(std::uint8_t endpointAddress) { return (endpointAddress & 0x80) != 0 ? "in" : "out"; }

}  // namespace ostrel::tool
