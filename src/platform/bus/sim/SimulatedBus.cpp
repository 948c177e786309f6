// The public face of the simulator: every call forwards to the bus that the registry uses.
#include "OstrelUsbXface/platform/SimulatedBus.h"

#include "bus/sim/SimulatedBusImpl.h"

namespace ostrel::sim {

// Held by shared_ptr because useSimulatedBus shares the same bus with the platform, which may keep
// it after this object is gone.
SimulatedBus::SimulatedBus() : impl_(std::make_shared<SimulatedBusImpl>()) {}
SimulatedBus::~SimulatedBus() = default;

// A deviceAddress of 0 is replaced by the lowest free one from 1 to 127 on the bus named by the
// top byte of locationId: 0x14100000 is bus 0x14. The listener hears of the device before the id
// is returned.
DeviceId SimulatedBus::attach(const Device &device) { return impl_->attach(device); }
// Pending transfers end with kIOReturnNoDevice before the listener is told. A device that is
// unknown or already detached is ignored.
void SimulatedBus::detach(DeviceId device) { impl_->detach(device); }
// Attached devices only, sorted by locationId and then by id, so not in order of attachment.
std::vector<DeviceId> SimulatedBus::devices() const { return impl_->devices(); }

// Serves reads already waiting, whose completions may run on this thread before the call returns.
// The packet is dropped when the device has left or the address is not one of its IN endpoints.
void SimulatedBus::queueIn(DeviceId device, std::uint8_t endpointAddress, Packet packet) {
  impl_->queueIn(device, endpointAddress, std::move(packet));
}
// The responder runs on the writing thread without the bus lock, so it may call back into this
// bus.
void SimulatedBus::setResponder(DeviceId device, std::uint8_t outEndpoint, std::uint8_t inEndpoint,
                                Responder responder) {
  impl_->setResponder(device, outEndpoint, inEndpoint, std::move(responder));
}
void SimulatedBus::setStreaming(DeviceId device, std::uint8_t inEndpoint, bool keepSendingFullPackets) {
  impl_->setStreaming(device, inEndpoint, keepSendingFullPackets);
}
void SimulatedBus::streamPackets(DeviceId device, std::uint8_t inEndpoint, std::uint64_t fullPackets) {
  impl_->streamPackets(device, inEndpoint, fullPackets);
}

void SimulatedBus::setAnswerDelay(DeviceId device, std::uint8_t inEndpoint, std::uint32_t delayMs) {
  impl_->setAnswerDelay(device, inEndpoint, delayMs);
}
bool SimulatedBus::leaveInAlternate(DeviceId device, std::uint8_t interfaceNumber, std::uint8_t alternateSetting) {
  return impl_->leaveInAlternate(device, interfaceNumber, alternateSetting);
}
std::optional<std::uint8_t> SimulatedBus::currentAlternate(DeviceId device, std::uint8_t interfaceNumber) const {
  return impl_->currentAlternate(device, interfaceNumber);
}

// Injected failures are taken before a stall is looked at, and a read blocked in real time is
// woken to meet one.
void SimulatedBus::failTransfers(DeviceId device, std::uint8_t endpointAddress, IOReturn status, unsigned count) {
  impl_->failTransfers(device, endpointAddress, status, count);
}
bool SimulatedBus::isStalled(DeviceId device, std::uint8_t endpointAddress) const {
  return impl_->isStalled(device, endpointAddress);
}
std::vector<Packet> SimulatedBus::writes(DeviceId device, std::uint8_t outEndpoint) const {
  return impl_->writes(device, outEndpoint);
}

void SimulatedBus::holdInterface(DeviceId device, std::uint8_t interfaceNumber, int opens) {
  impl_->holdInterface(device, interfaceNumber, opens);
}
void SimulatedBus::holdDevice(DeviceId device, int opens) { impl_->holdDevice(device, opens); }

// Gives 0 for an unknown device too, which the caller can't tell from a stored 0.
std::uint8_t SimulatedBus::controllerMemory(DeviceId device, std::uint16_t address) const {
  return impl_->controllerMemory(device, address);
}
std::vector<std::pair<std::uint16_t, Packet>> SimulatedBus::controllerWrites(DeviceId device) const {
  return impl_->controllerWrites(device);
}
void SimulatedBus::failVendorRequests(DeviceId device, IOReturn status, unsigned count) {
  impl_->failVendorRequests(device, status, count);
}
void SimulatedBus::setStringDescriptor(DeviceId device, std::uint8_t index, Packet rawDescriptor) {
  impl_->setStringDescriptor(device, index, std::move(rawDescriptor));
}
void SimulatedBus::limitControlTransfers(DeviceId device, std::uint32_t maxBytes) {
  impl_->limitControlTransfers(device, maxBytes);
}

unsigned SimulatedBus::softResets(DeviceId device, std::uint8_t interfaceNumber) const {
  return impl_->softResets(device, interfaceNumber);
}
// Counts blocked reads and submitted ones alike, so a test can wait until a reader is in place
// before it queues data.
std::size_t SimulatedBus::readsWaiting(DeviceId device, std::uint8_t inEndpoint) const {
  return impl_->readsWaiting(device, inEndpoint);
}

std::size_t SimulatedBus::writesWaiting(DeviceId device, std::uint8_t outEndpoint) const {
  return impl_->writesWaiting(device, outEndpoint);
}

void SimulatedBus::setRealTime(bool realTime) { impl_->setRealTime(realTime); }
void SimulatedBus::setTiming(std::optional<BusTiming> timing) { impl_->setTiming(timing); }
std::optional<BusTiming> SimulatedBus::timing() const { return impl_->timing(); }
void SimulatedBus::setIntakeRate(DeviceId device, std::optional<double> bytesPerSecond, std::uint64_t bufferBytes) {
  impl_->setIntakeRate(device, bytesPerSecond, bufferBytes);
}
// Moves on when a transfer would have to wait: on a bus without timing, a read with bounds of 200
// and 500 ms and nothing on its way adds 200.
std::uint64_t SimulatedBus::virtualTimeMs() const { return impl_->virtualTimeMs(); }

// A null bus installs a fresh one with no devices, which cuts the platform off from the bus used
// before.
void useSimulatedBus(std::shared_ptr<SimulatedBus> bus) {
  platform::installBus(bus ? std::shared_ptr<platform::Bus>(bus->impl()) : std::make_shared<SimulatedBusImpl>());
}

}  // namespace ostrel::sim
