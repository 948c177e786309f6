// Which bus the registry uses: the one a program installs, or else the libusb bus at the first
// registry call (an empty bus when libusb cannot start, so that callers simply find nothing).
#include <mutex>

#include "OstrelUsbXface/platform/PlatformControl.h"
#include "registry/LoopSource.h"
#include "registry/ServiceRegistry.h"

namespace ostrel::platform {

namespace {

// The bus used when libusb cannot start. It lists no devices and answers device calls with
// kIOReturnNoDevice, so callers need no special case for a missing bus.
class EmptyBus final : public Bus {
 public:
  std::vector<DeviceId> devices() override { return {}; }
  std::optional<DeviceInfo> describe(DeviceId) override { return std::nullopt; }
  IOReturn openDevice(DeviceId) override { return kIOReturnNoDevice; }
  IOReturn closeDevice(DeviceId) override { return kIOReturnNoDevice; }
  IOReturn claimInterface(DeviceId, std::uint8_t) override { return kIOReturnNoDevice; }
  IOReturn releaseInterface(DeviceId, std::uint8_t) override { return kIOReturnNoDevice; }
  IOReturn controlRequest(DeviceId, const ControlSetup &, void *, std::uint32_t, std::uint32_t *done) override {
    // The count is set on failure too, so that the caller does not read a stale length.
    if (done != nullptr) *done = 0;
    return kIOReturnNoDevice;
  }
  IOReturn transfer(DeviceId, std::uint8_t, void *, std::uint32_t *, std::uint32_t, std::uint32_t) override {
    return kIOReturnNoDevice;
  }
  // The completion is dropped without being called; the returned status is the only answer.
  IOReturn submit(DeviceId, std::uint8_t, void *, std::uint32_t, Completion) override { return kIOReturnNoDevice; }
  IOReturn abort(DeviceId, std::uint8_t) override { return kIOReturnNoDevice; }
  IOReturn clearHalt(DeviceId, std::uint8_t) override { return kIOReturnNoDevice; }
  void setListener(BusListener *) override {}
};

// Held from the check for an installed bus to the end of the install, so that two first calls
// cannot both make one. It is not recursive: installLocked relies on its caller holding it.
std::mutex &selectionMutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<Bus> libusbOrEmpty(IOReturn *status) {
  std::shared_ptr<Bus> bus = makeLibusbBus(status);
  if (!bus) bus = std::make_shared<EmptyBus>();
  return bus;
}

void installLocked(std::shared_ptr<Bus> bus) {
  registry::ServiceRegistry &registry = registry::ServiceRegistry::instance();
  // Read before the install replaces it, and held to the end so that the old bus, if any, outlives
  // the change of event source.
  std::shared_ptr<Bus> previous = registry.installedBus();
  registry.install(bus);
  CFRunLoopSourceRef before = previous ? previous->eventSource() : nullptr;
  CFRunLoopSourceRef after = bus ? bus->eventSource() : nullptr;
  // Two buses without an event source compare equal as null, and then nothing is announced.
  if (before != after) registry::busEventSourceChanged(before, after);
}

}  // namespace

void installBus(std::shared_ptr<Bus> bus) {
  std::lock_guard lock(selectionMutex());
  installLocked(std::move(bus));
}

std::shared_ptr<Bus> currentBus() {
  if (std::shared_ptr<Bus> bus = registry::ServiceRegistry::instance().installedBus()) return bus;
  std::lock_guard lock(selectionMutex());
  // Another thread may have chosen while this one waited.
  if (std::shared_ptr<Bus> bus = registry::ServiceRegistry::instance().installedBus()) return bus;
  // The status goes no further here; a caller that wants to know whether libusb started uses
  // useLibusbBus.
  IOReturn status = kIOReturnSuccess;
  installLocked(libusbOrEmpty(&status));
  return registry::ServiceRegistry::instance().installedBus();
}

IOReturn useLibusbBus() {
  std::lock_guard lock(selectionMutex());
  IOReturn status = kIOReturnSuccess;
  // Even when the status reports a failure, a bus is installed: the empty one.
  installLocked(libusbOrEmpty(&status));
  return status;
}

}  // namespace ostrel::platform
