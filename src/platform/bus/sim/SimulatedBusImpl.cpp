#include "bus/sim/SimulatedBusImpl.h"

#include <algorithm>
#include <chrono>
#include <optional>

namespace ostrel::sim {

using detail::DeferredCompletions;
using detail::EndpointScript;
using detail::SimulatedDevice;

namespace {

// A transfer ends at whichever of its two bounds comes first, as on the hardware: the silence of
// the device or the whole transfer's time (0: no bound of that kind).
std::uint32_t boundOf(std::uint32_t noDataTimeoutMs, std::uint32_t completionTimeoutMs) {
  if (noDataTimeoutMs == 0) return completionTimeoutMs;
  if (completionTimeoutMs == 0) return noDataTimeoutMs;
  return std::min(noDataTimeoutMs, completionTimeoutMs);
}

}  // namespace

SimulatedBusImpl::~SimulatedBusImpl() {
  timelines_.clear();
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  lateAnswerDue_.notify_all();
  timeKeeperWake_.notify_all();
  if (lateAnswers_.joinable()) lateAnswers_.join();
  endTimedTransfers();
  // Every submitted transfer is completed exactly once, also when the bus goes away under it.
  DeferredCompletions completions;
  for (auto &[id, device] : devices_) {
    for (EndpointScript *endpoint : device->endpoints()) endpoint->endPending(kIOReturnNoDevice, completions);
  }
  complete(completions);
}

void SimulatedBusImpl::complete(DeferredCompletions &completions) { completions.callEach(); }

// Returns departed devices too; null only for an id this bus never attached. Scripting and
// inspection calls use it, while the transfer calls go through findAttached. The caller must hold
// mutex_.
SimulatedDevice *SimulatedBusImpl::find(DeviceId device) const {
  auto found = devices_.find(device);
  return found == devices_.end() ? nullptr : found->second.get();
}

SimulatedDevice *SimulatedBusImpl::findAttached(DeviceId device) const {
  SimulatedDevice *found = find(device);
  return found != nullptr && found->attached() ? found : nullptr;
}

// ---- devices ----

// Shared by every simulated bus of the process, so that a service left over from a bus used
// before can never name a device of the bus in use now.
std::atomic<DeviceId> SimulatedBusImpl::nextId_{1};

// Searches addresses 1 to 127 upwards, so with 1 and 2 in use it returns 3. A bus number without
// an entry has every address free; find() is used so that asking creates no entry.
std::uint8_t SimulatedBusImpl::freeAddressLocked(std::uint8_t busNumber) const {
  const auto bus = addressesInUse_.find(busNumber);
  for (std::uint8_t address = 1; address < 128; ++address)
    if (bus == addressesInUse_.end() || bus->second[address] == 0) return address;
  return 0;
}

DeviceId SimulatedBusImpl::attach(const Device &device) { return attach(device, {}); }

DeviceId SimulatedBusImpl::attach(const Device &device, const std::function<void(DeviceId)> &script) {
  const DeviceId id = nextId_.fetch_add(1);
  {
    std::lock_guard lock(mutex_);
    Device addressed = device;
    const auto busNumber = static_cast<std::uint8_t>(device.locationId >> 24);
    if (addressed.deviceAddress == 0) addressed.deviceAddress = freeAddressLocked(busNumber);
    ++addressesInUse_[busNumber][addressed.deviceAddress & 0x7F];
    auto inserted = std::make_unique<SimulatedDevice>(std::move(addressed));
    if (script) inserted->markArriving();
    devices_.emplace(id, std::move(inserted));
  }
  if (script) {
    script(id);
    std::lock_guard lock(mutex_);
    find(id)->markAttached();
  }
  if (platform::BusListener *listener = listener_.load()) listener->deviceArrived(id);
  return id;
}

void SimulatedBusImpl::detach(DeviceId device) {
  DeferredCompletions completions;
  {
    std::lock_guard lock(mutex_);
    SimulatedDevice *target = findAttached(device);
    if (target == nullptr) return;
    target->markDetached();
    --addressesInUse_[target->info().busNumber][target->info().deviceAddress & 0x7F];
    for (EndpointScript *endpoint : target->endpoints()) endpoint->endPending(kIOReturnNoDevice, completions);
    advanceTimedWrites();
    std::vector<detail::EndedWrite> ended;
    timedWrites_.endDevice(device, kIOReturnNoDevice, ended);
    recordEnded(ended, completions);
  }
  dataArrived_.notify_all();
  complete(completions);
  if (platform::BusListener *listener = listener_.load()) listener->deviceLeft(device);
}

std::vector<platform::DeviceId> SimulatedBusImpl::devices() {
  std::lock_guard lock(mutex_);
  std::vector<std::pair<std::uint32_t, DeviceId>> attached;
  attached.reserve(devices_.size());
  for (auto &[id, device] : devices_) {
    if (device->attached()) attached.emplace_back(device->description().locationId, id);
  }
  // Orders by location, then by id for devices at the same location, so the list does not depend
  // on the order of attachment except to break ties.
  std::sort(attached.begin(), attached.end());
  std::vector<platform::DeviceId> ids;
  ids.reserve(attached.size());
  for (auto &entry : attached) ids.push_back(entry.second);
  return ids;
}

std::optional<platform::DeviceInfo> SimulatedBusImpl::describe(platform::DeviceId device) {
  std::lock_guard lock(mutex_);
  SimulatedDevice *target = findAttached(device);
  if (target == nullptr) return std::nullopt;
  return target->info();
}

// ---- opening and claiming ----

IOReturn SimulatedBusImpl::openDevice(platform::DeviceId device) {
  std::lock_guard lock(mutex_);
  // A device that has left is treated like one that never existed. The same holds for closing,
  // claiming and releasing, so cleaning up after an unplug reports kIOReturnNoDevice.
  SimulatedDevice *target = findAttached(device);
  return target == nullptr ? kIOReturnNoDevice : target->open();
}

IOReturn SimulatedBusImpl::closeDevice(platform::DeviceId device) {
  std::lock_guard lock(mutex_);
  SimulatedDevice *target = findAttached(device);
  return target == nullptr ? kIOReturnNoDevice : target->close();
}

IOReturn SimulatedBusImpl::claimInterface(platform::DeviceId device, std::uint8_t interfaceNumber) {
  std::lock_guard lock(mutex_);
  SimulatedDevice *target = findAttached(device);
  return target == nullptr ? kIOReturnNoDevice : target->claim(interfaceNumber);
}

IOReturn SimulatedBusImpl::releaseInterface(platform::DeviceId device, std::uint8_t interfaceNumber) {
  std::lock_guard lock(mutex_);
  SimulatedDevice *target = findAttached(device);
  return target == nullptr ? kIOReturnNoDevice : target->release(interfaceNumber);
}

void SimulatedBusImpl::holdInterface(DeviceId device, std::uint8_t interfaceNumber, int opens) {
  std::lock_guard lock(mutex_);
  // Works on departed devices as well, and an unknown id is ignored without a report, as in the
  // other scripting calls that return nothing.
  if (SimulatedDevice *target = find(device)) target->holdInterface(interfaceNumber, opens);
}

void SimulatedBusImpl::holdDevice(DeviceId device, int opens) {
  std::lock_guard lock(mutex_);
  if (SimulatedDevice *target = find(device)) target->holdDevice(opens);
}

// ---- the default pipe ----

IOReturn SimulatedBusImpl::controlRequest(platform::DeviceId device, const platform::ControlSetup &setup, void *data,
                                          std::uint32_t timeoutMs, std::uint32_t *done) {
  std::uint32_t ignored = 0;
  std::uint32_t *transferred = done != nullptr ? done : &ignored;
  *transferred = 0;
  Lock lock(mutex_);
  SimulatedDevice *target = findAttached(device);
  if (target == nullptr) return kIOReturnNoDevice;
  // A device that answers takes no time over it.
  if (!target->answersControlRequests()) return waitForNoAnswer(lock, device, timeoutMs);
  return target->controlRequest(setup, data, transferred);
}

IOReturn SimulatedBusImpl::waitForNoAnswer(Lock &lock, DeviceId device, std::uint32_t timeoutMs) {
  if (!clock_.realTime()) {
    clock_.advance(timeoutMs);
    return kIOUSBTransactionTimeout;
  }
  // The lock is given up while it waits: the rest of the bus goes on meanwhile. Devices are never
  // erased while the bus lives, so the one found stays readable.
  SimulatedDevice *target = find(device);
  target->controlRequestWaits(true);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  bool timedOut = false;
  while (!timedOut && target->attached()) timedOut = dataArrived_.wait_until(lock, deadline) == std::cv_status::timeout;
  target->controlRequestWaits(false);
  return target->attached() ? kIOUSBTransactionTimeout : kIOReturnNoDevice;
}

unsigned SimulatedBusImpl::controlRequestsWaiting(DeviceId device) const {
  std::lock_guard lock(mutex_);
  const SimulatedDevice *target = find(device);
  return target == nullptr ? 0 : target->controlRequestsWaiting();
}

void SimulatedBusImpl::answerNoControlRequests(DeviceId device) {
  std::lock_guard lock(mutex_);
  if (SimulatedDevice *target = find(device)) target->answerNoControlRequests();
}

void SimulatedBusImpl::setStringDescriptor(DeviceId device, std::uint8_t index, Packet rawDescriptor) {
  std::lock_guard lock(mutex_);
  if (SimulatedDevice *target = find(device)) target->setStringDescriptor(index, std::move(rawDescriptor));
}

void SimulatedBusImpl::limitControlTransfers(DeviceId device, std::uint32_t maxBytes) {
  std::lock_guard lock(mutex_);
  if (SimulatedDevice *target = find(device)) target->limitControlTransfers(maxBytes);
}

std::uint8_t SimulatedBusImpl::controllerMemory(DeviceId device, std::uint16_t address) const {
  std::lock_guard lock(mutex_);
  SimulatedDevice *target = find(device);
  return target == nullptr ? 0 : target->controllerMemory(address);
}

std::vector<std::pair<std::uint16_t, Packet>> SimulatedBusImpl::controllerWrites(DeviceId device) const {
  std::lock_guard lock(mutex_);
  SimulatedDevice *target = find(device);
  if (target == nullptr) return {};
  return target->controllerWrites();
}

void SimulatedBusImpl::failVendorRequests(DeviceId device, IOReturn status, unsigned count) {
  std::lock_guard lock(mutex_);
  if (SimulatedDevice *target = find(device)) target->failVendorRequests(status, count);
}

unsigned SimulatedBusImpl::softResets(DeviceId device, std::uint8_t interfaceNumber) const {
  std::lock_guard lock(mutex_);
  SimulatedDevice *target = find(device);
  return target == nullptr ? 0 : target->softResets(interfaceNumber);
}

std::size_t SimulatedBusImpl::readsWaiting(DeviceId device, std::uint8_t inEndpoint) const {
  std::lock_guard lock(mutex_);
  SimulatedDevice *target = find(device);
  const EndpointScript *endpoint = target == nullptr ? nullptr : target->endpoint(inEndpoint);
  // On a bus that keeps time, also those whose bytes are moving.
  return endpoint == nullptr
             ? 0
             : endpoint->waitingReaders() + endpoint->pendingCount() + timedWrites_.waiting(device, inEndpoint);
}

// ---- endpoint scripting ----

void SimulatedBusImpl::deliver(DeviceId device, std::uint8_t inEndpoint, std::vector<Packet> packets,
                               DeferredCompletions &completions) {
  SimulatedDevice *target = find(device);
  if (target == nullptr || target->departed()) return;
  EndpointScript *endpoint = target->endpoint(inEndpoint);
  if (endpoint == nullptr || !endpoint->isIn()) return;
  for (const Packet &packet : packets) endpoint->queue(packet, clock_);
  servePendingLocked(device, *endpoint, completions);
}

void SimulatedBusImpl::serveReads(DeviceId device, EndpointScript &endpoint, DeferredCompletions &completions) {
  if (!keepsTimeForReads()) {
    endpoint.servePending(completions, clock_);
    return;
  }
  std::vector<detail::DeferredCompletion> received;
  endpoint.servePending(completions, clock_, &received);
  for (detail::DeferredCompletion &read : received) moveReadOverTheBus(device, endpoint, std::move(read));
}

void SimulatedBusImpl::servePendingLocked(DeviceId device, EndpointScript &endpoint, DeferredCompletions &completions) {
  serveReads(device, endpoint, completions);
  // A read left waiting for a late packet in real time is served when the packet is due.
  if (clock_.realTime() && endpoint.firstPendingWaitsFor(clock_)) {
    if (!lateAnswers_.joinable()) lateAnswers_ = std::thread([this] { serveLateAnswers(); });
    lateAnswerDue_.notify_all();
  }
}

void SimulatedBusImpl::serveLateAnswers() {
  Lock lock(mutex_);
  while (!stopping_) {
    DeferredCompletions completions;
    std::optional<std::chrono::steady_clock::time_point> earliest;
    for (auto &[id, device] : devices_) {
      if (!device->attached()) continue;
      for (EndpointScript *endpoint : device->endpoints()) {
        if (!endpoint->hasPending()) continue;
        serveReads(id, *endpoint, completions);
        const std::optional<detail::Due> due = endpoint->firstPendingWaitsFor(clock_);
        if (due && (!earliest || due->real < *earliest)) earliest = due->real;
      }
    }
    if (!completions.empty()) {
      lock.unlock();
      complete(completions);
      lock.lock();
      continue;
    }
    if (earliest) {
      lateAnswerDue_.wait_until(lock, *earliest);
    } else {
      lateAnswerDue_.wait(lock);
    }
  }
}

// Asynchronous reads get the packet first, inside deliver(). Blocking reads are woken after that
// and compete for what is left.
void SimulatedBusImpl::queueIn(DeviceId device, std::uint8_t endpointAddress, Packet packet) {
  DeferredCompletions completions;
  {
    std::lock_guard lock(mutex_);
    std::vector<Packet> packets;
    packets.push_back(std::move(packet));
    deliver(device, endpointAddress, std::move(packets), completions);
  }
  dataArrived_.notify_all();
  complete(completions);
}

void SimulatedBusImpl::setResponder(DeviceId device, std::uint8_t outEndpoint, std::uint8_t inEndpoint,
                                    Responder responder, std::size_t fullAt) {
  std::lock_guard lock(mutex_);
  SimulatedDevice *target = find(device);
  if (target == nullptr) return;
  detail::ResponderBinding binding;
  binding.inEndpoint = inEndpoint;
  binding.fullAt = fullAt;
  if (responder) binding.respond = std::make_shared<const Responder>(std::move(responder));
  target->setResponder(outEndpoint, std::move(binding));
}

template <typename Change>
void SimulatedBusImpl::changeStream(DeviceId device, std::uint8_t inEndpoint, Change change) {
  DeferredCompletions completions;
  {
    std::lock_guard lock(mutex_);
    SimulatedDevice *target = find(device);
    EndpointScript *endpoint = target == nullptr ? nullptr : target->endpoint(inEndpoint);
    if (endpoint == nullptr || !endpoint->isIn()) return;
    change(*endpoint);
    if (target->attached()) servePendingLocked(device, *endpoint, completions);
  }
  dataArrived_.notify_all();
  complete(completions);
}

void SimulatedBusImpl::setStreaming(DeviceId device, std::uint8_t inEndpoint, bool keepSendingFullPackets) {
  changeStream(device, inEndpoint, [&](EndpointScript &endpoint) { endpoint.setStreaming(keepSendingFullPackets); });
}

void SimulatedBusImpl::streamPackets(DeviceId device, std::uint8_t inEndpoint, std::uint64_t fullPackets) {
  changeStream(device, inEndpoint, [&](EndpointScript &endpoint) { endpoint.streamPackets(fullPackets); });
}

void SimulatedBusImpl::setAnswerDelay(DeviceId device, std::uint8_t inEndpoint, std::uint32_t delayMs) {
  std::lock_guard lock(mutex_);
  SimulatedDevice *target = find(device);
  EndpointScript *endpoint = target == nullptr ? nullptr : target->endpoint(inEndpoint);
  // Only IN endpoints have an answer to delay; for others the call does nothing.
  if (endpoint != nullptr && endpoint->isIn()) endpoint->setAnswerDelay(delayMs);
}

bool SimulatedBusImpl::leaveInAlternate(DeviceId device, std::uint8_t interfaceNumber, std::uint8_t alternateSetting) {
  std::lock_guard lock(mutex_);
  SimulatedDevice *target = find(device);
  // Changes the alternate without claiming the interface. A later successful claim may set it
  // again, see SimulatedDevice::claim. False means an unknown device, interface or alternate.
  return target != nullptr && target->selectAlternate(interfaceNumber, alternateSetting);
}

std::optional<std::uint8_t> SimulatedBusImpl::currentAlternate(DeviceId device, std::uint8_t interfaceNumber) const {
  std::lock_guard lock(mutex_);
  SimulatedDevice *target = find(device);
  if (target == nullptr) return std::nullopt;
  return target->currentAlternate(interfaceNumber);
}

void SimulatedBusImpl::failTransfers(DeviceId device, std::uint8_t endpointAddress, IOReturn status, unsigned count) {
  DeferredCompletions completions;
  {
    std::lock_guard lock(mutex_);
    SimulatedDevice *target = find(device);
    EndpointScript *endpoint = target == nullptr ? nullptr : target->endpoint(endpointAddress);
    if (endpoint == nullptr) return;
    endpoint->failTransfers(status, count);
    // A transfer under way in a bus that keeps time meets the failure where it is.
    failTimedWrites(device, *endpoint, completions);
  }
  dataArrived_.notify_all();  // a read waiting in real time ends with the injected status
  complete(completions);
}

bool SimulatedBusImpl::isStalled(DeviceId device, std::uint8_t endpointAddress) const {
  std::lock_guard lock(mutex_);
  SimulatedDevice *target = find(device);
  const EndpointScript *endpoint = target == nullptr ? nullptr : target->endpoint(endpointAddress);
  return endpoint != nullptr && endpoint->stalled();
}

std::vector<Packet> SimulatedBusImpl::writes(DeviceId device, std::uint8_t outEndpoint) const {
  std::lock_guard lock(mutex_);
  SimulatedDevice *target = find(device);
  const EndpointScript *endpoint = target == nullptr ? nullptr : target->endpoint(outEndpoint);
  if (endpoint == nullptr) return {};
  // The caller gets its own list, which later writes do not touch.
  return endpoint->writes();
}

void SimulatedBusImpl::recordTo(DeviceId device, std::shared_ptr<const detail::WriteRecorder> recorder) {
  std::lock_guard lock(mutex_);
  if (SimulatedDevice *target = find(device)) target->recordTo(std::move(recorder));
}

void SimulatedBusImpl::setPortStatus(DeviceId device, std::uint8_t interfaceNumber, std::uint8_t portStatus) {
  std::lock_guard lock(mutex_);
  if (SimulatedDevice *target = find(device)) target->setPortStatus(interfaceNumber, portStatus);
}

void SimulatedBusImpl::play(std::vector<detail::TimedStep> steps) {
  // Made and kept by the thread that builds the bus, before the bus is handed out.
  timelines_.push_back(std::make_unique<detail::Timeline>(std::move(steps)));
}

// ---- transfers ----

IOReturn SimulatedBusImpl::transfer(platform::DeviceId device, std::uint8_t endpointAddress, void *buf,
                                    std::uint32_t *size, std::uint32_t noDataTimeoutMs,
                                    std::uint32_t completionTimeoutMs) {
  if (size == nullptr) return kIOReturnBadArgument;
  Lock lock(mutex_);
  SimulatedDevice *target = findAttached(device);
  if (target == nullptr) return kIOReturnNoDevice;
  EndpointScript *endpoint = target->endpoint(endpointAddress);
  if (endpoint == nullptr) return kIOReturnBadArgument;
  if (*size > 0 && buf == nullptr) return kIOReturnBadArgument;
  // The host refuses an endpoint of another alternate than the one its interface is in.
  if (!target->inCurrentAlternate(endpointAddress)) return kIOReturnIOError;
  if (auto failure = endpoint->takeInjectedFailure()) return *failure;
  if (endpoint->stalled()) return kIOUSBPipeStalled;
  if (!endpoint->isIn()) {
    if (answersFull(*target, *endpoint)) {
      if (auto refused = waitForRoom(lock, device, endpointAddress, boundOf(noDataTimeoutMs, completionTimeoutMs)))
        return *refused;
      target = findAttached(device);
      endpoint = target->endpoint(endpointAddress);
    }
    if (keepsTimeFor(device))
      return timedWrite(lock, device, *endpoint, buf, *size, noDataTimeoutMs, completionTimeoutMs);
    writeAndRespond(lock, device, *target, *endpoint, buf, *size);
    return kIOReturnSuccess;
  }
  const IOReturn status = read(lock, device, *endpoint, buf, size, noDataTimeoutMs, completionTimeoutMs);
  // What was read may make room for a write that waits for it.
  if (writersWaitingForRoom_ > 0) dataArrived_.notify_all();
  return status;
}

bool SimulatedBusImpl::answersFull(const SimulatedDevice &target, const EndpointScript &out) const {
  const std::optional<detail::ResponderBinding> binding = target.responder(out.address());
  if (!binding || binding->fullAt == 0) return false;
  const EndpointScript *in = target.endpoint(binding->inEndpoint);
  return in != nullptr && in->queuedBytes() >= binding->fullAt;
}

std::optional<IOReturn> SimulatedBusImpl::waitForRoom(Lock &lock, DeviceId device, std::uint8_t outEndpoint,
                                                      std::uint32_t boundMs) {
  // A full printer does not take the data (it NAKs it) until the host gives up on the transfer.
  if (!clock_.realTime() || boundMs == 0) {
    clock_.advance(boundMs);
    return kIOUSBTransactionTimeout;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
  ++writersWaitingForRoom_;
  std::optional<IOReturn> outcome;
  for (;;) {
    const bool timedOut = dataArrived_.wait_until(lock, deadline) == std::cv_status::timeout;
    const SimulatedDevice *target = findAttached(device);
    if (target == nullptr) {
      outcome = kIOReturnNoDevice;
      break;
    }
    if (!answersFull(*target, *target->endpoint(outEndpoint))) break;
    if (timedOut) {
      outcome = kIOUSBTransactionTimeout;
      break;
    }
  }
  --writersWaitingForRoom_;
  return outcome;
}

IOReturn SimulatedBusImpl::read(Lock &lock, DeviceId device, EndpointScript &endpointFound, void *buf,
                                std::uint32_t *size, std::uint32_t noDataTimeoutMs, std::uint32_t completionTimeoutMs) {
  if (keepsTimeForReads())
    return timedRead(lock, device, endpointFound, buf, size, noDataTimeoutMs, completionTimeoutMs);
  // Most reads find their packet waiting: nothing else to look at.
  if (endpointFound.readinessFor(*size, clock_).ready) return endpointFound.readInto(buf, *size, size, clock_);
  const std::uint8_t endpointAddress = endpointFound.address();
  // A transfer ends at whichever of its two bounds comes first, as on the hardware: the silence
  // of the device or the whole transfer's time. With neither, a real device would wait for ever:
  // a read waits for a packet that is on its way, and with nothing on its way answers a timeout
  // at once, so that a forgotten timeout shows up in a test rather than hanging it.
  const std::uint32_t boundMs = boundOf(noDataTimeoutMs, completionTimeoutMs);
  // The real clock is read only once a real wait is due: a read that finds data never needs it.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  const std::uint64_t virtualDeadline = clock_.nowMs() + boundMs;
  const std::uint64_t abortsBefore = endpointFound.abortGeneration();
  EndpointScript *endpoint = &endpointFound;
  const std::uint32_t room = *size;
  // A transfer that waited with full packets taken and failed lost them (an overrun is the first
  // packet's, and a departed device keeps nothing).
  auto failed = [&](IOReturn status) {
    if (status != kIOReturnNoDevice && status != kIOReturnOverrun) endpoint->dropPartial(room, clock_);
    return status;
  };
  bool waited = false;
  for (;;) {
    if (waited) {
      if (auto outcome = afterRealWait(device, endpointAddress, abortsBefore, endpoint, buf, size)) {
        return *outcome == kIOReturnSuccess ? *outcome : failed(*outcome);
      }
    }
    // The packet the transfer waits for, if one is on its way.
    const std::optional<detail::Due> next = endpoint->readinessFor(*size, clock_).next;
    if (boundMs == 0 && !next) return failed(kIOUSBTransactionTimeout);
    if (clock_.realTime()) {
      if (auto timedOut = waitInRealTime(lock, *endpoint, next, boundMs, deadline)) return failed(*timedOut);
      waited = true;
    } else if (auto outcome = stepVirtualTime(*endpoint, next, boundMs, virtualDeadline, buf, size)) {
      return *outcome == kIOReturnSuccess ? *outcome : failed(*outcome);
    }
  }
}

std::optional<IOReturn> SimulatedBusImpl::endedWhileWaiting(DeviceId device, std::uint8_t endpointAddress,
                                                            std::uint64_t abortsBefore, EndpointScript *&endpoint) {
  // Devices are never erased while the bus lives, but the device may have left while we waited.
  SimulatedDevice *target = findAttached(device);
  if (target == nullptr) return kIOReturnNoDevice;
  endpoint = target->endpoint(endpointAddress);
  if (endpoint->abortGeneration() != abortsBefore) return kIOReturnAborted;
  if (auto failure = endpoint->takeInjectedFailure()) return *failure;
  if (endpoint->stalled()) return kIOUSBPipeStalled;
  return std::nullopt;
}

std::optional<IOReturn> SimulatedBusImpl::afterRealWait(DeviceId device, std::uint8_t endpointAddress,
                                                        std::uint64_t abortsBefore, EndpointScript *&endpoint,
                                                        void *buf, std::uint32_t *size) {
  if (auto ended = endedWhileWaiting(device, endpointAddress, abortsBefore, endpoint)) return ended;
  if (endpoint->readinessFor(*size, clock_).ready) return endpoint->readInto(buf, *size, size, clock_);
  return std::nullopt;
}

std::optional<IOReturn> SimulatedBusImpl::waitInRealTime(
    Lock &lock, EndpointScript &endpoint, const std::optional<detail::Due> &next, std::uint32_t boundMs,
    std::optional<std::chrono::steady_clock::time_point> &deadline) {
  const auto now = std::chrono::steady_clock::now();
  if (!deadline) deadline = now + std::chrono::milliseconds(boundMs);
  if (boundMs != 0 && now >= *deadline) return kIOUSBTransactionTimeout;
  auto wake = boundMs != 0 ? *deadline : std::chrono::steady_clock::time_point::max();
  if (next) wake = std::min(wake, next->real);
  endpoint.readerWaits();
  dataArrived_.wait_until(lock, wake);
  // Endpoints live as long as their device, which the bus never erases while it lives.
  endpoint.readerDone();
  return std::nullopt;
}

std::optional<IOReturn> SimulatedBusImpl::stepVirtualTime(EndpointScript &endpoint,
                                                          const std::optional<detail::Due> &next, std::uint32_t boundMs,
                                                          std::uint64_t virtualDeadline, void *buf,
                                                          std::uint32_t *size) {
  // The packet on its way arrives in time, or the bound runs out first. Moving the clock on is
  // no wait: the lock was held throughout.
  if (next && (boundMs == 0 || next->virtualMs <= virtualDeadline)) {
    clock_.advanceTo(next->virtualMs);
    if (endpoint.readinessFor(*size, clock_).ready) return endpoint.readInto(buf, *size, size, clock_);
    return std::nullopt;
  }
  clock_.advanceTo(virtualDeadline);
  return kIOUSBTransactionTimeout;
}

void SimulatedBusImpl::writeAndRespond(Lock &lock, DeviceId device, SimulatedDevice &target, EndpointScript &endpoint,
                                       const void *buf, std::uint32_t size) {
  endpoint.recordWrite(buf, size);
  if (const detail::WriteRecorder *recorder = target.recorder()) recorder->outBytes(buf, size);
  std::optional<detail::ResponderBinding> binding = target.responder(endpoint.address());
  if (!binding) {
    lock.unlock();
    return;
  }
  Packet received = endpoint.writes().back();
  lock.unlock();
  // The responder is the test's code: it runs without the lock so that it may use the bus.
  std::vector<Packet> replies = (*binding->respond)(received);
  DeferredCompletions completions;
  lock.lock();
  deliver(device, binding->inEndpoint, std::move(replies), completions);
  lock.unlock();
  dataArrived_.notify_all();
  complete(completions);
}

IOReturn SimulatedBusImpl::submit(platform::DeviceId device, std::uint8_t endpointAddress, void *buf,
                                  std::uint32_t size, platform::Completion done) {
  if (!done) return kIOReturnBadArgument;
  Lock lock(mutex_);
  SimulatedDevice *target = findAttached(device);
  if (target == nullptr) return kIOReturnNoDevice;
  EndpointScript *endpoint = target->endpoint(endpointAddress);
  if (endpoint == nullptr || (size > 0 && buf == nullptr)) return kIOReturnBadArgument;
  if (!target->inCurrentAlternate(endpointAddress)) return kIOReturnIOError;

  DeferredCompletions completions;
  if (auto failure = endpoint->takeInjectedFailure()) {
    completions.push_back({std::move(done), *failure, 0});
  } else if (endpoint->stalled()) {
    completions.push_back({std::move(done), kIOUSBPipeStalled, 0});
  } else if (!endpoint->isIn() && answersFull(*target, *endpoint)) {
    // Nothing here waits for room: the write that a full printer does not take ends at once.
    completions.push_back({std::move(done), kIOUSBTransactionTimeout, 0});
  } else if (!endpoint->isIn()) {
    if (keepsTimeFor(device)) {
      submitTimedWrite(device, *endpoint, buf, size, std::move(done));
      return kIOReturnSuccess;
    }
    writeAndRespond(lock, device, *target, *endpoint, buf, size);
    done(kIOReturnSuccess, size);
    return kIOReturnSuccess;
  } else {
    // Waiting reads are served in order, so a new one joins the queue and is served at once if
    // data is already there.
    endpoint->addPending(buf, size, std::move(done));
    servePendingLocked(device, *endpoint, completions);
  }
  const bool writersWait = writersWaitingForRoom_ > 0;
  lock.unlock();
  // What was read may make room for a write that waits for it.
  if (writersWait) dataArrived_.notify_all();
  complete(completions);
  return kIOReturnSuccess;
}

IOReturn SimulatedBusImpl::abort(platform::DeviceId device, std::uint8_t endpointAddress) {
  DeferredCompletions completions;
  {
    std::lock_guard lock(mutex_);
    SimulatedDevice *target = findAttached(device);
    if (target == nullptr) return kIOReturnNoDevice;
    EndpointScript *endpoint = target->endpoint(endpointAddress);
    if (endpoint == nullptr) return kIOReturnBadArgument;
    endpoint->endPending(kIOReturnAborted, completions);
    endpoint->noteAbort();
    advanceTimedWrites();
    std::vector<detail::EndedWrite> ended;
    timedWrites_.endEndpoint(device, endpointAddress, kIOReturnAborted, ended);
    recordEnded(ended, completions);
  }
  dataArrived_.notify_all();
  // From here on the bus holds no buffer of the aborted reads; only their completions remain.
  complete(completions);
  return kIOReturnSuccess;
}

IOReturn SimulatedBusImpl::clearHalt(platform::DeviceId device, std::uint8_t endpointAddress) {
  std::lock_guard lock(mutex_);
  SimulatedDevice *target = findAttached(device);
  if (target == nullptr) return kIOReturnNoDevice;
  // Masking off the direction bit makes 0x00 and 0x80 both count as endpoint 0.
  if ((endpointAddress & 0x7F) == 0) return kIOReturnSuccess;  // the default pipe never stays halted
  EndpointScript *endpoint = target->endpoint(endpointAddress);
  if (endpoint == nullptr) return kIOReturnBadArgument;
  endpoint->clearHalt();
  return kIOReturnSuccess;
}

}  // namespace ostrel::sim
