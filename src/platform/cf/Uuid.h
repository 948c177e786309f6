// UUID constants: interned by their 16 bytes, never freed.
#ifndef OSTREL_PLATFORM_CF_UUID_H
#define OSTREL_PLATFORM_CF_UUID_H

#include <array>

#include "cf/Object.h"

struct __CFUUID final : ostrel::cf::Object {
  explicit __CFUUID(const std::array<UInt8, 16> &uuidBytes);

  bool equals(const Object &other) const override;
  std::string describe() const override;

  const std::array<UInt8, 16> bytes;
};

#endif
