#include "bus/sim/BusScript.h"

#include <optional>
#include <utility>

#include "bus/sim/Descriptors.h"
#include "bus/sim/SimulatedBusImpl.h"
#include "bus/sim/WriteRecorder.h"

namespace ostrel::sim::detail {
namespace {

// Attaches the device scripted as the description says: its endpoints, files and holds are set up
// before the device is seen, so that a program told of its arrival (a timeline's) finds it whole.
void script(SimulatedBusImpl &bus, DeviceId id, const DeviceScript &deviceScript,
            const std::shared_ptr<const WriteRecorder> &recorder) {
  if (recorder) bus.recordTo(id, recorder);
  for (const auto &[endpoint, delayMs] : deviceScript.answerDelays) bus.setAnswerDelay(id, endpoint, delayMs);
  for (const auto &[endpoint, packets] : deviceScript.queuedIn) {
    for (const Packet &packet : packets) bus.queueIn(id, endpoint, packet);
  }
  for (const ResponderScript &responder : deviceScript.responders) {
    bus.setResponder(id, responder.outEndpoint, responder.inEndpoint,
                     makeResponder(responder, maxPacketSizeOf(deviceScript.device, responder.inEndpoint)),
                     answersHeldAtMost(responder));
  }
  for (std::uint8_t endpoint : deviceScript.streaming) bus.setStreaming(id, endpoint, true);
  for (const TransferFailureScript &failure : deviceScript.failures) {
    bus.failTransfers(id, failure.endpoint, failure.status, failure.count);
  }
  if (deviceScript.deviceHold != 0) bus.holdDevice(id, deviceScript.deviceHold);
  if (!deviceScript.answersControlRequests) bus.answerNoControlRequests(id);
  for (const auto &[interfaceNumber, opens] : deviceScript.interfaceHolds) {
    bus.holdInterface(id, interfaceNumber, opens);
  }
  if (deviceScript.intake) bus.setIntakeRate(id, deviceScript.intake->bytesPerSecond, deviceScript.intake->bufferBytes);
}

DeviceId attachScripted(SimulatedBusImpl &bus, const DeviceScript &deviceScript,
                        const std::shared_ptr<const WriteRecorder> &recorder) {
  return bus.attach(deviceScript.device, [&](DeviceId id) { script(bus, id, deviceScript, recorder); });
}

// The device as its timeline leaves it: each arrival attaches it anew, scripted as at the start
// and with the port statuses changed so far, and records into the same files.
struct DeviceLife {
  DeviceScript script;
  std::shared_ptr<const WriteRecorder> recorder;
  std::optional<DeviceId> attached;
};

void takeStep(SimulatedBusImpl &bus, DeviceLife &life, const TimelineStepScript &step) {
  switch (step.action) {
    case TimelineStepScript::Action::arrive:
      if (!life.attached) life.attached = attachScripted(bus, life.script, life.recorder);
      break;
    case TimelineStepScript::Action::leave:
      if (life.attached) bus.detach(*life.attached);
      life.attached.reset();
      break;
    case TimelineStepScript::Action::portStatus:
      for (Interface &interface : life.script.device.interfaces)
        if (interface.number == step.interfaceNumber) interface.portStatus = step.portStatus;
      if (life.attached) bus.setPortStatus(*life.attached, step.interfaceNumber, step.portStatus);
      break;
  }
}

void playTimeline(SimulatedBusImpl &bus, const DeviceScript &deviceScript,
                  std::shared_ptr<const WriteRecorder> recorder) {
  auto life = std::make_shared<DeviceLife>();
  life->script = deviceScript;
  life->recorder = std::move(recorder);
  const bool presentAtStart = deviceScript.timeline.front().action != TimelineStepScript::Action::arrive;
  if (presentAtStart) life->attached = attachScripted(bus, life->script, life->recorder);
  std::vector<TimedStep> steps;
  for (const TimelineStepScript &step : deviceScript.timeline) {
    // The bus stops its timelines before it goes, so the steps may hold it by reference.
    steps.push_back({step.afterMs, step.whenFileExists, [&bus, life, step] { takeStep(bus, *life, step); }});
  }
  bus.play(std::move(steps));
}

}  // namespace

std::uint16_t maxPacketSizeOf(const Device &device, std::uint8_t endpointAddress) {
  // The alternate an interface is presented in comes first: an address may be in several.
  for (const platform::InterfaceInfo &interface : deviceInfo(device).interfaces) {
    for (const platform::EndpointInfo &endpoint : interface.endpoints) {
      if (endpoint.address == endpointAddress) return endpoint.maxPacketSize;
    }
  }
  for (const Interface &interface : device.interfaces) {
    for (const Endpoint &endpoint : interface.endpoints) {
      if (endpoint.address == endpointAddress) return endpoint.maxPacketSize;
    }
  }
  return 0;
}

std::shared_ptr<SimulatedBus> makeBus(const BusScript &script, std::string *error) {
  auto bus = std::make_shared<SimulatedBus>();
  bus->setRealTime(script.realTime);
  if (script.timing) bus->setTiming(script.timing);
  SimulatedBusImpl &impl = *bus->impl();
  for (const DeviceScript &deviceScript : script.devices) {
    std::shared_ptr<const WriteRecorder> recorder;
    if (!deviceScript.recordWritesTo.empty() || !deviceScript.recordControlTo.empty()) {
      recorder = WriteRecorder::open(deviceScript.recordWritesTo, deviceScript.recordControlTo, error);
      if (!recorder) return nullptr;
    }
    if (deviceScript.timeline.empty()) {
      attachScripted(impl, deviceScript, recorder);
    } else {
      playTimeline(impl, deviceScript, recorder);
    }
  }
  return bus;
}

}  // namespace ostrel::sim::detail
