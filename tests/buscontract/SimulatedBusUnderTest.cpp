// The simulated bus under the contract: the simulator's own scripting API, and its bus as the
// registry sees it (SimulatedBus::impl()).
#include <algorithm>
#include <thread>

#include "BusUnderTest.h"
#include "bus/sim/SimulatedBusImpl.h"

namespace ostrel::test {

namespace {

// Forwards each contract operation to the simulator under the id that the last attach gave. The
// description is kept so that the same device can be attached again and its endpoints listed.
class SimulatedDeviceUnderTest final : public DeviceUnderTest {
 public:
  // Constructing the object already attaches the device. The initialisers run in the order the
  // members are declared, so id_ has to stay after simulator_ and description_, which attach()
  // uses.
  SimulatedDeviceUnderTest(sim::SimulatedBus &simulator, sim::Device description, bool realTime)
      : simulator_(simulator),
        description_(std::move(description)),
        realTime_(realTime),
        id_(simulator_.attach(description_)) {}

  platform::DeviceId id() const override { return id_; }

  void queueIn(std::uint8_t endpoint, Bytes packet) override { simulator_.queueIn(id_, endpoint, std::move(packet)); }
  void setAnswerDelay(std::uint8_t endpoint, std::chrono::milliseconds delay) override {
    simulator_.setAnswerDelay(id_, endpoint, static_cast<std::uint32_t>(delay.count()));
  }
  void setResponder(std::uint8_t out, std::uint8_t in,
                    std::function<std::vector<Bytes>(const Bytes &received)> responder) override {
    simulator_.setResponder(id_, out, in, std::move(responder));
  }
  // A stall injected for one transfer leaves the endpoint halted until it is cleared.
  void stall(std::uint8_t endpoint) override { simulator_.failTransfers(id_, endpoint, kIOUSBPipeStalled, 1); }
  bool stalled(std::uint8_t endpoint) const override { return simulator_.isStalled(id_, endpoint); }
  void holdInterfaceElsewhere(std::uint8_t interface, bool held) override {
    simulator_.holdInterface(id_, interface, held ? -1 : 0);
  }
  void answerNoControlRequests() override { simulator_.impl()->answerNoControlRequests(id_); }
  void leaveInAlternate(std::uint8_t interface, std::uint8_t alternate) override {
    simulator_.leaveInAlternate(id_, interface, alternate);
  }
  std::optional<unsigned> currentAlternate(std::uint8_t interface) const override {
    return simulator_.currentAlternate(id_, interface);
  }

  // In real time, an intake of nothing; in virtual time a write cannot wait.
  bool takeNothing() override {
    // False tells the caller that the condition could not be set up, so it must not expect a write
    // to wait.
    if (!realTime_) return false;
    simulator_.setIntakeRate(id_, 0);
    return true;
  }
  std::vector<Bytes> writes() const override {
    std::vector<Bytes> all;
    // Writes are grouped by endpoint, in the order the description first names each one. They are
    // in no common time order when a device has several OUT endpoints.
    for (std::uint8_t out : endpoints(false)) {
      for (Bytes &write : simulator_.writes(id_, out)) all.push_back(std::move(write));
    }
    return all;
  }
  std::vector<std::pair<std::uint16_t, Bytes>> controllerWrites() const override {
    return simulator_.controllerWrites(id_);
  }
  std::size_t transfersUnderWay() const override {
    // The sum covers waiting reads on the IN endpoints, waiting writes on the OUT endpoints and
    // waiting control requests, so 0 means that none of the three kinds is pending.
    std::size_t waiting = 0;
    for (std::uint8_t in : endpoints(true)) waiting += simulator_.readsWaiting(id_, in);
    for (std::uint8_t out : endpoints(false)) waiting += simulator_.writesWaiting(id_, out);
    return waiting + simulator_.impl()->controlRequestsWaiting(id_);
  }

  // The simulator tells of a departure as it happens: a device that vanishes is unplugged.
  void unplug() override { simulator_.detach(id_); }
  void vanish() override { simulator_.detach(id_); }
  // Attaching again replaces id_, so a caller that kept the earlier id must ask id() for the new
  // one.
  void plug() override { id_ = simulator_.attach(description_); }

 private:
  // Lists the addresses of one direction, each once. An address that several interface entries
  // repeat would otherwise have its writes collected twice and its waiting transfers counted
  // twice.
  std::vector<std::uint8_t> endpoints(bool in) const {
    std::vector<std::uint8_t> addresses;
    for (const sim::Interface &interface : description_.interfaces) {
      for (const sim::Endpoint &endpoint : interface.endpoints) {
        // The top bit of a USB endpoint address gives the direction: 0x82 is IN, 0x01 is OUT.
        const bool isIn = (endpoint.address & 0x80) != 0;
        if (isIn == in && std::find(addresses.begin(), addresses.end(), endpoint.address) == addresses.end())
          addresses.push_back(endpoint.address);
      }
    }
    return addresses;
  }

  sim::SimulatedBus &simulator_;
  const sim::Device description_;
  const bool realTime_;
  platform::DeviceId id_;
};

class SimulatedBusUnderTest final : public BusUnderTest {
 public:
  // Keeping time implies real time: with realTime false and keepsTime true, realTime_ is still
  // true and the default timing is set as well.
  SimulatedBusUnderTest(bool realTime, bool keepsTime) : realTime_(realTime || keepsTime) {
    simulator_.setRealTime(realTime_);
    if (keepsTime) simulator_.setTiming(sim::BusTiming{});
  }

  DeviceUnderTest &add(const sim::Device &device) override {
    // Each device is held by pointer, so the reference returned here stays valid when the vector
    // grows.
    devices_.push_back(std::make_unique<SimulatedDeviceUnderTest>(simulator_, device, realTime_));
    return *devices_.back();
  }
  // Nothing is left to start, because add() attaches each device as it is called.
  IOReturn start() override { return kIOReturnSuccess; }
  platform::Bus &bus() override { return *contract_; }
  bool readsWait() const override { return realTime_; }
  // Completions come inside the call that causes them, or from the simulator's own thread.
  void deliverWhatIsReady() override {}

 protected:
  void deliverSome() override { std::this_thread::yield(); }

 private:
  const bool realTime_;
  // Declared before contract_, which is taken from it, and before devices_, whose elements refer
  // to it. Members are destroyed in reverse order, so the devices go first.
  sim::SimulatedBus simulator_;
  const std::shared_ptr<platform::Bus> contract_ = simulator_.impl();
  std::vector<std::unique_ptr<SimulatedDeviceUnderTest>> devices_;
};

}  // namespace

std::unique_ptr<BusUnderTest> simulatedBus(bool realTime, bool keepsTime) {
  return std::make_unique<SimulatedBusUnderTest>(realTime, keepsTime);
}

}  // namespace ostrel::test
