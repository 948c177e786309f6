#include "cf/Array.h"

#include <new>

#include "cf/Description.h"
#include "cf/RawPointerDescription.h"
#include "cf/String.h"
#include "diagnostics/Diagnostics.h"

namespace {

using ostrel::cf::as;
using ostrel::cf::kArrayTypeId;

const void *retainObject(CFAllocatorRef, const void *value) { return CFRetain(value); }
void releaseObject(CFAllocatorRef, const void *value) { CFRelease(value); }

__CFArray *array(CFTypeRef cf) { return as<__CFArray>(cf, kArrayTypeId); }

__CFArray *newArray(const CFArrayCallBacks *callBacks) {
  try {
    return new __CFArray(callBacks);
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}

}  // namespace

extern "C" const CFArrayCallBacks kCFTypeArrayCallBacks = {0, retainObject, releaseObject, CFCopyDescription, CFEqual};

// The callback table is copied, so the caller's struct need not outlive the array.
__CFArray::__CFArray(const CFArrayCallBacks *given) : Object(kArrayTypeId, ostrel::cf::Lifetime::Counted) {
  if (given != nullptr) callBacks = *given;
}

__CFArray::~__CFArray() {
  // Taken out first: a release callback must not find half-destroyed contents.
  std::vector<const void *> held;
  held.swap(values);
  if (callBacks && callBacks->release != nullptr) {
    for (const void *value : held) callBacks->release(kCFAllocatorDefault, value);
  }
}

void __CFArray::append(const void *value) {
  const void *stored =
      callBacks && callBacks->retain != nullptr ? callBacks->retain(kCFAllocatorDefault, value) : value;
  try {
    values.push_back(stored);
  } catch (const std::bad_alloc &) {
    if (callBacks && callBacks->release != nullptr) callBacks->release(kCFAllocatorDefault, stored);
  }
}

// The index must be below the count. Later values move down by one: removing index 1 of three puts
// the old index 2 at 1.
void __CFArray::removeAt(std::size_t index) {
  const void *removed = values[index];
  values.erase(values.begin() + static_cast<std::ptrdiff_t>(index));
  if (callBacks && callBacks->release != nullptr) callBacks->release(kCFAllocatorDefault, removed);
}

// The cast is unchecked, so other must be an array. Comparing counts first keeps theirs[i] in
// range. This array's equal callback decides, not the other's; without one, only identical
// pointers match.
bool __CFArray::equals(const Object &other) const {
  const auto &theirs = static_cast<const __CFArray &>(other).values;
  if (values.size() != theirs.size()) return false;
  const CFArrayEqualCallBack equal = callBacks ? callBacks->equal : nullptr;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const bool same = equal != nullptr ? equal(values[i], theirs[i]) : values[i] == theirs[i];
    if (!same) return false;
  }
  return true;
}

std::string __CFArray::describe() const {
  std::string text =
      ostrel::cf::objectHeader("CFArray", this) + "{count = " + std::to_string(values.size()) + ", values = (\n";
  const CFArrayCopyDescriptionCallBack copyDescription = callBacks ? callBacks->copyDescription : nullptr;
  for (std::size_t i = 0; i < values.size(); ++i) {
    std::string element;
    if (copyDescription != nullptr) {
      CFStringRef description = copyDescription(values[i]);
      element = ostrel::cf::describe(description);
      CFRelease(description);
    } else {
      element = ostrel::cf::describeRawPointer(values[i]);
    }
    text += '\t';
    text += std::to_string(i) + " : " + ostrel::cf::indentFollowingLines(element) + "\n";
  }
  return text + ")}";
}

extern "C" {

CFTypeID CFArrayGetTypeID(void) { return kArrayTypeId; }

// capacity is only a hint.
CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef, CFIndex capacity, const CFArrayCallBacks *callBacks) {
  if (ostrel::platform::diag::fault("CFArrayCreateMutable") != kIOReturnSuccess) return nullptr;
  if (capacity < 0) return nullptr;
  return newArray(callBacks);
}

CFArrayRef CFArrayCreate(CFAllocatorRef, const void **values, CFIndex numValues, const CFArrayCallBacks *callBacks) {
  if (numValues < 0 || (values == nullptr && numValues > 0)) return nullptr;
  __CFArray *created = newArray(callBacks);
  if (created == nullptr) return nullptr;
  for (CFIndex i = 0; i < numValues; ++i) created->append(values[i]);
  return created;
}

CFIndex CFArrayGetCount(CFArrayRef theArray) {
  const __CFArray *a = array(theArray);
  return a == nullptr ? 0 : static_cast<CFIndex>(a->values.size());
}

// The value comes back without an added retain. Null also reports a bad index: with three values,
// idx 3 and idx -1 both give null, just as a stored null would.
const void *CFArrayGetValueAtIndex(CFArrayRef theArray, CFIndex idx) {
  const __CFArray *a = array(theArray);
  if (a == nullptr || idx < 0 || static_cast<std::size_t>(idx) >= a->values.size()) return nullptr;
  return a->values[static_cast<std::size_t>(idx)];
}

void CFArrayAppendValue(CFMutableArrayRef theArray, const void *value) {
  if (__CFArray *a = array(theArray)) a->append(value);
}

void CFArrayRemoveValueAtIndex(CFMutableArrayRef theArray, CFIndex idx) {
  __CFArray *a = array(theArray);
  if (a == nullptr || idx < 0 || static_cast<std::size_t>(idx) >= a->values.size()) return;
  a->removeAt(static_cast<std::size_t>(idx));
}

}  // extern "C"
