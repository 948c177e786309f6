// A bus of simulated USB devices for tests, demos and hardware-free work. Devices are described
// in code or in a JSON file (docs/simulator.md), attached and detached while a program runs
// (from any thread), and their endpoints are scripted: IN packets queued in advance or produced
// by a responder from what the OUT pipe received, statuses for the next transfers, stalls that
// last until cleared, a device that keeps sending full packets, interfaces held by another
// client, and a controller memory written by the vendor request 0xA0.
//
// Timeouts cost no real waiting unless real time is asked for. A read ends, as on the hardware,
// at whichever of its two bounds comes first (the no-data timeout and the completion timeout; 0
// is no bound of that kind): one that finds no data in time advances a virtual clock by that
// bound and fails with kIOUSBTransactionTimeout; a packet that comes late (setAnswerDelay) is
// read if it comes within the bound, the clock moving on to it. A read with both timeouts 0,
// which a real device would leave waiting for ever, waits for a packet on its way and otherwise
// fails with kIOUSBTransactionTimeout at once.
#ifndef OSTREL_PLATFORM_SIMULATEDBUS_H
#define OSTREL_PLATFORM_SIMULATEDBUS_H

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "OstrelUsbXface/platform/IOKitUSB.h"

namespace ostrel::sim {

struct Endpoint {
  std::uint8_t address = 0x81;  // bit 7 set: IN
  std::uint8_t transferType = kUSBBulk;
  // 0 suits only control and isochronous endpoints: the registry refuses reads of a bulk or
  // interrupt IN pipe of packet size 0 (kIOReturnUnsupported), which could only ever end empty.
  std::uint16_t maxPacketSize = 64;
  std::uint8_t interval = 0;
};

// One alternate setting of an interface. An interface with several alternates is listed once per
// alternate, with the same number; the registry sees it in one of them, the one the kernel's
// printer driver would pick: a printer alternate (class 7, subclass 1), bidirectional (protocol
// 2) before unidirectional (1) before IEEE 1284.4 (3), never IPP-over-USB (4); any other
// interface in alternate 0, or in its first listed alternate when it has no alternate 0. Only
// that alternate's endpoints are the interface's, and claiming the interface selects it.
struct Interface {
  std::uint8_t number = 0;
  std::uint8_t alternateSetting = 0;
  std::uint8_t interfaceClass = 7;  // printer
  std::uint8_t interfaceSubClass = 1;
  std::uint8_t interfaceProtocol = 2;
  // Pipe references 1..N follow this order. The alternates of one interface may share endpoint
  // addresses; two interfaces may not.
  std::vector<Endpoint> endpoints;
  // The kernel driver the registry says is bound to the interface ("usblp"; empty: none). Only
  // reported: opening the interface detaches nothing. Taken from the alternate presented, or else
  // from the first alternate of the interface that names one.
  std::string kernelDriver;
};

struct Device {
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  std::uint16_t releaseNumber = 0x0100;
  std::uint16_t usbVersion = 0x0200;  // bcdUSB
  std::uint8_t speed = kUSBDeviceSpeedHigh;
  std::uint8_t deviceClass = 0;
  std::uint8_t deviceSubClass = 0;
  std::uint8_t deviceProtocol = 0;
  std::uint8_t maxPacketSize0 = 64;
  // Bus in the top 8 bits, then one nibble per hub port. Devices attached here keep what they
  // hold; devices of a JSON file that name none get distinct ones.
  std::uint32_t locationId = 0x14100000;
  // The device address on its bus (the location's top 8 bits), 1 to 127; 0 gives the device the
  // lowest address no other attached device of that bus has (0 again when all 127 are taken).
  std::uint8_t deviceAddress = 0;
  // Empty strings have no string descriptor (their index in the device descriptor is 0).
  std::string manufacturer;
  std::string product;
  std::string serialNumber;
  std::vector<Interface> interfaces;  // of the active configuration, every alternate setting
};

using DeviceId = std::uint64_t;
using Packet = std::vector<std::uint8_t>;
// Given the bytes one OUT transfer carried, returns the packets to queue on the IN endpoint.
using Responder = std::function<std::vector<Packet>(const std::vector<std::uint8_t> &received)>;

class SimulatedBusImpl;

class OSTREL_PLATFORM_API SimulatedBus {
 public:
  SimulatedBus();
  ~SimulatedBus();
  SimulatedBus(const SimulatedBus &) = delete;
  SimulatedBus &operator=(const SimulatedBus &) = delete;

  // A bus described by a JSON document; NULL with a message a person can read in *error.
  static std::shared_ptr<SimulatedBus> fromJsonFile(const std::string &path, std::string *error);
  static std::shared_ptr<SimulatedBus> fromJsonText(const std::string &text, std::string *error);
  // The built-in sample printer (docs/simulator.md shows it as JSON).
  static std::shared_ptr<SimulatedBus> samplePrinter();

  // Devices. attach and detach may be called from any thread while the bus is in use; they are
  // reported to the registry as arrivals and departures. A DeviceId is never reused in the
  // process, and what a departed device received (writes, controller memory) stays readable.
  DeviceId attach(const Device &device);
  void detach(DeviceId device);
  std::vector<DeviceId> devices() const;

  // IN endpoints. Each packet is what one read receives, in order; an empty packet is a
  // zero-length packet. A packet longer than the room a read gives is an overrun: the read fails
  // with kIOReturnOverrun, writes nothing, leaves its size as it was, and the packet is gone.
  void queueIn(DeviceId device, std::uint8_t endpointAddress, Packet packet);
  void setResponder(DeviceId device, std::uint8_t outEndpoint, std::uint8_t inEndpoint, Responder responder);
  // While on, every read of the endpoint returns a full packet of maxPacketSize bytes.
  void setStreaming(DeviceId device, std::uint8_t inEndpoint, bool keepSendingFullPackets);
  // From now on every packet queued on the IN endpoint (queueIn, a responder's reply) becomes
  // readable delayMs after it was queued, as a printer that takes its time to answer (0: at once).
  void setAnswerDelay(DeviceId device, std::uint8_t inEndpoint, std::uint32_t delayMs);

  // The alternate setting an interface is in. Until a claim selects the one it is presented in, an
  // interface is in alternate 0 (or its first listed one), or where leaveInAlternate put it, as an
  // earlier program may leave it. A transfer on an endpoint that the interface's current
  // alternate lacks fails with kIOReturnIOError. leaveInAlternate is false when the interface
  // lists no such alternate.
  bool leaveInAlternate(DeviceId device, std::uint8_t interfaceNumber, std::uint8_t alternateSetting);
  std::optional<std::uint8_t> currentAlternate(DeviceId device, std::uint8_t interfaceNumber) const;

  // The next `count` transfers on the endpoint (synchronous or asynchronous) end with status
  // (count 0: until failTransfers is called again with kIOReturnSuccess). kIOUSBPipeStalled
  // also leaves the endpoint stalled: it answers kIOUSBPipeStalled until its halt is cleared.
  void failTransfers(DeviceId device, std::uint8_t endpointAddress, IOReturn status, unsigned count = 1);
  bool isStalled(DeviceId device, std::uint8_t endpointAddress) const;

  // OUT endpoints: what the device received, one entry per transfer.
  std::vector<Packet> writes(DeviceId device, std::uint8_t outEndpoint) const;

  // Another client holds the interface (or the whole device) for the next `opens` opens;
  // -1 holds it for good, 0 gives it free.
  void holdInterface(DeviceId device, std::uint8_t interfaceNumber, int opens);
  void holdDevice(DeviceId device, int opens);

  // The controller behind the vendor request 0xA0 (bmRequestType 0x40): each request writes its
  // data at wValue. The next `count` vendor requests fail with status when set.
  std::uint8_t controllerMemory(DeviceId device, std::uint16_t address) const;
  std::vector<std::pair<std::uint16_t, Packet>> controllerWrites(DeviceId device) const;
  void failVendorRequests(DeviceId device, IOReturn status, unsigned count = 1);

  // Unusual string descriptors. From now on GET_DESCRIPTOR for string `index` (0 included)
  // answers exactly these bytes, whatever their bLength claims: an odd length, 2, 0, or more
  // than the bytes given (the transfer then ends short). An empty rawDescriptor makes a
  // zero-length answer.
  void setStringDescriptor(DeviceId device, std::uint8_t index, Packet rawDescriptor);
  // Every later descriptor request of the device transfers at most maxBytes of its data stage
  // (0: no limit), as a device that ends its answers early.
  void limitControlTransfers(DeviceId device, std::uint32_t maxBytes);

  // Time. Virtual by default; real time makes timeouts wait (the tool asks for it).
  void setRealTime(bool realTime);
  std::uint64_t virtualTimeMs() const;

  std::shared_ptr<SimulatedBusImpl> impl() const { return impl_; }

 private:
  std::shared_ptr<SimulatedBusImpl> impl_;
};

// Makes the registry use this bus until another is chosen. Services of the bus used before
// become stale (their calls fail with kIOReturnNoDevice).
OSTREL_PLATFORM_API void useSimulatedBus(std::shared_ptr<SimulatedBus> bus);

}  // namespace ostrel::sim

#endif
