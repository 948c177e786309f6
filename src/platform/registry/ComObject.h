// Plug-ins and user clients are COM-style objects: the caller holds the address of a pointer to a
// table of functions, and every function takes that address back as `self`. Behind the address
// sits a C++ object whose lifetime the COM reference count drives: the table of live objects
// owns it, and the last Release destroys it.
#ifndef OSTREL_PLATFORM_REGISTRY_COMOBJECT_H
#define OSTREL_PLATFORM_REGISTRY_COMOBJECT_H

#include <atomic>
#include <memory>
#include <string>

#include "OstrelUsbXface/platform/IOKitUSB.h"

namespace ostrel::platform::registry {

class ComObject;

// What the caller's pointer points at. The table comes first, as callers expect.
struct ComFace {
  const void *table;
  ComObject *owner;
};

class ComObject {
 public:
  ComObject(const ComObject &) = delete;
  ComObject &operator=(const ComObject &) = delete;
  virtual ~ComObject() = default;

  // The address the caller holds (IOCFPlugInInterface**, IOUSBInterfaceInterface190**, ...).
  void *face() { return &face_; }
  ULONG references() const { return references_.load(); }
  // A line a person can read, for CFShow of arrays that hold user clients.
  virtual std::string describe() const = 0;

  // The object behind a `self` that a table function received.
  template <typename Object>
  static Object &from(void *self) {
    return static_cast<Object &>(*static_cast<ComFace *>(self)->owner);
  }

  // Makes the object live (one reference) and returns its face.
  static void *adopt(std::unique_ptr<ComObject> object);
  // AddRef and Release of any live object; 0 for an address that is no live object.
  static ULONG addRef(void *self);
  static ULONG release(void *self);
  static ULONG referenceCount(const void *self);
  static std::string describeLive(const void *self);

  // The three members every table starts with, as callers see them: each goes to the call log
  // like any other member. QueryInterface gives the object itself, with one reference more, for
  // ownInterface and IUnknown; any other ID goes to others when the object makes more than
  // itself (a plug-in makes user clients), and is refused otherwise.
  using QueryOthers = HRESULT (*)(void *self, REFIID iid, LPVOID *ppv);
  static HRESULT tracedQueryInterface(void *self, REFIID iid, LPVOID *ppv, CFUUIDRef ownInterface,
                                      QueryOthers others = nullptr);
  static ULONG tracedAddRef(void *self);
  static ULONG tracedRelease(void *self);

 protected:
  explicit ComObject(const void *table) : face_{table, this} {}

 private:
  ComFace face_;
  std::atomic<ULONG> references_{1};
};

// Whether the 16 bytes name the interface.
bool sameInterfaceId(const REFIID &bytes, CFUUIDRef id);
// IUnknown, which every COM object answers.
CFUUIDRef unknownInterfaceId();

}  // namespace ostrel::platform::registry

#endif
