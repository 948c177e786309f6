// Ordered arrays of pointers. With callbacks the array retains what it holds and releases it when
// the value leaves; without them it holds plain pointers it never touches.
#ifndef OSTREL_PLATFORM_CF_ARRAY_H
#define OSTREL_PLATFORM_CF_ARRAY_H

#include <optional>
#include <vector>

#include "cf/Object.h"

struct __CFArray final : ostrel::cf::Object {
  explicit __CFArray(const CFArrayCallBacks *callBacks);
  ~__CFArray() override;

  bool equals(const Object &other) const override;
  std::string describe() const override;

  // Retains value (when there are callbacks) and appends it.
  void append(const void *value);
  // Takes the value out, then releases it, so that a release that reaches back into the array
  // already sees it gone.
  void removeAt(std::size_t index);

  std::optional<CFArrayCallBacks> callBacks;  // nullopt: plain pointers
  std::vector<const void *> values;
};

#endif
