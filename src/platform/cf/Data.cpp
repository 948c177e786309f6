#include "cf/Data.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "cf/Description.h"
#include "cf/Range.h"
#include "diagnostics/Diagnostics.h"

namespace {

using ostrel::cf::as;
using ostrel::cf::kDataTypeId;

// A capacity is only a hint; reserving more than this up front is left to the appends.
constexpr CFIndex kLargestReservedCapacity = 1 << 20;
// Longer data shows its first and last bytes only.
constexpr std::size_t kBytesShownWhole = 64;
constexpr std::size_t kHeadBytesShown = 32;
constexpr std::size_t kTailBytesShown = 8;

__CFData *data(CFTypeRef cf) { return as<__CFData>(cf, kDataTypeId); }

__CFData *newData() {
  try {
    return new __CFData();
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}

}  // namespace

__CFData::__CFData() : Object(kDataTypeId, ostrel::cf::Lifetime::Counted) {}

bool __CFData::equals(const Object &other) const { return bytes == static_cast<const __CFData &>(other).bytes; }

std::string __CFData::describe() const {
  std::string text =
      ostrel::cf::objectHeader("CFData", this) + "{length = " + std::to_string(bytes.size()) + ", bytes = 0x";
  if (bytes.size() <= kBytesShownWhole) {
    text += ostrel::cf::hexBytes(bytes.data(), bytes.size());
  } else {
    text += ostrel::cf::hexBytes(bytes.data(), kHeadBytesShown) + " ... " +
            ostrel::cf::hexBytes(bytes.data() + bytes.size() - kTailBytesShown, kTailBytesShown);
  }
  return text + "}";
}

extern "C" {

CFTypeID CFDataGetTypeID(void) { return kDataTypeId; }

CFDataRef CFDataCreate(CFAllocatorRef, const UInt8 *bytes, CFIndex length) {
  if (length < 0 || (bytes == nullptr && length > 0)) return nullptr;
  __CFData *created = newData();
  if (created == nullptr) return nullptr;
  try {
    created->bytes.assign(bytes, static_cast<std::size_t>(length));
  } catch (const std::bad_alloc &) {
    // The caller only sees null, so the object made above has to be let go here.
    created->release();
    return nullptr;
  }
  return created;
}

CFMutableDataRef CFDataCreateMutable(CFAllocatorRef, CFIndex capacity) {
  if (ostrel::platform::diag::fault("CFDataCreateMutable") != kIOReturnSuccess) return nullptr;
  if (capacity < 0) return nullptr;
  __CFData *created = newData();
  if (created != nullptr && capacity > 0) {
    // Reserving leaves the length at 0. A capacity of 5000000 reserves 1048576 bytes, and later
    // appends grow the buffer from there.
    created->bytes.reserve(static_cast<std::size_t>(std::min(capacity, kLargestReservedCapacity)));
  }
  return created;
}

CFIndex CFDataGetLength(CFDataRef theData) {
  const __CFData *d = data(theData);
  return d == nullptr ? 0 : static_cast<CFIndex>(d->bytes.size());
}

const UInt8 *CFDataGetBytePtr(CFDataRef theData) {
  const __CFData *d = data(theData);
  return d == nullptr ? nullptr : d->bytes.data();
}

// Writes through this pointer must stay within the current length. Fetch it again after appending
// or lengthening, since growth may move the bytes.
UInt8 *CFDataGetMutableBytePtr(CFMutableDataRef theData) {
  __CFData *d = data(theData);
  return d == nullptr ? nullptr : d->bytes.data();
}

void CFDataGetBytes(CFDataRef theData, CFRange range, UInt8 *buffer) {
  const __CFData *d = data(theData);
  // A range outside the data copies nothing at all, not the part that fits, and buffer is left
  // untouched.
  if (d == nullptr || buffer == nullptr || !ostrel::cf::rangeWithin(range, d->bytes.size())) return;
  // Empty data may have a null byte pointer, which memcpy must not be given even for zero bytes.
  if (range.length > 0) std::memcpy(buffer, d->bytes.data() + range.location, static_cast<std::size_t>(range.length));
}

void CFDataSetLength(CFMutableDataRef theData, CFIndex length) {
  __CFData *d = data(theData);
  if (d == nullptr || length < 0) return;
  d->bytes.resize(static_cast<std::size_t>(length));  // new bytes are zero
}

void CFDataAppendBytes(CFMutableDataRef theData, const UInt8 *bytes, CFIndex length) {
  __CFData *d = data(theData);
  if (d == nullptr || bytes == nullptr || length <= 0) return;
  // Bytes of the data itself are allowed: growing may move them, and the append allows for it.
  d->bytes.append(bytes, static_cast<std::size_t>(length));
}

void CFDataDeleteBytes(CFMutableDataRef theData, CFRange range) {
  __CFData *d = data(theData);
  if (d == nullptr || !ostrel::cf::rangeWithin(range, d->bytes.size())) return;
  // Deleting shortens the data: taking location 2, length 3 out of ten bytes leaves seven.
  d->bytes.erase(static_cast<std::size_t>(range.location), static_cast<std::size_t>(range.length));
}

}  // extern "C"
