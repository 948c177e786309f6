// The interface user client (IOUSBInterfaceInterface190): identity of the interface, opening it
// (claiming it on the bus), its pipes, synchronous and asynchronous transfers, and control
// requests addressed to it on the device's default pipe.
//
// Pipe reference r (1..N) names the r-th endpoint descriptor of the interface. Every pipe
// operation needs the interface open; the identity getters do not. Every call on an interface
// whose device has left answers kIOReturnNoDevice, except making its event source.
#include "registry/UserClients.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "OstrelUsbXface/OstrelUsbPrinterClass.h"
#include "diagnostics/Diagnostics.h"
#include "registry/AsyncEventSource.h"
#include "registry/CallTrace.h"
#include "registry/ComObject.h"
#include "registry/DefaultPipe.h"
#include "registry/RawPointerDescriber.h"

namespace ostrel::platform::registry {

namespace {

bool isIn(const EndpointInfo &endpoint) { return (endpoint.address & 0x80) != 0; }

// The printer class's GET_DEVICE_ID: a class request to an interface, device to host.
constexpr UInt8 kClassInterfaceIn = USBmakebmRequestType(kUSBIn, kUSBClass, kUSBInterface);

class InterfaceUserClient final : public ComObject {
 public:
  explicit InterfaceUserClient(std::shared_ptr<Service> service) : ComObject(&table), service_(std::move(service)) {
    ++diag::liveUserClients;
  }

  // The last Release: nothing more reaches the caller's callbacks, what is pending is aborted and
  // the claim is given back, so a dropped client never leaves its interface claimed.
  ~InterfaceUserClient() override {
    std::shared_ptr<AsyncEventSource> events = eventSource();
    if (events) events->close();
    if (open_) close();
    --diag::liveUserClients;
  }

  std::string describe() const override {
    const DeviceInfo &info = service_->device->info;
    char text[160];
    // The address shown is the one the caller holds.
    std::snprintf(text, sizeof text,
                  "IOUSBInterfaceInterface190 %p vendor 0x%04X product 0x%04X location 0x%08X interface %u",
                  faceAddress(), info.vendorId(), info.productId(), info.locationId,
                  static_cast<unsigned>(service_->interface().number));
    return text;
  }

 private:
  const void *faceAddress() const { return const_cast<InterfaceUserClient *>(this)->face(); }
  Bus &bus() const { return *service_->device->bus; }
  DeviceId deviceId() const { return service_->device->id; }
  const InterfaceInfo &info() const { return service_->interface(); }
  std::uint8_t number() const { return info().number; }

  std::shared_ptr<AsyncEventSource> eventSource() {
    std::lock_guard lock(eventsMutex_);
    return events_;
  }

  IOReturn usable() const { return service_->stale() ? kIOReturnNoDevice : kIOReturnSuccess; }
  IOReturn opened() const {
    if (service_->stale()) return kIOReturnNoDevice;
    return open_ ? kIOReturnSuccess : kIOReturnNotOpen;
  }
  // The endpoint behind a pipe reference of the open interface.
  IOReturn pipe(UInt8 pipeRef, const EndpointInfo **endpoint) const {
    if (IOReturn status = opened()) return status;
    if (pipeRef == 0 || pipeRef > info().endpoints.size()) return kIOUSBUnknownPipeErr;
    *endpoint = &info().endpoints[pipeRef - 1];
    return kIOReturnSuccess;
  }

  // ---- opening ----
  IOReturn open() {
    if (IOReturn status = usable()) return status;
    if (open_) return kIOReturnExclusiveAccess;
    ServiceRegistry &registry = ServiceRegistry::instance();
    if (IOReturn status = registry.reserveInterface(*service_->device, number())) return status;
    const IOReturn status = bus().claimInterface(deviceId(), number());
    if (status != kIOReturnSuccess) {
      registry.unreserveInterface(*service_->device, number());
      return status;
    }
    open_ = true;
    return kIOReturnSuccess;
  }

  IOReturn close() {
    if (!open_) return service_->stale() ? kIOReturnNoDevice : kIOReturnNotOpen;
    if (std::shared_ptr<AsyncEventSource> events = eventSource()) {
      for (std::uint8_t endpoint : events->endpointsWithPendingTransfers()) bus().abort(deviceId(), endpoint);
    }
    const IOReturn status = bus().releaseInterface(deviceId(), number());
    ServiceRegistry::instance().unreserveInterface(*service_->device, number());
    open_ = false;
    return service_->stale() ? kIOReturnNoDevice : status;
  }

  // ---- pipes ----
  IOReturn pipeProperties(UInt8 pipeRef, UInt8 *direction, UInt8 *number, UInt8 *transferType, UInt16 *maxPacketSize,
                          UInt8 *interval) const {
    const EndpointInfo *endpoint = nullptr;
    if (IOReturn status = pipe(pipeRef, &endpoint)) return status;
    if (!direction || !number || !transferType || !maxPacketSize || !interval) return kIOReturnBadArgument;
    *direction = isIn(*endpoint) ? kUSBIn : kUSBOut;
    *number = endpoint->address & 0x0F;
    *transferType = endpoint->transferType;
    *maxPacketSize = endpoint->maxPacketSize;
    *interval = endpoint->interval;
    return kIOReturnSuccess;
  }

  // The endpoint of a transfer in the given direction, or why there is none.
  IOReturn transferPipe(UInt8 pipeRef, bool wantIn, const void *buf, UInt32 size, const EndpointInfo **endpoint) const {
    if (IOReturn status = pipe(pipeRef, endpoint)) return status;
    // A read always needs somewhere to put bytes; a zero-length write needs no buffer.
    if (buf == nullptr && (wantIn || size > 0)) return kIOReturnBadArgument;
    if (isIn(**endpoint) != wantIn) return kIOReturnBadArgument;
    // Bulk and interrupt pipes carry these transfers; isochronous ones are not served.
    if ((*endpoint)->transferType == kUSBIsoc || (*endpoint)->transferType == kUSBControl) return kIOReturnUnsupported;
    // A pipe of packet size 0 carries no data (the kernel does not even use such an endpoint): a
    // read could only ever end empty, and a caller that reads on while packets come full would
    // never stop.
    if (wantIn && (*endpoint)->maxPacketSize == 0) return kIOReturnUnsupported;
    return kIOReturnSuccess;
  }

  IOReturn readPipe(UInt8 pipeRef, void *buf, UInt32 *size, UInt32 noDataTimeout, UInt32 completionTimeout) {
    if (size == nullptr) return kIOReturnBadArgument;
    const EndpointInfo *endpoint = nullptr;
    if (IOReturn status = transferPipe(pipeRef, true, buf, *size, &endpoint)) return status;
    // Straight into the caller's buffer: a bus leaves it untouched when the read fails, so a
    // failed read changes nothing the caller sees.
    const UInt32 asked = *size;
    UInt32 got = asked;
    const IOReturn status = bus().transfer(deviceId(), endpoint->address, buf, &got, noDataTimeout, completionTimeout);
    if (status != kIOReturnSuccess) return status;
    *size = std::min(got, asked);
    return kIOReturnSuccess;
  }

  IOReturn writePipe(UInt8 pipeRef, void *buf, UInt32 size, UInt32 noDataTimeout, UInt32 completionTimeout) {
    const EndpointInfo *endpoint = nullptr;
    if (IOReturn status = transferPipe(pipeRef, false, buf, size, &endpoint)) return status;
    std::uint8_t nothing = 0;
    UInt32 length = size;
    return bus().transfer(deviceId(), endpoint->address, buf != nullptr ? buf : &nothing, &length, noDataTimeout,
                          completionTimeout);
  }

  IOReturn abortPipe(UInt8 pipeRef) {
    const EndpointInfo *endpoint = nullptr;
    if (IOReturn status = pipe(pipeRef, &endpoint)) return status;
    return bus().abort(deviceId(), endpoint->address);
  }

  IOReturn clearStall(UInt8 pipeRef) {
    const EndpointInfo *endpoint = nullptr;
    if (IOReturn status = pipe(pipeRef, &endpoint)) return status;
    return bus().clearHalt(deviceId(), endpoint->address);
  }

  // ---- control requests on the default pipe ----
  // Requests to the interface go out while the interface is claimed: the system lets only the
  // program that holds an interface address it. One is let through for everyone, as Linux lets
  // it through: a printer interface's GET_DEVICE_ID, so that a printer can be told while the
  // kernel's printer driver (or a print job) holds it.
  bool anyoneMayAsk(const IOUSBDevRequest &request) const {
    return request.bmRequestType == kClassInterfaceIn && request.bRequest == kUsbPrinterGetDeviceId &&
           info().interfaceClass == kUSBPrintingInterfaceClass && (request.wIndex >> 8) == info().number;
  }

  IOReturn controlRequest(UInt8 pipeRef, IOUSBDevRequest *request) {
    if (request == nullptr) return kIOReturnBadArgument;
    request->wLenDone = 0;
    if (IOReturn status = usable()) return status;
    if (pipeRef != 0) {
      if (IOReturn status = opened()) return status;
      return pipeRef <= info().endpoints.size() ? kIOReturnUnsupported : kIOUSBUnknownPipeErr;
    }
    if (!open_ && !anyoneMayAsk(*request)) return kIOReturnNotOpen;
    if (request->wLength > 0 && request->pData == nullptr) return kIOReturnBadArgument;
    return sendOnDefaultPipe(bus(), deviceId(), *request);
  }

  // ---- asynchronous transfers ----
  // Made even for an interface whose device has left (its transfers fail on their own): callers
  // keep whatever this writes, also on failure, so the only failures left are those that cannot
  // write at all, and they leave NULL (the table's entry writes it before anything can fail).
  IOReturn createEventSource(CFRunLoopSourceRef *source) {
    if (source == nullptr) return kIOReturnBadArgument;
    std::lock_guard lock(eventsMutex_);
    if (!events_) {
      events_ = AsyncEventSource::create();
      eventsMade_.store(events_.get(), std::memory_order_release);
    }
    if (!events_) return kIOReturnNoMemory;
    *source = events_->runLoopSource();
    return kIOReturnSuccess;
  }

  IOReturn submit(bool wantIn, UInt8 pipeRef, void *buf, UInt32 size, IOAsyncCallback1 callback, void *refCon) {
    AsyncEventSource *events = eventsMade_.load(std::memory_order_acquire);
    // Without an event source no completion could ever be delivered: refuse at once.
    if (events == nullptr) return kIOUSBNoAsyncPortErr;
    const EndpointInfo *endpoint = nullptr;
    if (IOReturn status = transferPipe(pipeRef, wantIn, buf, size, &endpoint)) return status;
    const std::uint8_t address = endpoint->address;
    std::uint8_t nothing = 0;  // a zero-length write without a buffer
    AsyncEventSource::Transfer *transfer = events->transferSubmitted(address, callback, refCon, size);
    if (transfer == nullptr) return kIOReturnNoMemory;
    // The completion carries only the record: small enough to be kept without an allocation.
    const IOReturn status = bus().submit(deviceId(), address, buf != nullptr ? buf : &nothing, size,
                                         [transfer](IOReturn result, std::uint32_t bytesMoved) {
                                           AsyncEventSource::transferCompleted(transfer, result, bytesMoved);
                                         });
    if (status != kIOReturnSuccess) AsyncEventSource::transferRefused(transfer);
    return status;
  }

  // ---- the table ----
  template <typename Value, typename Read>
  static IOReturn identity(std::string_view name, void *self, Value *out, Read read) {
    return traced(name, {}, [&]() -> IOReturn {
      if (out == nullptr) return kIOReturnBadArgument;
      InterfaceUserClient &client = from<InterfaceUserClient>(self);
      if (IOReturn status = client.usable()) return status;
      *out = static_cast<Value>(read(client));
      return kIOReturnSuccess;
    });
  }

  static IOUSBInterfaceInterface190 table;

  std::shared_ptr<Service> service_;
  std::atomic<bool> open_{false};
  std::mutex eventsMutex_;
  std::shared_ptr<AsyncEventSource> events_;  // made by the first CreateInterfaceAsyncEventSource
  // The same, for submitting without the lock: made once, it stays as long as the client.
  std::atomic<AsyncEventSource *> eventsMade_{nullptr};
};

using Client = InterfaceUserClient;

IOUSBInterfaceInterface190 InterfaceUserClient::table = {
    ._reserved = nullptr,
    .QueryInterface = [](void *self, REFIID iid, LPVOID *ppv) -> HRESULT {
      return tracedQueryInterface(self, iid, ppv, kIOUSBInterfaceInterfaceID190);
    },
    .AddRef = &tracedAddRef,
    .Release = &tracedRelease,
    .CreateInterfaceAsyncEventSource = [](void *self, CFRunLoopSourceRef *source) -> IOReturn {
      // Callers keep what the variable holds whatever the status: a failure, injected ones
      // included, must leave no stale source there.
      if (source != nullptr) *source = nullptr;
      return traced("CreateInterfaceAsyncEventSource", {},
                    [&] { return from<Client>(self).createEventSource(source); });
    },
    .GetInterfaceAsyncEventSource = [](void *self) -> CFRunLoopSourceRef {
      CFRunLoopSourceRef source = nullptr;
      const IOReturn status = traced("GetInterfaceAsyncEventSource", {}, [&]() -> IOReturn {
        if (std::shared_ptr<AsyncEventSource> events = from<Client>(self).eventSource())
          source = events->runLoopSource();
        return kIOReturnSuccess;
      });
      return status == kIOReturnSuccess ? source : nullptr;
    },
    .USBInterfaceOpen = [](void *self) -> IOReturn {
      return traced("USBInterfaceOpen", {}, [&] { return from<Client>(self).open(); });
    },
    .USBInterfaceClose = [](void *self) -> IOReturn {
      return traced("USBInterfaceClose", {}, [&] { return from<Client>(self).close(); });
    },
    .GetInterfaceClass = [](void *self, UInt8 *value) -> IOReturn {
      return identity("GetInterfaceClass", self, value, [](const Client &c) { return c.info().interfaceClass; });
    },
    .GetInterfaceSubClass = [](void *self, UInt8 *value) -> IOReturn {
      return identity("GetInterfaceSubClass", self, value, [](const Client &c) { return c.info().interfaceSubClass; });
    },
    .GetInterfaceProtocol = [](void *self, UInt8 *value) -> IOReturn {
      return identity("GetInterfaceProtocol", self, value, [](const Client &c) { return c.info().interfaceProtocol; });
    },
    .GetDeviceVendor = [](void *self, UInt16 *value) -> IOReturn {
      return identity("GetDeviceVendor", self, value,
                      [](const Client &c) { return c.service_->device->info.vendorId(); });
    },
    .GetDeviceProduct = [](void *self, UInt16 *value) -> IOReturn {
      return identity("GetDeviceProduct", self, value,
                      [](const Client &c) { return c.service_->device->info.productId(); });
    },
    .GetDeviceReleaseNumber = [](void *self, UInt16 *value) -> IOReturn {
      return identity("GetDeviceReleaseNumber", self, value,
                      [](const Client &c) { return c.service_->device->info.releaseNumber(); });
    },
    .GetInterfaceNumber = [](void *self, UInt8 *value) -> IOReturn {
      return identity("GetInterfaceNumber", self, value, [](const Client &c) { return c.info().number; });
    },
    .GetAlternateSetting = [](void *self, UInt8 *value) -> IOReturn {
      return identity("GetAlternateSetting", self, value, [](const Client &c) { return c.info().alternateSetting; });
    },
    .GetNumEndpoints = [](void *self, UInt8 *value) -> IOReturn {
      return traced("GetNumEndpoints", {}, [&]() -> IOReturn {
        if (value == nullptr) return kIOReturnBadArgument;
        const Client &client = from<Client>(self);
        if (IOReturn status = client.opened()) return status;
        *value = static_cast<UInt8>(client.info().endpoints.size());
        return kIOReturnSuccess;
      });
    },
    .GetLocationID = [](void *self, UInt32 *value) -> IOReturn {
      return identity("GetLocationID", self, value,
                      [](const Client &c) { return c.service_->device->info.locationId; });
    },
    .GetPipeProperties = [](void *self, UInt8 pipeRef, UInt8 *direction, UInt8 *number, UInt8 *transferType,
                            UInt16 *maxPacketSize, UInt8 *interval) -> IOReturn {
      return traced("GetPipeProperties", {pipeRef}, [&] {
        return from<Client>(self).pipeProperties(pipeRef, direction, number, transferType, maxPacketSize, interval);
      });
    },
    .GetPipeStatus = [](void *self, UInt8 pipeRef) -> IOReturn {
      return traced("GetPipeStatus", {pipeRef}, [&] {
        const EndpointInfo *endpoint = nullptr;
        return from<Client>(self).pipe(pipeRef, &endpoint);
      });
    },
    .AbortPipe = [](void *self, UInt8 pipeRef) -> IOReturn {
      return traced("AbortPipe", {pipeRef}, [&] { return from<Client>(self).abortPipe(pipeRef); });
    },
    .ClearPipeStallBothEnds = [](void *self, UInt8 pipeRef) -> IOReturn {
      return traced("ClearPipeStallBothEnds", {pipeRef}, [&] { return from<Client>(self).clearStall(pipeRef); });
    },
    .ReadPipeTO = [](void *self, UInt8 pipeRef, void *buf, UInt32 *size, UInt32 noDataTimeout,
                     UInt32 completionTimeout) -> IOReturn {
      return traced("ReadPipeTO", {pipeRef, size != nullptr ? *size : 0, noDataTimeout, completionTimeout},
                    [&] { return from<Client>(self).readPipe(pipeRef, buf, size, noDataTimeout, completionTimeout); });
    },
    .WritePipeTO = [](void *self, UInt8 pipeRef, void *buf, UInt32 size, UInt32 noDataTimeout,
                      UInt32 completionTimeout) -> IOReturn {
      return traced("WritePipeTO", {pipeRef, size, noDataTimeout, completionTimeout},
                    [&] { return from<Client>(self).writePipe(pipeRef, buf, size, noDataTimeout, completionTimeout); });
    },
    .ReadPipeAsync = [](void *self, UInt8 pipeRef, void *buf, UInt32 size, IOAsyncCallback1 callback,
                        void *refCon) -> IOReturn {
      return traced("ReadPipeAsync", {pipeRef, size},
                    [&] { return from<Client>(self).submit(true, pipeRef, buf, size, callback, refCon); });
    },
    .WritePipeAsync = [](void *self, UInt8 pipeRef, void *buf, UInt32 size, IOAsyncCallback1 callback,
                         void *refCon) -> IOReturn {
      return traced("WritePipeAsync", {pipeRef, size},
                    [&] { return from<Client>(self).submit(false, pipeRef, buf, size, callback, refCon); });
    },
    .ControlRequest = [](void *self, UInt8 pipeRef, IOUSBDevRequest *request) -> IOReturn {
      if (request == nullptr) return traced("ControlRequest", {pipeRef}, [] { return kIOReturnBadArgument; });
      return traced(
          "ControlRequest",
          {pipeRef, request->bmRequestType, request->bRequest, request->wValue, request->wIndex, request->wLength},
          [&] { return from<Client>(self).controlRequest(pipeRef, request); });
    },
};

}  // namespace

void *makeInterfaceUserClient(std::shared_ptr<Service> service) {
  registerRawPointerDescriber();
  return ComObject::adopt(std::make_unique<InterfaceUserClient>(std::move(service)));
}

}  // namespace ostrel::platform::registry
