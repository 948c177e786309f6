// A user's C++ test of a driver: scripts a simulated printer through the simulator's API, talks
// to it through the library's classes, and reads what the printer received.
#include <OstrelUsbXface/OstrelUsbXface.h>
#include <OstrelUsbXface/platform/PlatformControl.h>
#include <OstrelUsbXface/platform/SimulatedBus.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// Runs one request and answer from end to end and exits with 1 at the first failed check, after
// naming it on standard error. The scripted device reverses what it receives, so sending abc must
// give cba. Once the interface object is gone, the bus, the call log and the live-object count are
// read as further evidence of the same exchange.
int fail(const char *what) {
  std::fprintf(stderr, "consumer-cxx: %s\n", what);
  return 1;
}

}  // namespace

int main() {
  auto bus = std::make_shared<ostrel::sim::SimulatedBus>();
  ostrel::sim::useSimulatedBus(bus);
  ostrel::sim::Device device;
  device.vendorId = 0x1234;
  device.productId = 0x0001;
  ostrel::sim::Interface printing;
  // The top bit of a USB endpoint address gives the direction: 0x01 is OUT, 0x82 is IN. The
  // responder below ties the two together.
  printing.endpoints = {{0x01, kUSBBulk, 64, 0}, {0x82, kUSBBulk, 64, 0}};
  device.interfaces = {printing};
  const ostrel::sim::DeviceId id = bus->attach(device);
  bus->setResponder(id, 0x01, 0x82, [](const std::vector<std::uint8_t> &received) {
    return std::vector<ostrel::sim::Packet>{ostrel::sim::Packet(received.rbegin(), received.rend())};
  });

  ostrel::platform::setCallLogEnabled(true);
  std::string answer;
  {
    // Lives in an inner scope so that its destructor has run before the user clients are counted.
    OstrelUsbInterface printer(0x1234, 0x0001, 7);
    CFDataRef request = CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const UInt8 *>("abc"), 3);
    CFMutableDataRef response = CFDataCreateMutable(kCFAllocatorDefault, 0);
    if (printer.SendDataAndReturnResponse(request, response, 0, 1000) != kIOReturnSuccess) return fail("exchange");
    // Copied with its length, since CFData bytes carry no terminating null and are released just
    // below.
    answer.assign(reinterpret_cast<const char *>(CFDataGetBytePtr(response)),
                  static_cast<std::size_t>(CFDataGetLength(response)));
    CFRelease(response);
    CFRelease(request);
  }
  ostrel::platform::setCallLogEnabled(false);

  if (answer != "cba") return fail("the answer is not the reversed request");
  if (bus->writes(id, 0x01).size() != 1) return fail("the printer did not receive one write");
  bool opened = false;
  for (const ostrel::platform::PlatformCall &call : ostrel::platform::callLog())
    if (call.name == "USBInterfaceOpen") opened = true;
  if (!opened) return fail("the call log shows no USBInterfaceOpen");
  if (ostrel::platform::liveObjects().userClients != 0) return fail("a user client is left alive");
  std::puts("consumer-cxx: ok");
  return 0;
}
