// The common part of every CoreFoundation object: its type, its reference count and how it
// prints. Each concrete type (data, strings, ...) derives from Object and is defined in its own
// header as the struct the public header declares.
#ifndef OSTREL_PLATFORM_CF_OBJECT_H
#define OSTREL_PLATFORM_CF_OBJECT_H

#include <atomic>
#include <limits>
#include <string>

#include "OstrelUsbXface/platform/CoreFoundation.h"

namespace ostrel::cf {

// Type IDs handed out by the CFxxxGetTypeID functions. 0 is never a valid type.
enum TypeId : CFTypeID {
  kDataTypeId = 1,
  kStringTypeId,
  kArrayTypeId,
  kNumberTypeId,
  kDictionaryTypeId,
  kUuidTypeId,
  kRunLoopTypeId,
  kRunLoopSourceTypeId,
  kFileDescriptorTypeId,
};

// How an object is accounted for.
enum class Lifetime {
  Counted,        // made for a caller who releases it; shows in the live-object counter
  Immortal,       // interned constant: retain and release do nothing, never freed, not counted
  OwnedByThread,  // a thread's run loop: reference counted, but freed by its thread, not counted
};

// What CFGetRetainCount reports for an immortal object.
inline constexpr CFIndex kImmortalRetainCount = std::numeric_limits<CFIndex>::max();

class Object {
 public:
  Object(CFTypeID type, Lifetime lifetime);
  virtual ~Object();
  Object(const Object &) = delete;
  Object &operator=(const Object &) = delete;

  CFTypeID typeId() const { return type_; }
  bool immortal() const { return lifetime_ == Lifetime::Immortal; }

  void retain();
  // Gives back one reference and frees the object when it was the last.
  void release();
  CFIndex retainCount() const;

  // Called only for two distinct objects of the same type.
  virtual bool equals(const Object &other) const { return false; }
  // UTF-8 text for CFCopyDescription.
  virtual std::string describe() const = 0;

 private:
  const CFTypeID type_;
  const Lifetime lifetime_;
  std::atomic<CFIndex> references_{1};
};

// The object behind a reference, or nullptr for NULL.
inline const Object *object(CFTypeRef cf) { return static_cast<const Object *>(cf); }
inline Object *mutableObject(CFTypeRef cf) { return const_cast<Object *>(object(cf)); }

// The object as the given concrete type when it is one, else nullptr.
template <typename Concrete>
Concrete *as(CFTypeRef cf, CFTypeID type) {
  Object *base = mutableObject(cf);
  if (base == nullptr || base->typeId() != type) return nullptr;
  return static_cast<Concrete *>(base);
}

}  // namespace ostrel::cf

#endif
