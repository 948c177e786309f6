#include "bus/sim/BusScript.h"

#include "bus/sim/Descriptors.h"
#include "bus/sim/SimulatedBusImpl.h"

namespace ostrel::sim::detail {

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

std::shared_ptr<SimulatedBus> makeBus(const BusScript &script) {
  auto bus = std::make_shared<SimulatedBus>();
  bus->setRealTime(script.realTime);
  for (const DeviceScript &deviceScript : script.devices) {
    DeviceId id = bus->attach(deviceScript.device);
    for (const auto &[endpoint, delayMs] : deviceScript.answerDelays) bus->setAnswerDelay(id, endpoint, delayMs);
    for (const auto &[endpoint, packets] : deviceScript.queuedIn) {
      for (const Packet &packet : packets) bus->queueIn(id, endpoint, packet);
    }
    for (const ResponderScript &responder : deviceScript.responders) {
      bus->impl()->setResponder(id, responder.outEndpoint, responder.inEndpoint,
                                makeResponder(responder, maxPacketSizeOf(deviceScript.device, responder.inEndpoint)),
                                answersHeldAtMost(responder));
    }
    for (std::uint8_t endpoint : deviceScript.streaming) bus->setStreaming(id, endpoint, true);
    for (const TransferFailureScript &failure : deviceScript.failures) {
      bus->failTransfers(id, failure.endpoint, failure.status, failure.count);
    }
    if (deviceScript.deviceHold != 0) bus->holdDevice(id, deviceScript.deviceHold);
    if (!deviceScript.answersControlRequests) bus->impl()->answerNoControlRequests(id);
    for (const auto &[interfaceNumber, opens] : deviceScript.interfaceHolds) {
      bus->holdInterface(id, interfaceNumber, opens);
    }
  }
  return bus;
}

}  // namespace ostrel::sim::detail
