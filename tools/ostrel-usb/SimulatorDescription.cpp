#include "SimulatorDescription.h"

#include <algorithm>
#include <cstdio>

#include "DescriptorWalk.h"
#include "Failure.h"
#include "OstrelUsbXface/platform/SimulatedBus.h"
#include "PrinterDeviceId.h"
#include "Status.h"

namespace ostrel::tool {
namespace {

using ordered_json = nlohmann::ordered_json;

// digits is a minimum width: 0x101 with 4 digits gives "0x0101", while a wider value is written in
// full. Even eight digits with the prefix and the terminator take 11 of the 16 characters.
std::string hexNumber(unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*x", digits, value);
  return text;
}

// USB descriptors store 16-bit fields low byte first, so the bytes 5c 3a give 0x3a5c. Nothing is
// checked here: the caller must know that at + 1 is inside bytes.
unsigned le16(const Bytes &bytes, std::size_t at) { return bytes[at] | (bytes[at + 1] << 8); }

// Accepts printable characters only, 0x20 to 0x7E, so a NUL, a line end or DEL makes it false. An
// empty sequence passes.
bool isAscii(const Bytes &bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b >= 0x20 && b < 0x7F; });
}

// The device ID as its text when the answer is just that text with its length in front, as the
// standard has it; otherwise the answer's bytes, so that the simulated printer sends them as the
// real one did.
ordered_json deviceIdValue(const Bytes &answer) {
  const Bytes text(answer.size() >= 2 ? answer.begin() + 2 : answer.end(), answer.end());
  const std::string asText(text.begin(), text.end());
  if (answer.size() >= 2 && isAscii(text) && sim::deviceIdAnswer(asText) == answer) return asText;
  return {{"answer", spacedHex(answer)}};
}

ordered_json endpointJson(const EndpointDescription &endpoint) {
  return {{"address", hexNumber(endpoint.address, 2)},
          {"type", transferTypeName(endpoint.attributes)},
          {"maxPacketSize", endpoint.maxPacketSize},
          {"interval", endpoint.interval}};
}

ordered_json interfacesJson(const DeviceDetails &details) {
  ordered_json interfaces = ordered_json::array();
  for (const AlternateDescription &alternate : alternatesOf(walkConfiguration(details.configuration))) {
    ordered_json entry = {{"number", alternate.number},
                          {"alternateSetting", alternate.alternateSetting},
                          {"class", alternate.interfaceClass},
                          {"subClass", alternate.interfaceSubClass},
                          {"protocol", alternate.interfaceProtocol}};
    ordered_json endpoints = ordered_json::array();
    for (const EndpointDescription &endpoint : alternate.endpoints) endpoints.push_back(endpointJson(endpoint));
    entry["endpoints"] = endpoints;
    // The printer's answers belong to the alternate they were asked in.
    for (const InterfaceDetails &interface : details.interfaces) {
      if (interface.number != alternate.number || interface.alternateSetting != alternate.alternateSetting ||
          alternate.interfaceClass != 7)
        continue;
      if (interface.deviceIdAnswer) entry["deviceId"] = deviceIdValue(*interface.deviceIdAnswer);
      if (interface.portStatus) entry["portStatus"] = hexNumber(*interface.portStatus, 2);
    }
    interfaces.push_back(entry);
  }
  return interfaces;
}

ordered_json stringsJson(const DeviceDetails &details) {
  ordered_json strings = ordered_json::array();
  for (const StringDetails &string : details.strings) {
    ordered_json entry = {{"index", string.index}, {"language", hexNumber(string.language, 4)}};
    const std::string text = stringText(string.descriptor);
    // Text where it says exactly the same; the bytes where the device sent something text cannot.
    if (sim::stringDescriptorBytes(text) == string.descriptor) {
      entry["text"] = text;
    } else {
      entry["descriptor"] = spacedHex(string.descriptor);
    }
    strings.push_back(entry);
  }
  return strings;
}

ordered_json respondersJson(const RecordedExchanges &recorded) {
  std::vector<const RecordedExchange *> exchanges;
  for (const RecordedExchange &exchange : recorded.exchanges) exchanges.push_back(&exchange);
  // A rule matches what starts with its request: the longer requests go first, so that each
  // request finds its own answer.
  std::stable_sort(exchanges.begin(), exchanges.end(),
                   [](const RecordedExchange *a, const RecordedExchange *b) { return a->request.size() > b->request.size(); });
  ordered_json rules = ordered_json::array();
  for (const RecordedExchange *exchange : exchanges) {
    ordered_json reply = ordered_json::array();
    for (const Bytes &packet : exchange->packets) reply.push_back(spacedHex(packet));
    rules.push_back({{"when", spacedHex(exchange->request)}, {"reply", reply}});
  }
  return ordered_json::array({{{"out", hexNumber(recorded.outEndpoint, 2)},
                               {"in", hexNumber(recorded.inEndpoint, 2)},
                               {"rules", rules},
                               {"otherwise", "silence"}}});
}

}  // namespace

ordered_json simulatorDescription(const DeviceDetails &details, const std::optional<RecordedExchanges> &exchanges) {
  if (details.deviceDescriptorStatus != kIOReturnSuccess || details.deviceDescriptor.size() != 18)
    throw statusFailure("the device did not give its device descriptor", details.deviceDescriptorStatus != kIOReturnSuccess
                                                                           ? details.deviceDescriptorStatus
                                                                           : kIOReturnUnderrun);
  if (details.configurationStatus != kIOReturnSuccess || details.configuration.size() < 9)
    throw statusFailure("the device did not give its configuration", details.configurationStatus != kIOReturnSuccess
                                                                        ? details.configurationStatus
                                                                        : kIOReturnUnderrun);
  const Bytes &d = details.deviceDescriptor;
  ordered_json device = {{"vendorId", hexNumber(le16(d, 8), 4)},
                         {"productId", hexNumber(le16(d, 10), 4)},
                         {"releaseNumber", hexNumber(le16(d, 12), 4)},
                         {"deviceClass", d[4]},
                         {"deviceSubClass", d[5]},
                         {"deviceProtocol", d[6]},
                         {"maxPacketSize0", d[7]},
                         {"locationId", hexNumber(details.location, 8)},
                         {"manufacturer", details.manufacturer},
                         {"product", details.product},
                         {"serialNumber", details.serialNumber},
                         {"descriptors", {{"device", spacedHex(d)}, {"configuration", spacedHex(details.configuration)}}},
                         {"interfaces", interfacesJson(details)}};
  ordered_json languages = ordered_json::array();
  for (std::uint16_t language : details.languages) languages.push_back(hexNumber(language, 4));
  device["languages"] = languages;
  device["strings"] = stringsJson(details);
  if (exchanges && !exchanges->exchanges.empty()) device["responders"] = respondersJson(*exchanges);
  return {{"format", 2}, {"devices", ordered_json::array({device})}};
}

}  // namespace ostrel::tool
