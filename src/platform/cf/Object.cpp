/*
 * Counts references for all object types and offers the C calls that retain, release, compare and
 * identify them. An object starts with one reference, owned by its creator, and deletes itself
 * when release takes the last. The C calls accept NULL and otherwise trust the pointer to be an
 * Object.
 */
#include "cf/Object.h"

#include "diagnostics/Diagnostics.h"

namespace ostrel::cf {

Object::Object(CFTypeID type, Lifetime lifetime) : type_(type), lifetime_(lifetime) {
  // Relaxed is enough for a plain tally that orders no other memory.
  if (lifetime_ == Lifetime::Counted) platform::diag::liveCfObjects.fetch_add(1, std::memory_order_relaxed);
}

Object::~Object() {
  if (lifetime_ == Lifetime::Counted) platform::diag::liveCfObjects.fetch_sub(1, std::memory_order_relaxed);
}

void Object::retain() {
  if (immortal()) return;
  // Relaxed is enough because the caller must already hold a reference.
  references_.fetch_add(1, std::memory_order_relaxed);
}

void Object::release() {
  if (immortal()) return;
  // acq_rel: whatever another thread did to the object before its release happens before the free.
  if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

CFIndex Object::retainCount() const {
  return immortal() ? kImmortalRetainCount : references_.load(std::memory_order_relaxed);
}

}  // namespace ostrel::cf

using ostrel::cf::mutableObject;
using ostrel::cf::object;

extern "C" {

CFTypeRef CFRetain(CFTypeRef cf) {
  if (cf != nullptr) mutableObject(cf)->retain();
  return cf;
}

void CFRelease(CFTypeRef cf) {
  if (cf != nullptr) mutableObject(cf)->release();
}

CFIndex CFGetRetainCount(CFTypeRef cf) { return cf == nullptr ? 0 : object(cf)->retainCount(); }

Boolean CFEqual(CFTypeRef cf1, CFTypeRef cf2) {
  // NULL equals nothing, not even NULL.
  if (cf1 == cf2) return cf1 != nullptr;
  if (cf1 == nullptr || cf2 == nullptr) return false;
  const ostrel::cf::Object *first = object(cf1);
  const ostrel::cf::Object *second = object(cf2);
  // The type check must come first, since equals casts its argument to its own type.
  return first->typeId() == second->typeId() && first->equals(*second);
}

CFTypeID CFGetTypeID(CFTypeRef cf) { return cf == nullptr ? 0 : object(cf)->typeId(); }

}  // extern "C"
