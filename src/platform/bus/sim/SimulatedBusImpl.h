// The simulated bus as the registry sees it (a platform::Bus), together with the scripting
// operations that SimulatedBus forwards to it. One lock guards every device; completions,
// responders and the listener always run after it is released, so they may call back into the
// bus.
#ifndef OSTREL_PLATFORM_BUS_SIM_SIMULATEDBUSIMPL_H
#define OSTREL_PLATFORM_BUS_SIM_SIMULATEDBUSIMPL_H

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "OstrelUsbXface/platform/SimulatedBus.h"
#include "bus/Bus.h"
#include "bus/sim/SimulatedDevice.h"
#include "bus/sim/TimedWrites.h"
#include "bus/sim/Timeline.h"
#include "bus/sim/VirtualClock.h"

namespace ostrel::sim {

class SimulatedBusImpl final : public platform::Bus {
 public:
  SimulatedBusImpl() = default;
  ~SimulatedBusImpl() override;
  SimulatedBusImpl(const SimulatedBusImpl &) = delete;
  SimulatedBusImpl &operator=(const SimulatedBusImpl &) = delete;

  // platform::Bus
  std::vector<platform::DeviceId> devices() override;
  std::optional<platform::DeviceInfo> describe(platform::DeviceId device) override;
  IOReturn openDevice(platform::DeviceId device) override;
  IOReturn closeDevice(platform::DeviceId device) override;
  IOReturn claimInterface(platform::DeviceId device, std::uint8_t interfaceNumber) override;
  IOReturn releaseInterface(platform::DeviceId device, std::uint8_t interfaceNumber) override;
  IOReturn controlRequest(platform::DeviceId device, const platform::ControlSetup &setup, void *data,
                          std::uint32_t timeoutMs, std::uint32_t *done) override;
  IOReturn transfer(platform::DeviceId device, std::uint8_t endpointAddress, void *buf, std::uint32_t *size,
                    std::uint32_t noDataTimeoutMs, std::uint32_t completionTimeoutMs) override;
  IOReturn submit(platform::DeviceId device, std::uint8_t endpointAddress, void *buf, std::uint32_t size,
                  platform::Completion done) override;
  IOReturn abort(platform::DeviceId device, std::uint8_t endpointAddress) override;
  IOReturn clearHalt(platform::DeviceId device, std::uint8_t endpointAddress) override;
  void setListener(platform::BusListener *listener) override { listener_.store(listener); }

  // Scripting (see SimulatedBus.h).
  DeviceId attach(const Device &device);
  // The same, with `script` run on the device before it is attached: nothing (a listener, a
  // listing, a transfer) sees it before its endpoints, files and holds are set up.
  DeviceId attach(const Device &device, const std::function<void(DeviceId)> &script);
  void detach(DeviceId device);
  void queueIn(DeviceId device, std::uint8_t endpointAddress, Packet packet);
  // fullAt: see ResponderBinding (0: the device takes data whatever waits unread).
  void setResponder(DeviceId device, std::uint8_t outEndpoint, std::uint8_t inEndpoint, Responder responder,
                    std::size_t fullAt = 0);
  void setStreaming(DeviceId device, std::uint8_t inEndpoint, bool keepSendingFullPackets);
  void streamPackets(DeviceId device, std::uint8_t inEndpoint, std::uint64_t fullPackets);
  void setAnswerDelay(DeviceId device, std::uint8_t inEndpoint, std::uint32_t delayMs);
  bool leaveInAlternate(DeviceId device, std::uint8_t interfaceNumber, std::uint8_t alternateSetting);
  std::optional<std::uint8_t> currentAlternate(DeviceId device, std::uint8_t interfaceNumber) const;
  void failTransfers(DeviceId device, std::uint8_t endpointAddress, IOReturn status, unsigned count);
  bool isStalled(DeviceId device, std::uint8_t endpointAddress) const;
  std::vector<Packet> writes(DeviceId device, std::uint8_t outEndpoint) const;
  void holdInterface(DeviceId device, std::uint8_t interfaceNumber, int opens);
  void holdDevice(DeviceId device, int opens);
  void setStringDescriptor(DeviceId device, std::uint8_t index, Packet rawDescriptor);
  void limitControlTransfers(DeviceId device, std::uint32_t maxBytes);
  // A wedged printer (JSON: "controlAnswers": false): from now on every control request
  // of the device ends with kIOUSBTransactionTimeout at its timeout (the virtual clock moves on by
  // it; in real time it waits, without holding up the rest of the bus), or with kIOReturnNoDevice
  // when the device leaves meanwhile.
  void answerNoControlRequests(DeviceId device);
  // Control requests of the device waiting in real time for that answer.
  unsigned controlRequestsWaiting(DeviceId device) const;
  std::uint8_t controllerMemory(DeviceId device, std::uint16_t address) const;
  std::vector<std::pair<std::uint16_t, Packet>> controllerWrites(DeviceId device) const;
  void failVendorRequests(DeviceId device, IOReturn status, unsigned count);
  unsigned softResets(DeviceId device, std::uint8_t interfaceNumber) const;
  std::size_t readsWaiting(DeviceId device, std::uint8_t inEndpoint) const;
  // Appends what the device takes to files (WriteRecorder.h), also after it left and came back.
  void recordTo(DeviceId device, std::shared_ptr<const detail::WriteRecorder> recorder);
  void setPortStatus(DeviceId device, std::uint8_t interfaceNumber, std::uint8_t portStatus);
  // Runs the steps on a thread of their own until they end or the bus goes.
  void play(std::vector<detail::TimedStep> steps);
  void setRealTime(bool realTime) { clock_.setRealTime(realTime); }
  std::uint64_t virtualTimeMs() const { return clock_.nowMs(); }
  // Keeping time (SimulatedBusTiming.cpp).
  void setTiming(std::optional<BusTiming> timing);
  std::optional<BusTiming> timing() const;
  void setIntakeRate(DeviceId device, std::optional<double> bytesPerSecond, std::uint64_t bufferBytes);
  std::size_t writesWaiting(DeviceId device, std::uint8_t outEndpoint) const;

 private:
  using Lock = std::unique_lock<std::mutex>;

  // Any device ever attached (departed ones stay readable: their writes, their controller memory).
  detail::SimulatedDevice *find(DeviceId device) const;
  detail::SimulatedDevice *findAttached(DeviceId device) const;
  // The lowest device address no attached device of the bus has; 0 when all 127 are taken.
  std::uint8_t freeAddressLocked(std::uint8_t busNumber) const;
  // An IN transfer on an endpoint of an attached device, checked already by transfer().
  IOReturn read(Lock &lock, DeviceId device, detail::EndpointScript &endpoint, void *buf, std::uint32_t *size,
                std::uint32_t noDataTimeoutMs, std::uint32_t completionTimeoutMs);
  // The steps of a read that found no data. After a real wait: the read's end if something
  // ended it meanwhile (departure, abort, failure, stall, data), with `endpoint` looked up again.
  std::optional<IOReturn> afterRealWait(DeviceId device, std::uint8_t endpointAddress, std::uint64_t abortsBefore,
                                        detail::EndpointScript *&endpoint, void *buf, std::uint32_t *size);
  // Waits, the lock given up, for a packet or the deadline (set on the first wait); the timeout
  // once the deadline has passed.
  std::optional<IOReturn> waitInRealTime(Lock &lock, detail::EndpointScript &endpoint,
                                         const std::optional<detail::Due> &next, std::uint32_t boundMs,
                                         std::optional<std::chrono::steady_clock::time_point> &deadline);
  // Moves the virtual clock to the packet on its way or to the deadline: the read's end, or none
  // when the packet came but is not ready yet.
  std::optional<IOReturn> stepVirtualTime(detail::EndpointScript &endpoint, const std::optional<detail::Due> &next,
                                          std::uint32_t boundMs, std::uint64_t virtualDeadline, void *buf,
                                          std::uint32_t *size);
  // A control request of a device that answers none: it ends at its timeout, or with the device.
  IOReturn waitForNoAnswer(Lock &lock, DeviceId device, std::uint32_t timeoutMs);
  // Whether the OUT endpoint's responder holds as many unread answers as it can.
  bool answersFull(const detail::SimulatedDevice &target, const detail::EndpointScript &out) const;
  // A full device's OUT transfer: it ends at its bound with a timeout, or earlier when the device
  // leaves (kIOReturnNoDevice) or its answers are read meanwhile (nullopt: it may be written now).
  std::optional<IOReturn> waitForRoom(Lock &lock, DeviceId device, std::uint8_t outEndpoint, std::uint32_t boundMs);
  // Records an OUT transfer and runs the endpoint's responder. Releases the lock.
  void writeAndRespond(Lock &lock, DeviceId device, detail::SimulatedDevice &target, detail::EndpointScript &endpoint,
                       const void *buf, std::uint32_t size);
  // Queues packets on an IN endpoint and serves the reads waiting there. Called with the lock held.
  void deliver(DeviceId device, std::uint8_t inEndpoint, std::vector<Packet> packets,
               detail::DeferredCompletions &completions);
  // Serves the endpoint's waiting asynchronous reads; in real time, one left waiting for a late
  // packet is handed to the thread that serves late answers. Called with the lock held.
  void servePendingLocked(DeviceId device, detail::EndpointScript &endpoint, detail::DeferredCompletions &completions);
  // Serves the endpoint's waiting asynchronous reads that have their data; on a bus that keeps
  // time their bytes then move over the bus before they complete. Called with the lock held.
  void serveReads(DeviceId device, detail::EndpointScript &endpoint, detail::DeferredCompletions &completions);
  // The thread that serves asynchronous reads whose packet comes late, in real time.
  void serveLateAnswers();
  static void complete(detail::DeferredCompletions &completions);

  // Keeping time: OUT transfers that move at the bus's and the device's rates (TimedWrites), and
  // the thread that ends them and hands their completions over a host round trip later.
  // Whether the device's writes take time: in real time, on a bus that keeps time or for a device
  // given an intake.
  bool keepsTimeFor(DeviceId device) const {
    return clock_.realTime() && (timing_.has_value() || timedWrites_.hasIntake(device));
  }
  // Whether IN transfers take time: on a bus that keeps time (an intake is the OUT side's only).
  bool keepsTimeForReads() const { return clock_.realTime() && timing_.has_value(); }
  void startKeepingTime();
  // A transfer of `size` bytes on `endpoint`, to be moved over the bus that keeps time.
  static detail::TimedWrite timedTransfer(DeviceId device, const detail::EndpointScript &endpoint, std::uint32_t size);
  // Puts the transfer among those moving (the time keeper started and woken); its id.
  std::uint64_t putOnTheBus(detail::TimedWrite transfer);
  void submitTimedWrite(DeviceId device, detail::EndpointScript &endpoint, void *buf, std::uint32_t size,
                        platform::Completion done);
  IOReturn timedWrite(Lock &lock, DeviceId device, detail::EndpointScript &endpoint, void *buf, std::uint32_t size,
                      std::uint32_t noDataTimeoutMs, std::uint32_t completionTimeoutMs);
  // A synchronous IN transfer on a bus that keeps time: it waits for the device's answer as any
  // read does, its bytes then move over the bus, and it ends a host round trip later.
  IOReturn timedRead(Lock &lock, DeviceId device, detail::EndpointScript &endpoint, void *buf, std::uint32_t *size,
                     std::uint32_t noDataTimeoutMs, std::uint32_t completionTimeoutMs);
  // Moves a synchronous transfer over the bus and waits, the lock given up, for its completion a
  // round trip after its last byte, or for the deadline (none: no bound); the transfer's status,
  // kIOUSBTransactionTimeout when the deadline came before its last byte.
  IOReturn awaitTimedTransfer(Lock &lock, detail::TimedWrite transfer,
                              std::optional<std::chrono::steady_clock::time_point> deadline);
  // An asynchronous read that received its data: its bytes move over the bus, and it completes a
  // round trip after its last one.
  void moveReadOverTheBus(DeviceId device, const detail::EndpointScript &endpoint, detail::DeferredCompletion read);
  // After a synchronous read waited: what ended it meanwhile (departure, abort, failure, stall),
  // with `endpoint` looked up again; none when it may go on.
  std::optional<IOReturn> endedWhileWaiting(DeviceId device, std::uint8_t endpointAddress, std::uint64_t abortsBefore,
                                            detail::EndpointScript *&endpoint);
  // What the device took of writes that ended, recorded; their completions go to `completions`.
  // Reads among them go to readEnded().
  void recordEnded(std::vector<detail::EndedWrite> &ended, detail::DeferredCompletions &completions);
  // A read whose bytes moved completes a round trip later; one ended early, at once.
  void readEnded(detail::EndedWrite &end, detail::DeferredCompletions &completions);
  // Under the lock: moves the timed writes on to now and takes what finished.
  void advanceTimedWrites();
  // A failure injected while a write moves ends it (and, for a stall, those behind it).
  void failTimedWrites(DeviceId device, detail::EndpointScript &endpoint, detail::DeferredCompletions &completions);
  void keepTime();
  // With the bus going (stopping_ set and the time keeper told): ends what is left.
  void endTimedTransfers();

  struct RoundTrip {
    std::chrono::steady_clock::time_point due;
    platform::Completion done;
    std::uint32_t bytes = 0;
  };
  struct Answer {
    DeviceId device = 0;
    detail::ResponderBinding binding;
    Packet received;
  };
  // Changes an IN endpoint's stream and serves the reads waiting there.
  template <typename Change>
  void changeStream(DeviceId device, std::uint8_t inEndpoint, Change change);

  mutable std::mutex mutex_;
  std::condition_variable dataArrived_;  // real-time reads wait on it
  std::map<DeviceId, std::unique_ptr<detail::SimulatedDevice>> devices_;
  // How many attached devices hold each address, by bus number (address 0 counts those without).
  std::map<std::uint8_t, std::array<unsigned, 128>> addressesInUse_;
  static std::atomic<DeviceId> nextId_;
  detail::VirtualClock clock_;
  // Started the first time a late packet keeps an asynchronous read waiting in real time.
  std::thread lateAnswers_;
  std::condition_variable lateAnswerDue_;
  bool stopping_ = false;
  // Writes waiting in real time for a full device's answers to be read.
  unsigned writersWaitingForRoom_ = 0;
  std::optional<BusTiming> timing_;
  detail::TimedWrites timedWrites_;
  std::deque<RoundTrip> roundTrips_;  // in the order they are due
  std::vector<Answer> answersDue_;    // responders to run for writes that finished
  std::thread timeKeeper_;
  std::condition_variable timeKeeperWake_;
  std::condition_variable timedWriteEnded_;  // synchronous timed writes wait on it

  // Read without the lock so that the listener is always called outside it. A report already
  // under way when setListener changes it still reaches the listener it started with.
  std::atomic<platform::BusListener *> listener_{nullptr};
  // Their steps call the bus: stopped before anything else goes.
  std::vector<std::unique_ptr<detail::Timeline>> timelines_;
};

}  // namespace ostrel::sim

#endif
