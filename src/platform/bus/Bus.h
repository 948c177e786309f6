// The contract between the registry and a bus. A bus reports the devices attached to it and
// performs the operations that the user clients ask for; the registry turns its devices into
// services, keeps the user clients' state (open, claimed, pipe references, event sources) and
// delivers completions and arrivals through run loops. Every bus of the table (bus/BusTable.h)
// answers this contract; nothing above the registry knows which one is in use.
//
// Rules that hold for every operation:
//  - A DeviceId names one attachment of one device. It is never reused by the same bus, so an
//    operation on a device that has left returns kIOReturnNoDevice. A device has left as soon as
//    the bus learns it, from a departure event or from the answer to an operation (a transfer on
//    a printer pulled out fails with kIOReturnNoDevice, never succeeds with nothing), even before
//    the listener is told.
//  - Endpoints are named by their address (bit 7 set for IN). The registry has already checked
//    that the endpoint belongs to the claimed interface and that buffers are present and large
//    enough; the bus still never writes more than the length it was given.
//  - Statuses are the registry's IOReturn values; each bus translates its own errors in one place.
//  - Operations may be called from any thread, several at once on one device (each user client
//    of a device may be used by a thread of its own). One that ends never disturbs another still
//    under way: a bus closes nothing that another operation still uses, and a close it made
//    itself never counts as the device's departure.
#ifndef OSTREL_PLATFORM_BUS_BUS_H
#define OSTREL_PLATFORM_BUS_BUS_H

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "OstrelUsbXface/platform/IOKitUSB.h"

namespace ostrel::platform {

using DeviceId = std::uint64_t;

struct EndpointInfo {
  std::uint8_t address = 0;       // bit 7: IN
  std::uint8_t transferType = 0;  // kUSBControl, kUSBIsoc, kUSBBulk, kUSBInterrupt
  std::uint16_t maxPacketSize = 0;
  std::uint8_t interval = 0;
};

// One interface in one alternate setting.
struct InterfaceInfo {
  std::uint8_t number = 0;
  std::uint8_t alternateSetting = 0;
  // How many alternate settings the interface lists (1: it has only this one).
  std::uint8_t alternateCount = 1;
  std::uint8_t interfaceClass = 0;
  std::uint8_t interfaceSubClass = 0;
  std::uint8_t interfaceProtocol = 0;
  std::vector<EndpointInfo> endpoints;  // in descriptor order: pipe references 1..N
  // The kernel driver bound to the interface when the device was found ("usblp"); empty for none.
  std::string kernelDriver;
};

struct DeviceInfo {
  // Bus number in the top 8 bits, then one nibble per hub port; unique among the devices of the
  // bus (linux/LocationId.h says how paths that form cannot hold are written).
  std::uint32_t locationId = 0;
  // The 18-byte standard device descriptor (little-endian fields): identity and class come from it.
  std::array<std::uint8_t, kUSBDeviceDescLength> deviceDescriptor{};
  // The interfaces of the active configuration, by interface number, each in the alternate
  // setting the bus presents it in (bus/AlternateSetting.h); claiming an interface selects that
  // alternate, and only its endpoints are the interface's.
  std::vector<InterfaceInfo> interfaces;
  // The serial number, manufacturer and product strings, when the bus already knows them without
  // a request to the device (may be empty).
  std::string serialNumber;
  std::string manufacturer;
  std::string product;
  // Where the system numbers the device (0 when the bus has no such number), how fast it runs
  // (kUSBDeviceSpeedLow...; kUSBDeviceSpeedUnknown when the bus cannot tell), and its device node
  // ("/dev/bus/usb/001/007"; empty when it has none).
  std::uint8_t busNumber = 0;
  std::uint8_t deviceAddress = 0;
  std::uint8_t speed = kUSBDeviceSpeedUnknown;
  std::string nodePath;
  // The active configuration's descriptor with every interface, alternate setting and endpoint,
  // as the device sends it; empty for a device without an active configuration.
  std::vector<std::uint8_t> configurationDescriptor;

  std::uint16_t vendorId() const {
    return static_cast<std::uint16_t>(deviceDescriptor[8] | (deviceDescriptor[9] << 8));
  }
  std::uint16_t productId() const {
    return static_cast<std::uint16_t>(deviceDescriptor[10] | (deviceDescriptor[11] << 8));
  }
  std::uint16_t usbVersion() const {
    return static_cast<std::uint16_t>(deviceDescriptor[2] | (deviceDescriptor[3] << 8));
  }
  std::uint16_t releaseNumber() const {
    return static_cast<std::uint16_t>(deviceDescriptor[12] | (deviceDescriptor[13] << 8));
  }
  std::uint8_t deviceClass() const { return deviceDescriptor[4]; }
  std::uint8_t deviceSubClass() const { return deviceDescriptor[5]; }
  std::uint8_t deviceProtocol() const { return deviceDescriptor[6]; }
};

struct ControlSetup {
  std::uint8_t bmRequestType = 0;
  std::uint8_t bRequest = 0;
  std::uint16_t wValue = 0;
  std::uint16_t wIndex = 0;
  std::uint16_t wLength = 0;
};

// Called once per asynchronous transfer, from any thread (the bus's event handling, or inside
// submit() when the transfer completes at once), with the status and the bytes moved (never more
// than were asked for). The registry only queues it; the caller's callback runs later from a run
// loop.
using Completion = std::function<void(IOReturn status, std::uint32_t bytesMoved)>;

// Arrivals and departures, from any thread.
class BusListener {
 public:
  virtual ~BusListener() = default;
  virtual void deviceArrived(DeviceId device) = 0;
  virtual void deviceLeft(DeviceId device) = 0;
};

class Bus {
 public:
  virtual ~Bus() = default;

  // The devices attached now, in a stable order (by location ID).
  virtual std::vector<DeviceId> devices() = 0;
  // What the device looks like; nullopt once it has left.
  virtual std::optional<DeviceInfo> describe(DeviceId device) = 0;

  // Open the device for control requests. Another client's hold gives kIOReturnExclusiveAccess;
  // a refused permission gives kIOReturnNotPrivileged.
  virtual IOReturn openDevice(DeviceId device) = 0;
  virtual IOReturn closeDevice(DeviceId device) = 0;

  // Claim an interface for transfers (the device is opened for it as needed; a kernel driver
  // bound to it is detached) and select the alternate setting it is presented in, whatever
  // alternate an earlier program left it in. Another client's claim gives
  // kIOReturnExclusiveAccess, a refused permission kIOReturnNotPrivileged. release gives it back (and re-attaches a
  // detached driver).
  virtual IOReturn claimInterface(DeviceId device, std::uint8_t interfaceNumber) = 0;
  virtual IOReturn releaseInterface(DeviceId device, std::uint8_t interfaceNumber) = 0;

  // A control request on the default pipe. data holds setup.wLength bytes; *done receives the
  // bytes of the data stage transferred (0 on failure). A standard request for the device
  // descriptor or for a string the bus already knows is answered from what it knows when the
  // device may not be opened, as the system answers it for everyone.
  virtual IOReturn controlRequest(DeviceId device, const ControlSetup &setup, void *data, std::uint32_t timeoutMs,
                                  std::uint32_t *done) = 0;

  // A synchronous bulk or interrupt transfer. For IN, *size is the room in buf on entry and the
  // bytes received on success; on failure it is left as it was, and so is buf (a bus whose host
  // may write part of a failed transfer reads into a block of its own). For OUT, *size bytes are sent and
  // *size is left as it was. noDataTimeoutMs bounds the silence, completionTimeoutMs the whole
  // transfer; 0 means no bound of that kind. A timeout is kIOUSBTransactionTimeout, a stall
  // kIOUSBPipeStalled, and a stalled endpoint keeps answering kIOUSBPipeStalled until clearHalt.
  // An IN transfer with room for several packets takes them as the host controller does: full
  // ones keep it open, a short one (or an empty one) or a full room ends it; one that waited with
  // full packets and failed has lost them.
  virtual IOReturn transfer(DeviceId device, std::uint8_t endpointAddress, void *buf, std::uint32_t *size,
                            std::uint32_t noDataTimeoutMs, std::uint32_t completionTimeoutMs) = 0;

  // Submit an asynchronous transfer. A non-zero result means it was refused and done is never
  // called; otherwise done is called exactly once, with the bytes moved (also when it failed or
  // was aborted: what an IN transfer received before). buf stays the caller's until then. The
  // transfers of one endpoint move data in the order they were submitted.
  virtual IOReturn submit(DeviceId device, std::uint8_t endpointAddress, void *buf, std::uint32_t size,
                          Completion done) = 0;
  // Complete every pending transfer of the endpoint with kIOReturnAborted. When abort returns, the
  // bus no longer writes into (or reads from) the buffers of those transfers. They are ended
  // newest first, so that none waiting behind another moves data once the abort has begun.
  virtual IOReturn abort(DeviceId device, std::uint8_t endpointAddress) = 0;
  // Clear the halt (stall) on the endpoint, on the device and in the host's state.
  virtual IOReturn clearHalt(DeviceId device, std::uint8_t endpointAddress) = 0;

  // Arrivals and departures go to the listener (nullptr: nobody listens).
  virtual void setListener(BusListener *listener) = 0;

  // A run-loop source that drives the bus's event handling (libusb's descriptors), or nullptr
  // when completions and arrivals are reported without one (the simulator). The registry adds it
  // to every run loop and mode that holds an interface's event source or a notification port's
  // source. The bus owns it.
  virtual CFRunLoopSourceRef eventSource() { return nullptr; }
};

// Implemented by the registry: from now on it uses `bus`. The services of the bus used before go
// stale.
void installBus(std::shared_ptr<Bus> bus);
// The bus in use; the default bus of the table (bus/BusTable.h) is installed on first use when
// none was chosen.
std::shared_ptr<Bus> currentBus();

}  // namespace ostrel::platform

#endif
