#include "registry/ComObject.h"

#include <cstring>
#include <mutex>
#include <unordered_map>

#include "OstrelUsbXface/platform/PlatformControl.h"
#include "diagnostics/Diagnostics.h"
#include "registry/CallTrace.h"
#include "registry/RecycledNodes.h"

namespace ostrel::platform::registry {

namespace {

struct LiveObjects {
  using ByFace = std::unordered_map<const void *, std::unique_ptr<ComObject>>;
  std::mutex mutex;
  ByFace byFace;
  RecycledNodes<ByFace> nodes;  // plug-ins and user clients come and go for every device listed
};

LiveObjects &live() {
  static LiveObjects *const objects = new LiveObjects;  // reachable until the very end
  return *objects;
}

}  // namespace

void *ComObject::adopt(std::unique_ptr<ComObject> object) {
  // Fetched before the object is moved from. The face lies inside the heap object, so its address
  // stays the same when ownership passes to the table.
  void *face = object->face();
  std::lock_guard lock(live().mutex);
  live().nodes.put(live().byFace, face, std::move(object));
  return face;
}

ULONG ComObject::addRef(void *self) {
  std::lock_guard lock(live().mutex);
  auto found = live().byFace.find(self);
  return found == live().byFace.end() ? 0 : ++found->second->references_;
}

ULONG ComObject::release(void *self) {
  std::unique_ptr<ComObject> doomed;  // destroyed after the lock is given back: it may close
  ULONG left = 0;
  {
    std::lock_guard lock(live().mutex);
    auto found = live().byFace.find(self);
    if (found == live().byFace.end()) return 0;
    left = --found->second->references_;
    if (left == 0) {
      doomed = live().nodes.take(live().byFace, found);
    }
  }
  return left;
}

ULONG ComObject::referenceCount(const void *self) {
  std::lock_guard lock(live().mutex);
  auto found = live().byFace.find(self);
  return found == live().byFace.end() ? 0 : found->second->references();
}

// describe() runs with the mutex held, so an override must not call back into addRef, release or
// another function that locks the table.
std::string ComObject::describeLive(const void *self) {
  std::lock_guard lock(live().mutex);
  auto found = live().byFace.find(self);
  return found == live().byFace.end() ? std::string() : found->second->describe();
}

// An injected fault skips the lambda, so it adds no reference and leaves ppv untouched. HRESULTs
// pass through traced as IOReturn and are cast back.
HRESULT ComObject::tracedQueryInterface(void *self, REFIID iid, LPVOID *ppv, CFUUIDRef ownInterface,
                                        QueryOthers others) {
  return static_cast<HRESULT>(traced("QueryInterface", {}, [&]() -> IOReturn {
    if (ppv == nullptr) return static_cast<IOReturn>(E_POINTER);
    if (sameInterfaceId(iid, ownInterface) || sameInterfaceId(iid, unknownInterfaceId())) {
      addRef(self);
      *ppv = self;
      return S_OK;
    }
    if (others != nullptr) return static_cast<IOReturn>(others(self, iid, ppv));
    *ppv = nullptr;
    return static_cast<IOReturn>(E_NOINTERFACE);
  }));
}

ULONG ComObject::tracedAddRef(void *self) {
  const ULONG count = addRef(self);
  diag::log("AddRef", {});
  return count;
}

ULONG ComObject::tracedRelease(void *self) {
  const ULONG count = release(self);
  // The object may be gone by now, so only the name is logged.
  diag::log("Release", {});
  return count;
}

// A null id matches nothing, not even sixteen zero bytes.
bool sameInterfaceId(const REFIID &bytes, CFUUIDRef id) {
  if (id == nullptr) return false;
  const CFUUIDBytes wanted = CFUUIDGetUUIDBytes(id);
  return std::memcmp(&bytes, &wanted, sizeof wanted) == 0;
}

CFUUIDRef unknownInterfaceId() {
  return CFUUIDGetConstantUUIDWithBytes(nullptr, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00,
                                        0x00, 0x00, 0x00, 0x46);
}

}  // namespace ostrel::platform::registry

namespace ostrel::platform {

ULONG referenceCount(const void *plugInOrUserClient) { return registry::ComObject::referenceCount(plugInOrUserClient); }

}  // namespace ostrel::platform
