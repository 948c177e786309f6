/*
 * Turns recorded USB descriptor bytes into the fields and interface lists that a simulated device
 * is described with. A configuration is walked one descriptor after another: an interface
 * descriptor opens a new entry, and the endpoint descriptors after it fill that entry until the
 * next interface descriptor. The first descriptor that cannot be used ends the walk, and the
 * reason goes out through the problem string. A separate comparison puts an interface list given
 * by hand beside the one read from the bytes and words the first mismatch.
 */
#include "bus/sim/RecordedDescriptors.h"

#include <cstdio>

#include "OstrelUsbXface/platform/UsbDescriptors.h"

namespace ostrel::sim::detail {
namespace {

// Low byte first, so 0x34 followed by 0x12 gives 0x1234. Neither index is checked: the caller must
// know that at + 1 lies inside the packet.
unsigned le16(const Packet &bytes, std::size_t at) { return bytes[at] | (bytes[at + 1] << 8); }

std::string hexByte(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", value);
  return text;
}

std::string at(std::size_t offset) { return "the descriptor at byte " + std::to_string(offset); }

// The result is false whether or not the caller wants the text, so a failing check can report and
// return in one statement.
bool setProblem(std::string *problem, std::string text) {
  if (problem != nullptr) *problem = std::move(text);
  return false;
}

bool endpointHeld(const Endpoint &endpoint, std::size_t offset, std::string *problem) {
  // The low four bits hold the number and 0x80 the direction; the bits between must be clear. So
  // 0x81 passes, while 0x80 (number 0) and 0x11 (bit 0x10 set) are refused.
  if ((endpoint.address & 0x0F) == 0 || (endpoint.address & 0x70) != 0)
    return setProblem(problem, at(offset) + " names endpoint " + hexByte(endpoint.address) +
                                   ", which is no endpoint address (1 to 15, plus 0x80 for IN)");
  // A size of 0 is refused for bulk and interrupt endpoints only; other transfer types pass with
  // it.
  const bool carriesPackets = endpoint.transferType == kUSBBulk || endpoint.transferType == kUSBInterrupt;
  if (carriesPackets && endpoint.maxPacketSize == 0)
    return setProblem(problem, at(offset) + " gives endpoint " + hexByte(endpoint.address) + " a packet size of 0");
  return true;
}

// Adds an interface descriptor as a new interface and an endpoint descriptor to the interface
// before it; passes over descriptors of other types. false, with the reason, for one that is too
// short, an endpoint before any interface, or an endpoint no description may hold.
bool takeDescriptor(const usb::Descriptor &descriptor, std::vector<Interface> &interfaces, std::string *problem) {
  if (descriptor.type == kUSBInterfaceDesc) {
    const std::optional<usb::InterfaceDescriptor> fields = usb::interfaceDescriptor(descriptor);
    if (!fields) {
      return setProblem(problem, at(descriptor.offset) + " is an interface descriptor of " +
                                     std::to_string(descriptor.length) + " bytes (9 are needed)");
    }
    // Each alternate setting has its own interface descriptor and so becomes its own entry, even
    // when the interface number repeats.
    Interface interface;
    interface.number = fields->number;
    interface.alternateSetting = fields->alternateSetting;
    interface.interfaceClass = fields->interfaceClass;
    interface.interfaceSubClass = fields->interfaceSubClass;
    interface.interfaceProtocol = fields->interfaceProtocol;
    interfaces.push_back(std::move(interface));
  } else if (descriptor.type == kUSBEndpointDesc) {
    const std::optional<usb::EndpointDescriptor> fields = usb::endpointDescriptor(descriptor);
    if (!fields) {
      return setProblem(problem, at(descriptor.offset) + " is an endpoint descriptor of " +
                                     std::to_string(descriptor.length) + " bytes (7 are needed)");
    }
    // Must come before the use of back() below, which is undefined on an empty vector.
    if (interfaces.empty())
      return setProblem(problem, at(descriptor.offset) + " is an endpoint descriptor before any interface descriptor");
    const Endpoint endpoint{fields->address, fields->transferType, fields->maxPacketSize, fields->interval};
    if (!endpointHeld(endpoint, descriptor.offset, problem)) return false;
    interfaces.back().endpoints.push_back(endpoint);
  }
  return true;
}

std::string describe(const Endpoint &e) {
  return "endpoint " + hexByte(e.address) + " type " + std::to_string(e.transferType) + " size " +
         std::to_string(e.maxPacketSize) + " interval " + std::to_string(e.interval);
}

std::string describe(const Interface &i) {
  return "interface " + std::to_string(i.number) + " alternate " + std::to_string(i.alternateSetting) + " class " +
         std::to_string(i.interfaceClass) + "/" + std::to_string(i.interfaceSubClass) + "/" +
         std::to_string(i.interfaceProtocol) + " with " + std::to_string(i.endpoints.size()) + " endpoints";
}

}  // namespace

// The last number of each entry is the field's width in bits. The highest byte read is d[13], so
// the packet must hold at least 14 bytes; that is not checked here. The offsets match those in
// takeIdentity, and a change to one belongs in both.
std::vector<DescriptorField> deviceDescriptorFields(const Packet &d) {
  return {{"usbVersion", le16(d, 2), 16}, {"deviceClass", d[4], 8},          {"deviceSubClass", d[5], 8},
          {"deviceProtocol", d[6], 8},    {"maxPacketSize0", d[7], 8},       {"vendorId", le16(d, 8), 16},
          {"productId", le16(d, 10), 16}, {"releaseNumber", le16(d, 12), 16}};
}

// Needs the same 14 bytes as deviceDescriptorFields. The casts lose nothing, since le16 yields at
// most 0xFFFF.
void takeIdentity(const Packet &d, Device &device) {
  device.usbVersion = static_cast<std::uint16_t>(le16(d, 2));
  device.deviceClass = d[4];
  device.deviceSubClass = d[5];
  device.deviceProtocol = d[6];
  device.maxPacketSize0 = d[7];
  device.vendorId = static_cast<std::uint16_t>(le16(d, 8));
  device.productId = static_cast<std::uint16_t>(le16(d, 10));
  device.releaseNumber = static_cast<std::uint16_t>(le16(d, 12));
}

std::optional<std::vector<Interface>> interfacesOfConfiguration(const Packet &bytes, std::string *problem) {
  // The size is tested first, so that bytes[0] and bytes[1] exist when they are read.
  if (bytes.size() < kUSBConfDescLength || bytes[0] < kUSBConfDescLength || bytes[1] != kUSBConfDesc) {
    setProblem(problem, "no configuration descriptor (9 bytes or more, the first at least 9, the second 2)");
    return std::nullopt;
  }
  std::vector<Interface> interfaces;
  usb::DescriptorWalk walk(bytes.data(), bytes.size());
  for (usb::Descriptor descriptor; walk.next(descriptor);) {
    if (!takeDescriptor(descriptor, interfaces, problem)) return std::nullopt;
  }
  // The loop ends both at the end of the bytes and at a broken descriptor, and only end() tells
  // them apart. A complete walk that met no interface returns an empty list, which is not the same
  // as nullopt.
  if (walk.end() == usb::WalkEnd::complete) return interfaces;
  const std::size_t offset = walk.offset();
  const std::size_t length = bytes[offset];
  if (walk.end() == usb::WalkEnd::tooShort) {
    setProblem(problem, at(offset) + " has a length of " + std::to_string(length) + " (2 or more are needed)");
  } else {
    // For example, a descriptor at byte 25 with length 9 would end at 34, past the end of 32 given
    // bytes.
    setProblem(problem, at(offset) + " is " + std::to_string(length) + " bytes long, past the end of the " +
                            std::to_string(bytes.size()) + " given");
  }
  return std::nullopt;
}

// Compares by position, so the same interfaces in another order count as different. Running to the
// longer size brings out an extra entry on either side: with 1 given and 2 listed, i = 1 reports
// the second listed one.
std::string firstDifference(const std::vector<Interface> &given, const std::vector<Interface> &listed) {
  for (std::size_t i = 0; i < std::max(given.size(), listed.size()); ++i) {
    if (i >= given.size())
      return "the configuration lists " + describe(listed[i]) + " after the " + std::to_string(i) + " given";
    if (i >= listed.size())
      return "the configuration lists " + std::to_string(i) + " interfaces, not " + describe(given[i]);
    const Interface &a = given[i];
    const Interface &b = listed[i];
    // Equal endpoint counts are part of this test, which lets the loop below index both endpoint
    // lists with one k.
    const bool same = a.number == b.number && a.alternateSetting == b.alternateSetting &&
                      a.interfaceClass == b.interfaceClass && a.interfaceSubClass == b.interfaceSubClass &&
                      a.interfaceProtocol == b.interfaceProtocol && a.endpoints.size() == b.endpoints.size();
    if (!same)
      return "interfaces[" + std::to_string(i) + "] is " + describe(a) + ", the configuration lists " + describe(b);
    for (std::size_t k = 0; k < a.endpoints.size(); ++k) {
      const Endpoint &x = a.endpoints[k];
      const Endpoint &y = b.endpoints[k];
      if (x.address != y.address || x.transferType != y.transferType || x.maxPacketSize != y.maxPacketSize ||
          x.interval != y.interval) {
        return "interfaces[" + std::to_string(i) + "].endpoints[" + std::to_string(k) + "] is " + describe(x) +
               ", the configuration lists " + describe(y);
      }
    }
  }
  // An empty string means that the two lists agree.
  return {};
}

}  // namespace ostrel::sim::detail
