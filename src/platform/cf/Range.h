// Checking a caller's CFRange before it is used to index anything.
#ifndef OSTREL_PLATFORM_CF_RANGE_H
#define OSTREL_PLATFORM_CF_RANGE_H

#include <cstddef>

#include "OstrelUsbXface/platform/CoreFoundation.h"

namespace ostrel::cf {

// True when the range lies inside [0, size). A range that reaches outside is refused whole
// rather than clipped: it is a caller's mistake, and doing part of the work would hide it.
inline bool rangeWithin(CFRange range, std::size_t size) {
  if (range.location < 0 || range.length < 0) return false;
  const auto location = static_cast<std::size_t>(range.location);
  const auto length = static_cast<std::size_t>(range.length);
  return location <= size && length <= size - location;
}

}  // namespace ostrel::cf

#endif
