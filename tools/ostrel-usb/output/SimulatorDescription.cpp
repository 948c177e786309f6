#include "SimulatorDescription.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <vector>

#include "ConfigurationDescriptor.h"
#include "Failure.h"
#include "OstrelUsbXface/platform/SimulatedBus.h"
#include "PrinterDeviceId.h"
#include "StatusWords.h"
#include "UsbWords.h"

namespace ostrel::tool {
namespace {

std::string hexNumber(unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*x", digits, value);
  return text;
}

unsigned le16(const Bytes &bytes, std::size_t at) { return bytes[at] | (bytes[at + 1] << 8); }

bool isAscii(const Bytes &bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b >= 0x20 && b < 0x7F; });
}

// The device ID as its text when the answer is just that text with its length in front, as the
// standard has it; otherwise the answer's bytes, so that the simulated printer sends them as the
// real one did.
Json deviceIdValue(const Bytes &answer) {
  const Bytes text(answer.size() >= 2 ? answer.begin() + 2 : answer.end(), answer.end());
  const std::string asText(text.begin(), text.end());
  if (answer.size() >= 2 && isAscii(text) && sim::deviceIdAnswer(asText) == answer) return asText;
  return Json::object().set("answer", spacedHex(answer));
}

Json endpointJson(const EndpointDescription &endpoint) {
  return Json::object()
      .set("address", hexNumber(endpoint.address, 2))
      .set("type", transferTypeName(endpoint.transferType))
      .set("maxPacketSize", endpoint.maxPacketSize)
      .set("interval", endpoint.interval);
}

// The names the simulator's "speed" takes.
const char *speedKey(std::uint8_t speed) {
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
      return "superPlus";
    default:
      return nullptr;
  }
}

Json interfacesJson(const DeviceAnswers &details) {
  Json interfaces = Json::array();
  std::vector<std::uint8_t> driverWritten;
  for (const AlternateDescription &alternate : alternatesIn(details.configuration)) {
    Json entry = Json::object()
                     .set("number", alternate.interfaceNumber)
                     .set("alternateSetting", alternate.alternateSetting)
                     .set("class", alternate.interfaceClass)
                     .set("subClass", alternate.interfaceSubClass)
                     .set("protocol", alternate.interfaceProtocol);
    Json endpoints = Json::array();
    for (const EndpointDescription &endpoint : alternate.endpoints) endpoints.push(endpointJson(endpoint));
    entry.set("endpoints", endpoints);
    for (const InterfaceAnswers &interface : details.interfaces) {
      if (interface.number != alternate.interfaceNumber) continue;
      // The driver is the interface's: written once, with its first alternate.
      if (!interface.kernelDriver.empty() &&
          std::find(driverWritten.begin(), driverWritten.end(), interface.number) == driverWritten.end()) {
        entry.set("kernelDriver", interface.kernelDriver);
        driverWritten.push_back(interface.number);
      }
      // The printer's answers belong to the alternate they were asked in.
      if (interface.alternateSetting != alternate.alternateSetting ||
          alternate.interfaceClass != kUSBPrintingInterfaceClass)
        continue;
      if (interface.deviceIdAnswer) entry.set("deviceId", deviceIdValue(*interface.deviceIdAnswer));
      if (interface.portStatus) entry.set("portStatus", hexNumber(*interface.portStatus, 2));
    }
    interfaces.push(entry);
  }
  return interfaces;
}

Json stringsJson(const DeviceAnswers &details) {
  Json strings = Json::array();
  for (const StringAnswer &string : details.strings) {
    Json entry = Json::object().set("index", string.index).set("language", hexNumber(string.language, 4));
    const std::string text = stringText(string.descriptor);
    // Text where it says exactly the same; the bytes where the device sent something text cannot.
    if (sim::stringDescriptorBytes(text) == string.descriptor) {
      entry.set("text", text);
    } else {
      entry.set("descriptor", spacedHex(string.descriptor));
    }
    strings.push(entry);
  }
  return strings;
}

Json respondersJson(const RecordedExchanges &recorded) {
  std::vector<const RecordedExchange *> exchanges;
  for (const RecordedExchange &exchange : recorded.exchanges) exchanges.push_back(&exchange);
  // A rule matches what starts with its request: the longer requests go first, so that each
  // request finds its own answer.
  std::stable_sort(exchanges.begin(), exchanges.end(), [](const RecordedExchange *a, const RecordedExchange *b) {
    return a->request.size() > b->request.size();
  });
  Json rules = Json::array();
  for (const RecordedExchange *exchange : exchanges) {
    Json reply = Json::array();
    for (const Bytes &packet : exchange->packets) reply.push(spacedHex(packet));
    rules.push(Json::object().set("when", spacedHex(exchange->request)).set("reply", reply));
  }
  return Json::array().push(Json::object()
                                .set("out", hexNumber(recorded.outEndpoint, 2))
                                .set("in", hexNumber(recorded.inEndpoint, 2))
                                .set("rules", rules)
                                .set("otherwise", "silence"));
}

}  // namespace

Json simulatorDescription(const DeviceAnswers &details, const std::optional<RecordedExchanges> &exchanges) {
  if (details.deviceDescriptorStatus != kIOReturnSuccess || details.deviceDescriptor.size() != kUSBDeviceDescLength)
    throw statusFailure(
        "the device did not give its device descriptor",
        details.deviceDescriptorStatus != kIOReturnSuccess ? details.deviceDescriptorStatus : kIOReturnUnderrun);
  if (details.configurationStatus != kIOReturnSuccess || details.configuration.size() < kUSBConfDescLength)
    throw statusFailure("the device did not give its configuration", details.configurationStatus != kIOReturnSuccess
                                                                         ? details.configurationStatus
                                                                         : kIOReturnUnderrun);
  const Bytes &d = details.deviceDescriptor;
  Json device = Json::object()
                    .set("vendorId", hexNumber(le16(d, 8), 4))
                    .set("productId", hexNumber(le16(d, 10), 4))
                    .set("releaseNumber", hexNumber(le16(d, 12), 4))
                    .set("usbVersion", hexNumber(le16(d, 2), 4))
                    .set("deviceClass", d[4])
                    .set("deviceSubClass", d[5])
                    .set("deviceProtocol", d[6])
                    .set("maxPacketSize0", d[7])
                    .set("locationId", hexNumber(details.location, 8));
  if (const char *speed = details.speed ? speedKey(*details.speed) : nullptr) device.set("speed", speed);
  // An address the simulator can give (1 to 127); it picks one otherwise.
  if (details.deviceAddress && *details.deviceAddress >= 1 && *details.deviceAddress <= 127)
    device.set("deviceAddress", *details.deviceAddress);
  device.set("manufacturer", details.manufacturer)
      .set("product", details.product)
      .set("serialNumber", details.serialNumber)
      .set("descriptors",
           Json::object().set("device", spacedHex(d)).set("configuration", spacedHex(details.configuration)))
      .set("interfaces", interfacesJson(details));
  Json languages = Json::array();
  for (std::uint16_t language : details.languages) languages.push(hexNumber(language, 4));
  device.set("languages", languages);
  device.set("strings", stringsJson(details));
  if (exchanges && !exchanges->exchanges.empty()) device.set("responders", respondersJson(*exchanges));
  return Json::object().set("format", 2).set("devices", Json::array().push(device));
}

}  // namespace ostrel::tool
