// The registry's parent and child relation in the service plane: a device and the interfaces of
// its active configuration. Callers pair an interface with its device through it, which stays
// right where identities or locations are shared.
#include <cstring>

#include "registry/CallTrace.h"
#include "registry/ServiceRegistry.h"

using namespace ostrel::platform;
using namespace ostrel::platform::registry;

namespace {

bool isServicePlane(const char *plane) { return plane != nullptr && std::strcmp(plane, kIOServicePlane) == 0; }

}  // namespace

extern "C" kern_return_t IORegistryEntryGetParentEntry(io_registry_entry_t entry, const io_name_t plane,
                                                       io_registry_entry_t *parent) {
  return traced("IORegistryEntryGetParentEntry", {entry}, [&]() -> IOReturn {
    if (parent == nullptr) return kIOReturnBadArgument;
    *parent = 0;
    ServiceRegistry &registry = ServiceRegistry::instance();
    std::shared_ptr<Service> service = registry.service(entry);
    if (!service || !isServicePlane(plane)) return kIOReturnBadArgument;
    std::shared_ptr<Service> device = registry.parentOf(*service);
    if (!device) return kIOReturnNoDevice;
    *parent = registry.retainedHandle(device);
    return kIOReturnSuccess;
  });
}

extern "C" kern_return_t IORegistryEntryGetChildIterator(io_registry_entry_t entry, const io_name_t plane,
                                                         io_iterator_t *iterator) {
  return traced("IORegistryEntryGetChildIterator", {entry}, [&]() -> IOReturn {
    if (iterator == nullptr) return kIOReturnBadArgument;
    *iterator = 0;
    ServiceRegistry &registry = ServiceRegistry::instance();
    std::shared_ptr<Service> service = registry.service(entry);
    if (!service || !isServicePlane(plane)) return kIOReturnBadArgument;
    auto children = std::make_shared<IteratorState>();
    if (service->kind == ServiceKind::device) children->services = registry.interfacesOf(*service->device);
    *iterator = registry.addIterator(std::move(children));
    return kIOReturnSuccess;
  });
}
