#include "cf/Uuid.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "cf/Description.h"
#include "cf/NeverDestroyed.h"

namespace {

using ostrel::cf::kUuidTypeId;
using Bytes = std::array<UInt8, 16>;

struct InternedUuids {
  std::mutex mutex;
  std::map<Bytes, std::unique_ptr<__CFUUID>> byBytes;
};

InternedUuids &interned() {
  static ostrel::cf::NeverDestroyed<InternedUuids> table;  // constants outlive every other static
  return table.get();
}

}  // namespace

__CFUUID::__CFUUID(const Bytes &uuidBytes) : Object(kUuidTypeId, ostrel::cf::Lifetime::Immortal), bytes(uuidBytes) {}

bool __CFUUID::equals(const Object &other) const { return bytes == static_cast<const __CFUUID &>(other).bytes; }

// The usual 8-4-4-4-12 form in capitals.
std::string __CFUUID::describe() const {
  std::string hex = ostrel::cf::hexBytes(bytes.data(), bytes.size());
  for (char &c : hex) c = static_cast<char>(c >= 'a' && c <= 'f' ? c - 'a' + 'A' : c);
  return ostrel::cf::objectHeader("CFUUID", this) + " " + hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" +
         hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" + hex.substr(20);
}

extern "C" {

CFTypeID CFUUIDGetTypeID(void) { return kUuidTypeId; }

CFUUIDRef CFUUIDGetConstantUUIDWithBytes(CFAllocatorRef, UInt8 byte0, UInt8 byte1, UInt8 byte2, UInt8 byte3,
                                         UInt8 byte4, UInt8 byte5, UInt8 byte6, UInt8 byte7, UInt8 byte8,
                                         UInt8 byte9, UInt8 byte10, UInt8 byte11, UInt8 byte12, UInt8 byte13,
                                         UInt8 byte14, UInt8 byte15) {
  const Bytes key{byte0, byte1, byte2,  byte3,  byte4,  byte5,  byte6,  byte7,
                  byte8, byte9, byte10, byte11, byte12, byte13, byte14, byte15};
  InternedUuids &table = interned();
  std::lock_guard lock(table.mutex);
  auto found = table.byBytes.find(key);
  if (found == table.byBytes.end()) found = table.byBytes.emplace(key, std::make_unique<__CFUUID>(key)).first;
  return found->second.get();
}

CFUUIDBytes CFUUIDGetUUIDBytes(CFUUIDRef uuid) {
  CFUUIDBytes result{};
  if (const auto *u = ostrel::cf::as<const __CFUUID>(uuid, kUuidTypeId)) {
    static_assert(sizeof result == 16);
    std::memcpy(&result, u->bytes.data(), sizeof result);
  }
  return result;
}

}  // extern "C"
