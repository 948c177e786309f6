// Numbers keep the exact value they were made with: a 64-bit integer or a double.
#ifndef OSTREL_PLATFORM_CF_NUMBER_H
#define OSTREL_PLATFORM_CF_NUMBER_H

#include <cstdint>
#include <variant>

#include "cf/Object.h"

struct __CFNumber final : ostrel::cf::Object {
  __CFNumber(CFNumberType type, std::variant<std::int64_t, double> value);

  bool equals(const Object &other) const override;
  std::string describe() const override;

  const CFNumberType type;  // the canonical type (kCFNumberSInt32Type for kCFNumberIntType, ...)
  const std::variant<std::int64_t, double> value;
};

#endif
