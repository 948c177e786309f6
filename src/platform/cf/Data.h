// Byte buffers. Mutable data grows without bound; geometric growth makes appending n bytes in
// small packets cost O(n), and realloc moves a large block without copying it.
#ifndef OSTREL_PLATFORM_CF_DATA_H
#define OSTREL_PLATFORM_CF_DATA_H

#include "cf/GrowableBytes.h"
#include "cf/Object.h"

struct __CFData final : ostrel::cf::Object {
  __CFData();

  bool equals(const Object &other) const override;
  std::string describe() const override;

  ostrel::cf::GrowableBytes bytes;
};

#endif
