// A whole simulated bus as data: the devices and what their endpoints do from the start. JSON
// files are read into one, the sample printer is one, and both become a bus the same way, so a
// file that describes the sample behaves exactly like the built-in one.
#ifndef OSTREL_PLATFORM_BUS_SIM_BUSSCRIPT_H
#define OSTREL_PLATFORM_BUS_SIM_BUSSCRIPT_H

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "OstrelUsbXface/platform/SimulatedBus.h"
#include "bus/sim/ScriptedResponder.h"

namespace ostrel::sim::detail {

struct TransferFailureScript {
  std::uint8_t endpoint = 0;
  IOReturn status = kIOReturnSuccess;
  unsigned count = 1;
};

// How the device takes data in a bus that keeps time (SimulatedBus::setIntakeRate()).
struct IntakeScript {
  double bytesPerSecond = 0;
  std::uint64_t bufferBytes = 0;
};

// One step of a device's timeline (Timeline.h): when it comes, and what it does.
struct TimelineStepScript {
  enum class Action : std::uint8_t { arrive, leave, portStatus };
  std::uint32_t afterMs = 0;
  std::string whenFileExists;
  Action action = Action::arrive;
  std::uint8_t interfaceNumber = 0;  // portStatus: the interface whose status changes
  std::uint8_t portStatus = 0;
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
  std::optional<IntakeScript> intake;          // none: as fast as the bus brings data
  std::string recordWritesTo;                  // a file of the OUT bytes taken; empty: none
  std::string recordControlTo;                 // a file of the claims and requests taken; empty: none
  // Played in real time from the bus's making; a device whose first step is an arrival is absent
  // until then.
  std::vector<TimelineStepScript> timeline;
};

struct BusScript {
  bool realTime = false;
  std::optional<BusTiming> timing;  // a bus that keeps time (in real time)
  std::vector<DeviceScript> devices;
};

// The max packet size of an endpoint of the device, or 0 when it has no such endpoint.
std::uint16_t maxPacketSizeOf(const Device &device, std::uint8_t endpointAddress);

// Null, with the reason in `error`, when a file a device records to cannot be opened.
std::shared_ptr<SimulatedBus> makeBus(const BusScript &script, std::string *error = nullptr);

// The built-in sample printer (SamplePrinter.cpp).
BusScript samplePrinterScript();

}  // namespace ostrel::sim::detail

#endif
