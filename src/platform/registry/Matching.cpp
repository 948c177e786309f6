// IOServiceMatching and IOServiceGetMatchingServices: a dictionary naming a class (and perhaps a
// vendor and product) turned into an iterator over the services that match at the time of the
// call.
#include "registry/Matching.h"

#include <memory>
#include <vector>

#include "registry/CallTrace.h"
#include "registry/CfText.h"
#include "registry/ServiceRegistry.h"

namespace ostrel::platform::registry {

namespace {

// An absent key or a value that is not a CFNumber gives nullopt, which asks for nothing, whereas a
// stored 0 does ask for an ID of 0. The type is checked before the cast because a dictionary may
// hold any kind of object.
std::optional<std::int64_t> numberFor(CFDictionaryRef matching, const char *key) {
  const void *value = CFDictionaryGetValue(matching, constantString(key));
  if (value == nullptr || CFGetTypeID(value) != CFNumberGetTypeID()) return std::nullopt;
  SInt64 number = 0;
  CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt64Type, &number);
  return number;
}

}  // namespace

// The dictionary must not be null; both callers check that first. A class name that is absent or
// not a string leaves className empty.
MatchCriteria MatchCriteria::fromDictionary(CFDictionaryRef matching) {
  MatchCriteria criteria;
  const void *className = CFDictionaryGetValue(matching, constantString(kProviderClassKey));
  if (className != nullptr && CFGetTypeID(className) == CFStringGetTypeID()) {
    criteria.className = toStdString(static_cast<CFStringRef>(className));
  }
  criteria.vendorId = numberFor(matching, kUSBVendorID);
  criteria.productId = numberFor(matching, kUSBProductID);
  return criteria;
}

bool MatchCriteria::matches(const Service &service) const {
  if (className != service.className()) return false;
  const DeviceInfo &info = service.device->info;
  // An ID that was not given is skipped: with vendor 0x1234 and no product, every product of that
  // vendor passes, while vendor 0x1235 fails here.
  if (vendorId && *vendorId != info.vendorId()) return false;
  if (productId && *productId != info.productId()) return false;
  return true;
}

}  // namespace ostrel::platform::registry

using namespace ostrel::platform;
using namespace ostrel::platform::registry;

// The caller owns the dictionary returned. It is null on a fault, for a null name, or when the
// dictionary or the string cannot be made; a dictionary without its class name is never handed
// out.
extern "C" CFMutableDictionaryRef IOServiceMatching(const char *name) {
  CFMutableDictionaryRef matching = nullptr;
  const IOReturn injected = diag::fault("IOServiceMatching");
  if (injected == kIOReturnSuccess && name != nullptr) {
    matching = CFDictionaryCreateMutable(kCFAllocatorDefault, 0);
    CFStringRef className = CFStringCreateWithCString(kCFAllocatorDefault, name, kCFStringEncodingUTF8);
    if (matching != nullptr && className != nullptr) {
      CFDictionarySetValue(matching, constantString(kProviderClassKey), className);
    } else if (matching != nullptr) {
      CFRelease(matching);
      matching = nullptr;
    }
    // The local reference to the string ends here whether or not it went into the dictionary.
    if (className != nullptr) CFRelease(className);
  }
  diag::log("IOServiceMatching", {}, injected, name != nullptr ? name : "");
  return matching;
}

extern "C" kern_return_t IOServiceGetMatchingServices(mach_port_t mainPort, CFDictionaryRef matching,
                                                      io_iterator_t *existing) {
  // The dictionary is the caller's no longer, whatever happens.
  std::unique_ptr<const void, void (*)(const void *)> consumed(matching, [](const void *dictionary) {
    if (dictionary != nullptr) CFRelease(dictionary);
  });
  // The dictionary is still alive while the lambda reads it, as consumed releases it only when the
  // function returns.
  return traced("IOServiceGetMatchingServices", {mainPort}, [&]() -> IOReturn {
    // Both pointers are checked before either is used, and *existing is written only on success.
    if (matching == nullptr || existing == nullptr) return kIOReturnBadArgument;
    *existing = ServiceRegistry::instance().addMatchingIterator(MatchCriteria::fromDictionary(matching));
    return kIOReturnSuccess;
  });
}
