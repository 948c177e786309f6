#include "VerboseListing.h"

#include <algorithm>
#include <cstdio>

#include "DescriptorWalk.h"
#include "DeviceEntries.h"
#include "Numbers.h"
#include "OstrelUsbXface/OstrelUsbXface.h"
#include "PrinterDeviceId.h"
#include "Status.h"
#include "TextEscape.h"

namespace ostrel::tool {
namespace {

std::string hex2(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02x", value & 0xFF);
  return text;
}

// The mask keeps the result to four digits, so 0x12345 gives "0x2345"; with the prefix and the
// terminating null that is 7 of the 8 bytes.
std::string hex4(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04x", value & 0xFFFF);
  return text;
}

std::string orNone(const std::string &text) { return text.empty() ? "(none)" : escapeControlCharacters(text); }

unsigned le16(const Bytes &bytes, std::size_t at) { return bytes[at] | (bytes[at + 1] << 8); }

std::string failedLine(const std::string &what, IOReturn status) {
  return "  " + what + ": not answered: " + describe(status) + "\n";
}

std::string deviceDescriptorLines(const DeviceDetails &details) {
  if (details.deviceDescriptorStatus != kIOReturnSuccess) return failedLine("device descriptor", details.deviceDescriptorStatus);
  const Bytes &d = details.deviceDescriptor;
  std::string out = "  device descriptor: " + spacedHex(d) + "\n";
  if (d.size() < 18) return out + "    (" + std::to_string(d.size()) + " bytes of 18)\n";
  out += "    USB " + hex4(le16(d, 2)) + ", class " + describeClass(d[4]) + ", subclass " + std::to_string(d[5]) +
         ", protocol " + std::to_string(d[6]) + ", max packet size " + std::to_string(d[7]) + "\n";
  out += "    vendor " + hex4(le16(d, 8)) + ", product " + hex4(le16(d, 10)) + ", release " + hex4(le16(d, 12)) + "\n";
  out += "    strings: manufacturer " + std::to_string(d[14]) + ", product " + std::to_string(d[15]) +
         ", serial number " + std::to_string(d[16]) + "; " + std::to_string(d[17]) +
         (d[17] == 1 ? " configuration\n" : " configurations\n");
  return out;
}

std::string endpointLine(const Bytes &e) {
  const unsigned address = e[2];
  return "      endpoint " + hex2(address) + ((address & 0x80) != 0 ? " IN " : " OUT ") + transferTypeName(e[3]) +
         ", max packet size " + std::to_string(le16(e, 4) & 0x7FF) + ", interval " + std::to_string(e[6]) + "\n";
}

std::string configurationLines(const DeviceDetails &details) {
  if (details.configurationStatus != kIOReturnSuccess) return failedLine("configuration", details.configurationStatus);
  const WalkedConfiguration walked = walkConfiguration(details.configuration);
  std::string out = "  configuration: " + std::to_string(details.configuration.size()) + " bytes\n";
  for (const Descriptor &descriptor : walked.descriptors) {
    const Bytes &d = descriptor.bytes;
    if (descriptor.type == kUSBConfDesc && d.size() >= 9) {
      out += "    configuration " + std::to_string(d[5]) + ": total length " + std::to_string(le16(d, 2)) + ", " +
             std::to_string(d[4]) + " interfaces, attributes " + hex2(d[7]) + ", max power " +
             std::to_string(d[8] * 2) + " mA, string " + std::to_string(d[6]) + "\n";
    } else if (descriptor.type == kUSBInterfaceDesc && d.size() >= 9) {
      out += "    interface " + std::to_string(d[2]) + " alternate " + std::to_string(d[3]) + ": class " +
             describeClass(d[5]) + ", subclass " + std::to_string(d[6]) + ", protocol " + std::to_string(d[7]) + ", " +
             std::to_string(d[4]) + " endpoints, string " + std::to_string(d[8]) + "\n";
    } else if (descriptor.type == kUSBEndpointDesc && d.size() >= 7) {
      out += endpointLine(d);
    } else {
      out += "      descriptor of type " + hex2(descriptor.type) + ": " + spacedHex(d) + "\n";
    }
  }
  if (!walked.problem.empty()) out += "    (" + walked.problem + ")\n";
  return out;
}

std::string stringLines(const DeviceDetails &details) {
  // A refusal ends the text here, before any string line, whereas answersJson still writes its
  // "strings" array.
  if (details.languagesStatus != kIOReturnSuccess) return failedLine("languages", details.languagesStatus);
  std::string out = "  languages:";
  for (std::uint16_t language : details.languages) out += " " + hex4(language);
  out += details.languages.empty() ? " (none)\n" : "\n";
  for (const StringDetails &string : details.strings) {
    // The text comes from the device, so control characters are escaped to keep each string on its
    // own line.
    out += "  string " + std::to_string(string.index) + " (" + hex4(string.language) + "): \"" +
           escapeControlCharacters(stringText(string.descriptor)) + "\"\n";
  }
  return out;
}

std::string printerLines(const DeviceDetails &details) {
  std::string out;
  for (const InterfaceDetails &interface : details.interfaces) {
    if (interface.interfaceClass != 7) continue;
    const std::string name = "  interface " + std::to_string(interface.number);
    if (interface.deviceIdAnswer) {
      const OwnedDeviceId deviceId(CreateUsbPrinterDeviceId(interface.deviceIdAnswer->data(),
                                                            static_cast<UInt32>(interface.deviceIdAnswer->size())));
      out += name + " device ID:\n" + deviceIdText(deviceId.get(), "    ");
      for (const std::string &note : quirkNotes(deviceId.get())) out += "    (" + note + ")\n";
    } else {
      out += name + " device ID: not answered: " + describe(interface.deviceIdStatus) + "\n";
    }
    if (interface.portStatus) {
      UsbPrinterPortStatus status{*interface.portStatus, (*interface.portStatus & kUsbPrinterPaperEmpty) != 0,
                                  (*interface.portStatus & kUsbPrinterSelected) != 0,
                                  (*interface.portStatus & kUsbPrinterNoError) != 0};
      out += name + " port status:\n" + portStatusText(status, "    ");
    } else {
      out += name + " port status: not answered: " + describe(interface.portStatusStatus) + "\n";
    }
  }
  return out;
}

bool hasClass(const DeviceDetails &details, std::uint8_t wanted) {
  if (details.deviceDescriptor.size() >= 5 && details.deviceDescriptor[4] == wanted) return true;
  return std::any_of(details.interfaces.begin(), details.interfaces.end(),
                     [wanted](const InterfaceDetails &i) { return i.interfaceClass == wanted; });
}

}  // namespace

std::string describeDetails(const DeviceDetails &details) {
  std::string out;
  out += "  manufacturer:  " + orNone(details.manufacturer) + "\n";
  out += "  product:       " + orNone(details.product) + "\n";
  out += "  serial number: " + orNone(details.serialNumber) + "\n";
  out += deviceDescriptorLines(details);
  out += configurationLines(details);
  out += stringLines(details);
  out += printerLines(details);
  return out;
}

std::string verboseListing(const Selection &filter, unsigned *devices) {
  std::string out;
  unsigned listed = 0;
  for (const IoOwned &entry : deviceEntriesMatching(filter)) {
    const DeviceDetails details = readDeviceDetails(entry.get());
    if (filter.interfaceClass && !hasClass(details, *filter.interfaceClass)) continue;
    const auto vendor = numberProperty(entry.get(), kUSBVendorID).value_or(0);
    const auto product = numberProperty(entry.get(), kUSBProductID).value_or(0);
    out += "USB device " + formatUsbIds(static_cast<std::uint16_t>(vendor), static_cast<std::uint16_t>(product)) +
           " at location " + formatLocationId(details.location) + "\n";
    out += describeDetails(details);
    ++listed;
  }
  out += std::to_string(listed) + (listed == 1 ? " device\n" : " devices\n");
  if (devices != nullptr) *devices = listed;
  return out;
}

}  // namespace ostrel::tool
