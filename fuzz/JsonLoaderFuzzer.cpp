// The simulator's JSON loader on arbitrary text. A document is either refused with one short,
// printable message, or it becomes a bus whose every device answers what a caller may ask: its
// descriptors, opens and claims, a write to each OUT endpoint (which runs its responders), a few
// reads of each IN endpoint, and an asynchronous read that completes exactly once.
#include <memory>
#include <string>
#include <vector>

#include "FuzzTarget.h"
#include "OstrelUsbXface/platform/SimulatedBus.h"
#include "bus/Bus.h"
#include "bus/sim/SimulatedBusImpl.h"

namespace {

using ostrel::fuzz::require;
using ostrel::platform::Bus;
using ostrel::platform::ControlSetup;
using ostrel::platform::DeviceId;

constexpr std::uint32_t kRoom = 512;
constexpr int kReadsPerEndpoint = 4;

void checkMessage(const std::string &error) {
  require(!error.empty(), "a refused document has a message");
  // The path, the reason and at most 40 characters of the value: never the whole document.
  require(error.size() < 1024, "the message is short");
  for (char c : error) require(static_cast<unsigned char>(c) >= 0x20, "the message holds no control character");
}

void askDescriptors(Bus &bus, DeviceId device) {
  std::vector<std::uint8_t> buffer(255);
  // The device and configuration descriptors, the language list and the first three strings.
  for (std::uint16_t wValue : {0x0100, 0x0200, 0x0300, 0x0301, 0x0302, 0x0303}) {
    ControlSetup setup{USBmakebmRequestType(kUSBIn, kUSBStandard, kUSBDevice), kUSBRqGetDescriptor, wValue, 0x0409,
                       static_cast<std::uint16_t>(buffer.size())};
    std::uint32_t done = 0;
    bus.controlRequest(device, setup, buffer.data(), 100, &done);
    require(done <= setup.wLength, "a control request moves at most wLength bytes");
  }
}

void exercise(Bus &bus, DeviceId device, int *submitted, std::shared_ptr<int> completions) {
  const auto info = bus.describe(device);
  require(info.has_value(), "an attached device is described");
  askDescriptors(bus, device);
  bus.openDevice(device);
  for (const auto &interface : info->interfaces) {
    bus.claimInterface(device, interface.number);
    for (const auto &endpoint : interface.endpoints) {
      std::vector<std::uint8_t> buffer(kRoom);
      if ((endpoint.address & 0x80) == 0) {
        std::vector<std::uint8_t> request{'I', 'D', '?'};
        std::uint32_t size = static_cast<std::uint32_t>(request.size());
        bus.transfer(device, endpoint.address, request.data(), &size, 10, 0);
        continue;
      }
      for (int i = 0; i < kReadsPerEndpoint; ++i) {
        std::uint32_t size = kRoom;
        const IOReturn status = bus.transfer(device, endpoint.address, buffer.data(), &size, 10, 0);
        require(size <= kRoom, "a read reports at most the room it was given");
        if (status != kIOReturnSuccess) require(size == kRoom, "a failed read leaves the size as it was");
      }
      auto asyncBuffer = std::make_shared<std::vector<std::uint8_t>>(kRoom);
      const IOReturn status = bus.submit(device, endpoint.address, asyncBuffer->data(), kRoom,
                                         [completions, asyncBuffer](IOReturn, std::uint32_t bytes) {
                                           require(bytes <= kRoom, "a completion reports at most the room");
                                           ++*completions;
                                         });
      if (status == kIOReturnSuccess) ++*submitted;
      bus.abort(device, endpoint.address);
    }
    bus.releaseInterface(device, interface.number);
  }
  bus.closeDevice(device);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  std::string error;
  std::shared_ptr<ostrel::sim::SimulatedBus> simulator = ostrel::sim::SimulatedBus::fromJsonText(text, &error);
  if (!simulator) {
    checkMessage(error);
    return 0;
  }
  // Timeouts in virtual time, whatever the document asks for: no input may make the run wait.
  simulator->setRealTime(false);
  int submitted = 0;
  auto completions = std::make_shared<int>(0);
  {
    std::shared_ptr<Bus> bus = simulator->impl();
    for (DeviceId device : bus->devices()) exercise(*bus, device, &submitted, completions);
  }
  simulator.reset();
  require(*completions == submitted, "every accepted asynchronous read completes exactly once");
  return 0;
}
