// A whole simulated bus as data: the devices and what their endpoints do from the start. JSON
// files are read into one, the sample printer is one, and both become a bus the same way, so a
// file that describes the sample behaves exactly like the built-in one.
#ifndef OSTREL_PLATFORM_BUS_SIM_BUSSCRIPT_H
#define OSTREL_PLATFORM_BUS_SIM_BUSSCRIPT_H

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "OstrelUsbXface/platform/SimulatedBus.h"
#include "bus/sim/ScriptedResponder.h"

namespace ostrel::sim::detail {

struct TransferFailureScript {
  std::uint8_t endpoint = 0;
  IOReturn status = kIOReturnSuccess;
  unsigned count = 1;
};

struct DeviceScript {
  Device device;
  std::map<std::uint8_t, std::vector<Packet>> queuedIn;  // by IN endpoint, in reading order
  std::vector<ResponderScript> responders;
  std::vector<std::uint8_t> streaming;                 // IN endpoints that keep sending full packets
  std::map<std::uint8_t, std::uint32_t> answerDelays;  // by IN endpoint, in milliseconds
  std::vector<TransferFailureScript> failures;
  int deviceHold = 0;
  bool answersControlRequests = true;          // false: a wedged printer
  std::map<std::uint8_t, int> interfaceHolds;  // by interface number
};

struct BusScript {
  bool realTime = false;
  std::vector<DeviceScript> devices;
};

// The max packet size of an endpoint of the device, or 0 when it has no such endpoint.
std::uint16_t maxPacketSizeOf(const Device &device, std::uint8_t endpointAddress);

std::shared_ptr<SimulatedBus> makeBus(const BusScript &script);

// The built-in sample printer (SamplePrinter.cpp).
BusScript samplePrinterScript();

}  // namespace ostrel::sim::detail

#endif
