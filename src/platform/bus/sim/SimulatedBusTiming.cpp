// A simulated bus that keeps time: transfers take the time the bus's bandwidth (and, for OUT
// transfers, the device's intake) gives them, and reach the caller a host round trip after they
// ended, so that throughput measured on the simulator can be held against the physical bound, and
// printers that take data slowly, or not at all, can be shown.
#include <algorithm>
#include <chrono>
#include <optional>

#include "bus/sim/SimulatedBusImpl.h"
#include "bus/sim/WriteRecorder.h"

namespace ostrel::sim {

using detail::DeferredCompletion;
using detail::DeferredCompletions;
using detail::EndedWrite;
using detail::EndpointScript;
using detail::SimulatedDevice;
using detail::TimedWrite;
using Clock = std::chrono::steady_clock;

namespace {

Clock::duration millisecondsOf(double ms) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(std::max(0.0, ms)));
}

// A transfer ends at whichever bound comes first, as on the hardware; 0 is no bound of that kind.
std::optional<Clock::time_point> deadlineOf(std::uint32_t noDataTimeoutMs, std::uint32_t completionTimeoutMs) {
  const std::uint32_t boundMs = noDataTimeoutMs == 0       ? completionTimeoutMs
                                : completionTimeoutMs == 0 ? noDataTimeoutMs
                                                           : std::min(noDataTimeoutMs, completionTimeoutMs);
  if (boundMs == 0) return std::nullopt;
  return Clock::now() + std::chrono::milliseconds(boundMs);
}

}  // namespace

void SimulatedBusImpl::setTiming(std::optional<BusTiming> timing) {
  {
    std::lock_guard lock(mutex_);
    // What moved at the old bandwidth stays moved.
    advanceTimedWrites();
    timing_ = timing;
    if (timing) {
      clock_.setRealTime(true);
      timedWrites_.setBandwidth(timing->bytesPerSecond);
    } else {
      timedWrites_.setBandwidth(detail::TimedWrites::kNoBandwidthLimit);
    }
  }
  timeKeeperWake_.notify_all();
}

std::optional<BusTiming> SimulatedBusImpl::timing() const {
  std::lock_guard lock(mutex_);
  return timing_;
}

void SimulatedBusImpl::setIntakeRate(DeviceId device, std::optional<double> bytesPerSecond, std::uint64_t bufferBytes) {
  {
    std::lock_guard lock(mutex_);
    // What moved at the old rate stays moved.
    advanceTimedWrites();
    timedWrites_.setIntake(device, bytesPerSecond, bufferBytes);
  }
  timeKeeperWake_.notify_all();
}

std::size_t SimulatedBusImpl::writesWaiting(DeviceId device, std::uint8_t outEndpoint) const {
  std::lock_guard lock(mutex_);
  return timedWrites_.waiting(device, outEndpoint);
}

void SimulatedBusImpl::startKeepingTime() {
  if (!timeKeeper_.joinable()) timeKeeper_ = std::thread([this] { keepTime(); });
}

TimedWrite SimulatedBusImpl::timedTransfer(DeviceId device, const EndpointScript &endpoint, std::uint32_t size) {
  TimedWrite transfer;
  transfer.device = device;
  transfer.endpoint = endpoint.address();
  transfer.packetSize = endpoint.maxPacketSize();
  transfer.size = size;
  return transfer;
}

std::uint64_t SimulatedBusImpl::putOnTheBus(TimedWrite transfer) {
  startKeepingTime();
  // What moved before this transfer came moved at the old share of the bus.
  advanceTimedWrites();
  const std::uint64_t id = timedWrites_.add(std::move(transfer));
  // What finishes is due a round trip later at the earliest: the time keeper hands it over.
  timeKeeperWake_.notify_all();
  return id;
}

void SimulatedBusImpl::submitTimedWrite(DeviceId device, EndpointScript &endpoint, void *buf, std::uint32_t size,
                                        platform::Completion done) {
  TimedWrite write = timedTransfer(device, endpoint, size);
  write.bytes = static_cast<const std::uint8_t *>(buf);
  write.done = std::move(done);
  putOnTheBus(std::move(write));
}

IOReturn SimulatedBusImpl::timedWrite(Lock &lock, DeviceId device, EndpointScript &endpoint, void *buf,
                                      std::uint32_t size, std::uint32_t noDataTimeoutMs,
                                      std::uint32_t completionTimeoutMs) {
  TimedWrite write = timedTransfer(device, endpoint, size);
  write.bytes = static_cast<const std::uint8_t *>(buf);
  return awaitTimedTransfer(lock, std::move(write), deadlineOf(noDataTimeoutMs, completionTimeoutMs));
}

IOReturn SimulatedBusImpl::awaitTimedTransfer(Lock &lock, TimedWrite transfer,
                                              std::optional<Clock::time_point> deadline) {
  struct Outcome {
    bool ended = false;
    IOReturn status = kIOReturnSuccess;
  } outcome;
  // Called without the lock, as every completion is.
  transfer.done = [this, &outcome](IOReturn status, std::uint32_t) {
    {
      std::lock_guard ended(mutex_);
      outcome.ended = true;
      outcome.status = status;
    }
    timedWriteEnded_.notify_all();
  };
  const std::uint64_t id = putOnTheBus(std::move(transfer));
  while (!outcome.ended) {
    if (!deadline) {
      timedWriteEnded_.wait(lock);
      continue;
    }
    if (timedWriteEnded_.wait_until(lock, *deadline) != std::cv_status::timeout || outcome.ended) continue;
    advanceTimedWrites();
    std::vector<EndedWrite> ended;
    if (timedWrites_.end(id, kIOUSBTransactionTimeout, ended)) {
      // A device keeps what it took; the completion is this call's return.
      ended.front().write.done = nullptr;
      DeferredCompletions none;
      recordEnded(ended, none);
      return kIOUSBTransactionTimeout;
    }
    deadline.reset();  // its last byte went already: the completion is on its way
  }
  return outcome.status;
}

IOReturn SimulatedBusImpl::timedRead(Lock &lock, DeviceId device, EndpointScript &found, void *buf, std::uint32_t *size,
                                     std::uint32_t noDataTimeoutMs, std::uint32_t completionTimeoutMs) {
  const std::uint8_t address = found.address();
  const std::uint32_t room = *size;
  const std::uint64_t abortsBefore = found.abortGeneration();
  const std::optional<Clock::time_point> deadline = deadlineOf(noDataTimeoutMs, completionTimeoutMs);
  EndpointScript *endpoint = &found;
  // As in a read that keeps no time: full packets taken by a read that then failed are lost (an
  // overrun is the first packet's, and a departed device keeps nothing).
  auto failed = [&](IOReturn status) {
    if (status != kIOReturnNoDevice && status != kIOReturnOverrun) endpoint->dropPartial(room, clock_);
    return status;
  };
  for (;;) {
    const EndpointScript::Readiness readiness = endpoint->readinessFor(room, clock_);
    if (readiness.ready) {
      // The answer is there: its bytes take the bus's time, shared with what else moves, and the
      // caller has them a round trip after the last. They are taken from the device at the end, so
      // that a read that fails meanwhile leaves the buffer alone.
      const IOReturn moved =
          awaitTimedTransfer(lock, timedTransfer(device, *endpoint, endpoint->answerLength(room, clock_)), deadline);
      if (moved != kIOReturnSuccess) return failed(moved);
      if (auto ended = endedWhileWaiting(device, address, abortsBefore, endpoint)) return failed(*ended);
      if (endpoint->readinessFor(room, clock_).ready) return endpoint->readInto(buf, room, size, clock_);
      continue;  // another reader took the answer meanwhile: wait for the next
    }
    // With no bound and nothing on its way, a read answers a timeout at once, as in virtual time.
    if (!deadline && !readiness.next) return failed(kIOUSBTransactionTimeout);
    const auto now = Clock::now();
    if (deadline && now >= *deadline) return failed(kIOUSBTransactionTimeout);
    auto wake = deadline.value_or(Clock::time_point::max());
    if (readiness.next) wake = std::min(wake, readiness.next->real);
    endpoint->readerWaits();
    dataArrived_.wait_until(lock, wake);
    endpoint->readerDone();
    if (auto ended = endedWhileWaiting(device, address, abortsBefore, endpoint)) return failed(*ended);
  }
}

void SimulatedBusImpl::moveReadOverTheBus(DeviceId device, const EndpointScript &endpoint, DeferredCompletion read) {
  TimedWrite transfer = timedTransfer(device, endpoint, read.bytes);
  transfer.done = std::move(read.done);
  putOnTheBus(std::move(transfer));
}

void SimulatedBusImpl::recordEnded(std::vector<EndedWrite> &ended, DeferredCompletions &completions) {
  for (EndedWrite &end : ended) {
    if ((end.write.endpoint & 0x80) != 0) {
      readEnded(end, completions);
      continue;
    }
    SimulatedDevice *target = find(end.write.device);
    EndpointScript *endpoint = target == nullptr ? nullptr : target->endpoint(end.write.endpoint);
    if (endpoint != nullptr && (end.taken > 0 || end.status == kIOReturnSuccess)) {
      endpoint->recordWrite(end.write.bytes, end.taken);
      if (const detail::WriteRecorder *recorder = target->recorder()) recorder->outBytes(end.write.bytes, end.taken);
    }
    if (end.status == kIOReturnSuccess) {
      if (endpoint != nullptr && target->attached()) {
        if (std::optional<detail::ResponderBinding> binding = target->responder(endpoint->address()))
          answersDue_.push_back({end.write.device, std::move(*binding), endpoint->writes().back()});
      }
      // The caller hears of it a round trip later.
      roundTrips_.push_back(
          {end.at + millisecondsOf(timing_ ? timing_->hostRoundTripMs : 0), std::move(end.write.done), end.taken});
    } else if (end.write.done) {
      completions.push_back({std::move(end.write.done), end.status, end.taken});
    }
  }
}

void SimulatedBusImpl::readEnded(EndedWrite &end, DeferredCompletions &completions) {
  if (!end.write.done) return;
  if (end.status == kIOReturnSuccess) {
    roundTrips_.push_back(
        {end.at + millisecondsOf(timing_ ? timing_->hostRoundTripMs : 0), std::move(end.write.done), end.write.size});
    return;
  }
  // An asynchronous read holds its bytes already (a synchronous one takes them only at its end):
  // one that ends early hands over what it received, as an aborted read does on any bus.
  completions.push_back({std::move(end.write.done), end.status, end.write.size});
}

void SimulatedBusImpl::advanceTimedWrites() {
  std::vector<EndedWrite> finished;
  timedWrites_.advanceTo(Clock::now(), finished);
  // Writes that finished complete a round trip later, never at once.
  DeferredCompletions none;
  recordEnded(finished, none);
}

void SimulatedBusImpl::failTimedWrites(DeviceId device, EndpointScript &endpoint, DeferredCompletions &completions) {
  advanceTimedWrites();
  if (timedWrites_.waiting(device, endpoint.address()) == 0) return;
  const std::optional<IOReturn> failure = endpoint.takeInjectedFailure();
  if (!failure) return;
  std::vector<EndedWrite> ended;
  // A halted endpoint refuses every write behind the first as well.
  if (endpoint.stalled()) {
    timedWrites_.endEndpoint(device, endpoint.address(), *failure, ended);
  } else {
    timedWrites_.endFirst(device, endpoint.address(), *failure, ended);
  }
  recordEnded(ended, completions);
}

void SimulatedBusImpl::keepTime() {
  Lock lock(mutex_);
  while (!stopping_) {
    DeferredCompletions completions;
    advanceTimedWrites();
    const auto now = Clock::now();
    while (!roundTrips_.empty() && roundTrips_.front().due <= now) {
      completions.push_back({std::move(roundTrips_.front().done), kIOReturnSuccess, roundTrips_.front().bytes});
      roundTrips_.pop_front();
    }
    std::vector<Answer> answers;
    answers.swap(answersDue_);
    if (!completions.empty() || !answers.empty()) {
      lock.unlock();
      for (Answer &answer : answers) {
        // The responder is the test's code: it runs without the lock so that it may use the bus.
        std::vector<Packet> replies = (*answer.binding.respond)(answer.received);
        DeferredCompletions served;
        {
          std::lock_guard relock(mutex_);
          deliver(answer.device, answer.binding.inEndpoint, std::move(replies), served);
        }
        dataArrived_.notify_all();
        complete(served);
      }
      complete(completions);
      lock.lock();
      continue;
    }
    std::optional<Clock::time_point> wake = timedWrites_.nextEvent();
    if (!roundTrips_.empty()) wake = wake ? std::min(*wake, roundTrips_.front().due) : roundTrips_.front().due;
    if (wake) {
      timeKeeperWake_.wait_until(lock, *wake);
    } else {
      timeKeeperWake_.wait(lock);
    }
  }
}

void SimulatedBusImpl::endTimedTransfers() {
  if (timeKeeper_.joinable()) timeKeeper_.join();
  // Every transfer is completed exactly once, also when the bus goes away under it.
  DeferredCompletions completions;
  {
    std::lock_guard lock(mutex_);
    for (RoundTrip &trip : roundTrips_) completions.push_back({std::move(trip.done), kIOReturnSuccess, trip.bytes});
    roundTrips_.clear();
    std::vector<EndedWrite> ended;
    for (auto &[id, device] : devices_) timedWrites_.endDevice(id, kIOReturnNoDevice, ended);
    for (EndedWrite &end : ended)
      if (end.write.done) completions.push_back({std::move(end.write.done), end.status, end.taken});
  }
  complete(completions);
}

}  // namespace ostrel::sim
