// Reference counting and classes of io objects (services and iterators alike).
#include <cstring>

#include "registry/CallTrace.h"
#include "registry/ServiceRegistry.h"

using namespace ostrel::platform;
using namespace ostrel::platform::registry;

// Services and iterators share one handle space, so the registry alone finds the object and keeps
// its count.
extern "C" kern_return_t IOObjectRetain(io_object_t object) {
  return traced("IOObjectRetain", {object}, [&] { return ServiceRegistry::instance().retain(object); });
}

extern "C" kern_return_t IOObjectRelease(io_object_t object) {
  return traced("IOObjectRelease", {object}, [&] { return ServiceRegistry::instance().release(object); });
}

// The handle is tried as a service first, then as an iterator; if it is neither, the buffer stays
// untouched.
extern "C" kern_return_t IOObjectGetClass(io_object_t object, char className[128]) {
  return traced("IOObjectGetClass", {object}, [&]() -> IOReturn {
    if (className == nullptr) return kIOReturnBadArgument;
    ServiceRegistry &registry = ServiceRegistry::instance();
    const char *name = nullptr;
    if (std::shared_ptr<Service> service = registry.service(object)) {
      name = service->className();
    } else if (registry.isIterator(object)) {
      name = "IOUserIterator";
    } else {
      return kIOReturnBadArgument;
    }
    // strncpy adds no terminator to a name of 127 characters or more, so the last byte is set
    // separately. Shorter names are padded with zeros.
    std::strncpy(className, name, 127);
    className[127] = '\0';
    return kIOReturnSuccess;
  });
}
