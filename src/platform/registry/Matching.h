// What a matching dictionary asks for: a registry class and, optionally, a vendor and a product.
#ifndef OSTREL_PLATFORM_REGISTRY_MATCHING_H
#define OSTREL_PLATFORM_REGISTRY_MATCHING_H

#include <cstdint>
#include <optional>
#include <string>

#include "OstrelUsbXface/platform/IOKitUSB.h"

namespace ostrel::platform::registry {

struct Service;

// The key under which IOServiceMatching stores the class name.
inline constexpr const char *kProviderClassKey = "IOProviderClass";

struct MatchCriteria {
  std::string className;
  std::optional<std::int64_t> vendorId;   // "idVendor"
  std::optional<std::int64_t> productId;  // "idProduct"

  // Reads a matching dictionary; a dictionary without a class name matches nothing.
  static MatchCriteria fromDictionary(CFDictionaryRef matching);
  bool matches(const Service &service) const;
};

}  // namespace ostrel::platform::registry

#endif
