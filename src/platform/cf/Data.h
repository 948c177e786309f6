// Byte buffers. Mutable data grows without bound; std::vector's geometric growth makes appending
// n bytes in small packets cost O(n).
#ifndef OSTREL_PLATFORM_CF_DATA_H
#define OSTREL_PLATFORM_CF_DATA_H

#include <vector>

#include "cf/Object.h"

struct __CFData final : ostrel::cf::Object {
  __CFData();

  bool equals(const Object &other) const override;
  std::string describe() const override;

  std::vector<UInt8> bytes;
};

#endif
