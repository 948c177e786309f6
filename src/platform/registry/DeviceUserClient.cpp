// The device user client (IOUSBDeviceInterface): identity from the device descriptor, opening the
// device, control requests on the default pipe, and iterators over the device's interfaces.
//
// Standard requests (GET_DESCRIPTOR and the like) are answered without opening the device, so
// that a device can be identified by its strings while another client has it open; class and
// vendor requests need it open. Every call on a device that has left answers kIOReturnNoDevice.
#include "registry/UserClients.h"

#include <cstdio>

#include "diagnostics/Diagnostics.h"
#include "registry/CallTrace.h"
#include "registry/ComObject.h"
#include "registry/DefaultPipe.h"
#include "registry/RawPointerDescriber.h"

namespace ostrel::platform::registry {

namespace {

// The type sits in bits 5 and 6 of bmRequestType.
bool isStandardRequest(UInt8 bmRequestType) { return ((bmRequestType >> 5) & 0x3) == kUSBStandard; }

// The wildcard lies outside the UInt8 range, so no descriptor value can be mistaken for it. That
// is why wanted stays 16 bits wide: cutting it to 8 would lose the difference.
bool fits(UInt16 wanted, UInt8 actual) { return wanted == kIOUSBFindInterfaceDontCare || wanted == actual; }

class DeviceUserClient final : public ComObject {
 public:
  explicit DeviceUserClient(std::shared_ptr<Service> service) : ComObject(&table), service_(std::move(service)) {
    ++diag::liveUserClients;
  }

  // The last Release of a client that still has the device open closes it first.
  ~DeviceUserClient() override {
    // The members outlive the destructor's body, so close() can still use service_. Its status is
    // dropped, as no caller is left to receive it.
    if (open_) close();
    --diag::liveUserClients;
  }

  std::string describe() const override {
    const DeviceInfo &info = service_->device->info;
    char text[128];
    std::snprintf(text, sizeof text, "IOUSBDeviceInterface %p vendor 0x%04X product 0x%04X location 0x%08X",
                  const_cast<DeviceUserClient *>(this)->face(), info.vendorId(), info.productId(), info.locationId);
    return text;
  }

 private:
  Bus &bus() const { return *service_->device->bus; }
  DeviceId deviceId() const { return service_->device->id; }
  const DeviceInfo &info() const { return service_->device->info; }
  // Success is zero, so callers can write "if (status = usable()) return status" and go on only
  // while the device is present.
  IOReturn usable() const { return service_->stale() ? kIOReturnNoDevice : kIOReturnSuccess; }

  // The reservation comes before the bus call and open_ is set last, so open_ is true only when
  // both steps have succeeded and close() has both to undo.
  IOReturn open() {
    if (IOReturn status = usable()) return status;
    // Opens are not counted: a second one through the same client is refused, and a single close()
    // ends the first.
    if (open_) return kIOReturnExclusiveAccess;
    ServiceRegistry &registry = ServiceRegistry::instance();
    if (IOReturn status = registry.reserveDevice(*service_->device)) return status;
    const IOReturn status = bus().openDevice(deviceId());
    if (status != kIOReturnSuccess) {
      // Without this the device would stay reserved for good, because close() returns early while
      // open_ is false.
      registry.unreserveDevice(*service_->device);
      return status;
    }
    open_ = true;
    return kIOReturnSuccess;
  }

  // The reservation and open_ are given up whatever the bus answers. If the device leaves while
  // open, the first close() still does all of this and answers kIOReturnNoDevice; a second one
  // gets the same answer from the early return.
  IOReturn close() {
    if (!open_) return service_->stale() ? kIOReturnNoDevice : kIOReturnNotOpen;
    const IOReturn status = bus().closeDevice(deviceId());
    ServiceRegistry::instance().unreserveDevice(*service_->device);
    open_ = false;
    return service_->stale() ? kIOReturnNoDevice : status;
  }

  IOReturn deviceRequest(IOUSBDevRequest *request) {
    if (request == nullptr) return kIOReturnBadArgument;
    if (request->wLength > 0 && request->pData == nullptr) return kIOReturnBadArgument;
    request->wLenDone = 0;
    if (IOReturn status = usable()) return status;
    if (!open_ && !isStandardRequest(request->bmRequestType)) return kIOReturnNotOpen;
    return sendOnDefaultPipe(bus(), deviceId(), *request);
  }

  // The matches are collected now, into a list the new iterator owns. All four criteria must fit:
  // class 7 with the rest as wildcards picks every interface of class 7. No match still gives a
  // valid, empty iterator and success; on failure *iterator is not written.
  IOReturn interfaceIterator(const IOUSBFindInterfaceRequest *request, io_iterator_t *iterator) {
    if (request == nullptr || iterator == nullptr) return kIOReturnBadArgument;
    if (IOReturn status = usable()) return status;
    auto state = std::make_shared<IteratorState>();
    for (auto &service : ServiceRegistry::instance().interfacesOf(*service_->device)) {
      const InterfaceInfo &interface = service->interface();
      if (fits(request->bInterfaceClass, interface.interfaceClass) &&
          fits(request->bInterfaceSubClass, interface.interfaceSubClass) &&
          fits(request->bInterfaceProtocol, interface.interfaceProtocol) &&
          fits(request->bAlternateSetting, interface.alternateSetting)) {
        state->services.push_back(service);
      }
    }
    *iterator = ServiceRegistry::instance().addIterator(std::move(state));
    return kIOReturnSuccess;
  }

  // Shared body of the identity getters. The caller's variable is written only on success, after
  // the null and presence checks, and the device need not be open.
  template <typename Value, typename Read>
  static IOReturn identity(std::string_view name, void *self, Value *out, Read read) {
    return traced(name, {}, [&]() -> IOReturn {
      if (out == nullptr) return kIOReturnBadArgument;
      DeviceUserClient &client = from<DeviceUserClient>(self);
      if (IOReturn status = client.usable()) return status;
      *out = static_cast<Value>(read(client.info()));
      return kIOReturnSuccess;
    });
  }

  // One table serves all clients, so it must hold no per-client state.
  static IOUSBDeviceInterface table;

  std::shared_ptr<Service> service_;
  std::atomic<bool> open_{false};
};

using Client = DeviceUserClient;

// This initializer is in class scope, so its lambdas may call private members. They capture
// nothing, which lets them convert to the plain function pointers the table needs.
IOUSBDeviceInterface DeviceUserClient::table = {
    ._reserved = nullptr,
    .QueryInterface = [](void *self, REFIID iid, LPVOID *ppv) -> HRESULT {
      return tracedQueryInterface(self, iid, ppv, kIOUSBDeviceInterfaceID);
    },
    .AddRef = &tracedAddRef,
    .Release = &tracedRelease,
    .USBDeviceOpen = [](void *self) -> IOReturn {
      return traced("USBDeviceOpen", {}, [&] { return from<Client>(self).open(); });
    },
    .USBDeviceClose = [](void *self) -> IOReturn {
      return traced("USBDeviceClose", {}, [&] { return from<Client>(self).close(); });
    },
    .GetDeviceClass = [](void *self, UInt8 *value) -> IOReturn {
      return identity("GetDeviceClass", self, value, [](const DeviceInfo &d) { return d.deviceClass(); });
    },
    .GetDeviceSubClass = [](void *self, UInt8 *value) -> IOReturn {
      return identity("GetDeviceSubClass", self, value, [](const DeviceInfo &d) { return d.deviceSubClass(); });
    },
    .GetDeviceProtocol = [](void *self, UInt8 *value) -> IOReturn {
      return identity("GetDeviceProtocol", self, value, [](const DeviceInfo &d) { return d.deviceProtocol(); });
    },
    .GetDeviceVendor = [](void *self, UInt16 *value) -> IOReturn {
      return identity("GetDeviceVendor", self, value, [](const DeviceInfo &d) { return d.vendorId(); });
    },
    .GetDeviceProduct = [](void *self, UInt16 *value) -> IOReturn {
      return identity("GetDeviceProduct", self, value, [](const DeviceInfo &d) { return d.productId(); });
    },
    .GetDeviceReleaseNumber = [](void *self, UInt16 *value) -> IOReturn {
      return identity("GetDeviceReleaseNumber", self, value, [](const DeviceInfo &d) { return d.releaseNumber(); });
    },
    .GetLocationID = [](void *self, UInt32 *value) -> IOReturn {
      return identity("GetLocationID", self, value, [](const DeviceInfo &d) { return d.locationId; });
    },
    .DeviceRequest = [](void *self, IOUSBDevRequest *request) -> IOReturn {
      // The trace arguments below read the request's fields before deviceRequest() runs its own
      // null check, so null has to be caught here. It is still traced.
      if (request == nullptr) return traced("DeviceRequest", {}, [] { return kIOReturnBadArgument; });
      return traced("DeviceRequest",
                    {request->bmRequestType, request->bRequest, request->wValue, request->wIndex, request->wLength},
                    [&] { return from<Client>(self).deviceRequest(request); });
    },
    .CreateInterfaceIterator = [](void *self, IOUSBFindInterfaceRequest *request, io_iterator_t *iterator) -> IOReturn {
      // Same reason as in DeviceRequest; a null iterator is left to interfaceIterator().
      if (request == nullptr) return traced("CreateInterfaceIterator", {}, [] { return kIOReturnBadArgument; });
      return traced("CreateInterfaceIterator",
                    {request->bInterfaceClass, request->bInterfaceSubClass, request->bInterfaceProtocol,
                     request->bAlternateSetting},
                    [&] { return from<Client>(self).interfaceIterator(request, iterator); });
    },
};

}  // namespace

// The describer is registered on each call, so registering must tolerate repeats.
void *makeDeviceUserClient(std::shared_ptr<Service> service) {
  registerRawPointerDescriber();
  return ComObject::adopt(std::make_unique<DeviceUserClient>(std::move(service)));
}

}  // namespace ostrel::platform::registry
