#include "cf/Uuid.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "cf/Description.h"
#include "cf/NeverDestroyed.h"

namespace {

using ostrel::cf::kUuidTypeId;
using Bytes = std::array<UInt8, 16>;

// A program asks for the same few constants over and over (every plug-in lookup names three), so
// they are found without a lock: a small open-addressed table that only ever gains entries, each
// published with a release store once its UUID is made. The map, under the lock, owns them all
// and is searched only for a UUID the table has not got.
constexpr std::size_t kFastSlots = 64;
constexpr std::size_t kFastSlotsUsed = 48;  // beyond this the probes grow long: the map takes over

// The 16 bytes as two words, for comparing and hashing without a call.
struct Key {
  std::uint64_t low = 0;
  std::uint64_t high = 0;
  bool operator==(const Key &) const = default;
};

constexpr std::uint64_t word(UInt8 b0, UInt8 b1, UInt8 b2, UInt8 b3, UInt8 b4, UInt8 b5, UInt8 b6, UInt8 b7) {
  return std::uint64_t{b0} | std::uint64_t{b1} << 8 | std::uint64_t{b2} << 16 | std::uint64_t{b3} << 24 |
         std::uint64_t{b4} << 32 | std::uint64_t{b5} << 40 | std::uint64_t{b6} << 48 | std::uint64_t{b7} << 56;
}

std::size_t slotFor(const Key &key) {
  const std::uint64_t mixed = (key.low ^ (key.high * 0x9E3779B97F4A7C15ULL)) * 0xBF58476D1CE4E5B9ULL;
  return static_cast<std::size_t>(mixed >> 58);  // the top six bits: 0 to 63
}

struct FastSlot {
  std::atomic<const __CFUUID *> uuid{nullptr};
  Key key;  // written before uuid is published, never changed after
};

struct InternedUuids {
  std::array<FastSlot, kFastSlots> fast;
  std::size_t fastUsed = 0;  // guarded by the mutex
  std::mutex mutex;
  std::map<Bytes, std::unique_ptr<__CFUUID>> byBytes;
};

InternedUuids &interned() {
  static ostrel::cf::NeverDestroyed<InternedUuids> table;  // constants outlive every other static
  return table.get();
}

// The constant with this key if the table has it; stops at the first empty slot.
inline const __CFUUID *findFast(const InternedUuids &table, const Key &key) {
  for (std::size_t probe = 0, slot = slotFor(key); probe < kFastSlots; ++probe, slot = (slot + 1) % kFastSlots) {
    const __CFUUID *entry = table.fast[slot].uuid.load(std::memory_order_acquire);
    if (entry == nullptr) return nullptr;
    if (table.fast[slot].key == key) return entry;
  }
  return nullptr;
}

// Under the mutex: makes the constant (the map owns every one) and publishes it in the table
// while the table has room.
const __CFUUID *intern(InternedUuids &table, const Bytes &bytes, const Key &key) {
  if (const __CFUUID *found = findFast(table, key)) return found;
  auto inMap = table.byBytes.find(bytes);
  if (inMap != table.byBytes.end()) return inMap->second.get();
  const __CFUUID *made = table.byBytes.emplace(bytes, std::make_unique<__CFUUID>(bytes)).first->second.get();
  if (table.fastUsed < kFastSlotsUsed) {
    std::size_t slot = slotFor(key);
    while (table.fast[slot].uuid.load(std::memory_order_relaxed) != nullptr) slot = (slot + 1) % kFastSlots;
    table.fast[slot].key = key;
    table.fast[slot].uuid.store(made, std::memory_order_release);
    ++table.fastUsed;
  }
  return made;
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
                                         UInt8 byte4, UInt8 byte5, UInt8 byte6, UInt8 byte7, UInt8 byte8, UInt8 byte9,
                                         UInt8 byte10, UInt8 byte11, UInt8 byte12, UInt8 byte13, UInt8 byte14,
                                         UInt8 byte15) {
  const Key words{word(byte0, byte1, byte2, byte3, byte4, byte5, byte6, byte7),
                  word(byte8, byte9, byte10, byte11, byte12, byte13, byte14, byte15)};
  InternedUuids &table = interned();
  if (const __CFUUID *found = findFast(table, words)) return found;
  const Bytes key{byte0, byte1, byte2,  byte3,  byte4,  byte5,  byte6,  byte7,
                  byte8, byte9, byte10, byte11, byte12, byte13, byte14, byte15};
  std::lock_guard lock(table.mutex);
  return intern(table, key, words);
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
