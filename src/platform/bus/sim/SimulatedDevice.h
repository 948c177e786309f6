// One attachment of a simulated device: its descriptors, its endpoints, who holds or claims it,
// its default pipe (standard descriptor requests, the vendor request 0xA0 into the controller
// memory, the printer class's requests) and the responders that turn OUT transfers into IN
// packets. Guarded by the bus's lock.
#ifndef OSTREL_PLATFORM_BUS_SIM_SIMULATEDDEVICE_H
#define OSTREL_PLATFORM_BUS_SIM_SIMULATEDDEVICE_H

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "OstrelUsbXface/platform/SimulatedBus.h"
#include "bus/Bus.h"
#include "bus/sim/EndpointScript.h"
#include "bus/sim/WriteRecorder.h"

namespace ostrel::sim::detail {

// Another client's hold: refuses the next `opens` attempts (-1: every attempt, 0: none).
class Hold {
 public:
  void set(int opens) { remaining_ = opens; }
  bool refuses() {
    if (remaining_ == 0) return false;
    if (remaining_ > 0) --remaining_;
    return true;
  }

 private:
  int remaining_ = 0;
};

struct ResponderBinding {
  std::uint8_t inEndpoint = 0;
  std::shared_ptr<const Responder> respond;
  // When not 0: the OUT endpoint takes nothing while this many bytes of answers wait unread on
  // inEndpoint, as a printer whose buffer is full (an echo nobody reads).
  std::size_t fullAt = 0;
};

class SimulatedDevice {
 public:
  static constexpr std::size_t kControllerMemorySize = 64 * 1024;

  explicit SimulatedDevice(Device description);
  // The lookup table points into the device's own endpoints.
  SimulatedDevice(const SimulatedDevice &) = delete;
  SimulatedDevice &operator=(const SimulatedDevice &) = delete;

  const Device &description() const { return description_; }
  const platform::DeviceInfo &info() const { return info_; }
  // A device being scripted is not yet seen by the bus's users but takes its script (queued
  // packets included); one that left never comes back (an arrival is a new device).
  enum class Presence { arriving, attached, departed };
  bool attached() const { return presence_ == Presence::attached; }
  bool departed() const { return presence_ == Presence::departed; }
  void markArriving() { presence_ = Presence::arriving; }
  void markAttached() { presence_ = Presence::attached; }
  void markDetached() { presence_ = Presence::departed; }

  EndpointScript *endpoint(std::uint8_t address);
  const EndpointScript *endpoint(std::uint8_t address) const;
  std::vector<EndpointScript *> endpoints();

  // Opening and claiming. A claim selects the alternate setting the interface is presented in.
  IOReturn open();
  IOReturn close();
  IOReturn claim(std::uint8_t interfaceNumber);
  IOReturn release(std::uint8_t interfaceNumber);
  void holdDevice(int opens) { deviceHold_.set(opens); }
  void holdInterface(std::uint8_t interfaceNumber, int opens) { interfaceHolds_[interfaceNumber].set(opens); }

  // Alternate settings. Until a claim selects another, an interface is in alternate 0, or in the
  // first it lists when it has no alternate 0, as after the device is configured; an earlier
  // program may have left it in another. Only the endpoints of the alternate an interface is in
  // take transfers.
  bool selectAlternate(std::uint8_t interfaceNumber, std::uint8_t alternateSetting);
  std::optional<std::uint8_t> currentAlternate(std::uint8_t interfaceNumber) const;
  bool inCurrentAlternate(std::uint8_t endpointAddress) const;

  // The default pipe.
  IOReturn controlRequest(const platform::ControlSetup &setup, void *data, std::uint32_t *done);
  void setStringDescriptor(std::uint8_t index, Packet raw) { stringOverrides_[index] = std::move(raw); }
  void limitControlTransfers(std::uint32_t maxBytes) { controlLimit_ = maxBytes; }
  // A wedged device lets every control request run into its timeout.
  void answerNoControlRequests() { answersControlRequests_ = false; }
  bool answersControlRequests() const { return answersControlRequests_; }
  // Control requests waiting in real time for the answer that never comes.
  void controlRequestWaits(bool waits) { waits ? ++controlRequestsWaiting_ : --controlRequestsWaiting_; }
  unsigned controlRequestsWaiting() const { return controlRequestsWaiting_; }
  void failVendorRequests(IOReturn status, unsigned count);
  // Memory never written reads as zero.
  std::uint8_t controllerMemory(std::uint16_t address) const {
    return controllerMemory_.empty() ? 0 : controllerMemory_[address];
  }
  unsigned softResets(std::uint8_t interfaceNumber) const;
  const std::vector<std::pair<std::uint16_t, Packet>> &controllerWrites() const { return controllerWrites_; }

  // A change of the printer's state while it is attached: the port status its interface answers
  // from now on, in every alternate.
  void setPortStatus(std::uint8_t interfaceNumber, std::uint8_t portStatus);

  // Files another process reads: what the OUT pipes take, and the claims, releases and requests
  // that send the device something (null: none).
  void recordTo(std::shared_ptr<const WriteRecorder> recorder) { recorder_ = std::move(recorder); }
  const WriteRecorder *recorder() const { return recorder_.get(); }

  // Responders, by OUT endpoint.
  void setResponder(std::uint8_t outEndpoint, ResponderBinding binding);
  std::optional<ResponderBinding> responder(std::uint8_t outEndpoint) const;

 private:
  IOReturn answerRequest(const platform::ControlSetup &setup, void *data, std::uint32_t *done);
  std::optional<Packet> descriptor(std::uint8_t type, std::uint8_t index, std::uint16_t language) const;
  // GET_DEVICE_ID, GET_PORT_STATUS and SOFT_RESET; none for a request of another kind.
  std::optional<IOReturn> printerRequest(const platform::ControlSetup &setup, void *data, std::uint32_t *done);
  IOReturn deviceIdRequest(const platform::ControlSetup &setup, void *data, std::uint32_t *done);
  // SOFT_RESET in the form given (interfaceForm or otherForm), to the interface's printer alternate.
  IOReturn softResetRequest(const Interface &interface, std::uint8_t number, SoftReset form);
  // The printer-class entry of an interface: the given alternate's (by default the one it is in
  // now), else its first alternate of class 7; nullptr when it has none.
  const Interface *printerAlternate(std::uint8_t interfaceNumber, std::optional<std::uint8_t> alternateSetting) const;
  IOReturn vendorWrite(const platform::ControlSetup &setup, const void *data, std::uint32_t *done);

  Device description_;
  platform::DeviceInfo info_;
  Presence presence_ = Presence::attached;
  std::map<std::uint8_t, EndpointScript> endpoints_;
  // Every transfer looks its endpoint up: by number and direction, without a search.
  std::array<EndpointScript *, 32> byAddress_{};

  Hold deviceHold_;
  std::map<std::uint8_t, Hold> interfaceHolds_;
  unsigned openCount_ = 0;
  std::set<std::uint8_t> claimed_;
  std::vector<std::vector<platform::InterfaceInfo>> alternates_;  // every alternate, by interface
  std::map<std::uint8_t, std::uint8_t> currentAlternates_;        // by interface number
  // The endpoints of the alternates the interfaces are in now, by slot of the lookup table: every
  // transfer asks, and the alternates change only by a claim or a script.
  std::uint32_t currentSlots_ = 0;
  void noteCurrentSlots();

  std::map<std::uint8_t, Packet> stringOverrides_;
  std::uint32_t controlLimit_ = 0;
  bool answersControlRequests_ = true;
  unsigned controlRequestsWaiting_ = 0;
  IOReturn vendorFailure_ = kIOReturnSuccess;
  unsigned vendorFailuresLeft_ = 0;
  std::vector<std::uint8_t> controllerMemory_;  // made by the first write: most devices never get one
  std::vector<std::pair<std::uint16_t, Packet>> controllerWrites_;

  std::shared_ptr<const WriteRecorder> recorder_;
  void recordRequest(const platform::ControlSetup &setup, IOReturn status) const;

  std::map<std::uint8_t, ResponderBinding> responders_;
  std::map<std::uint8_t, unsigned> softResets_;  // by interface number
};

}  // namespace ostrel::sim::detail

#endif
