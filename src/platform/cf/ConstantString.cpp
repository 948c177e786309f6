// Interned strings: CFSTR literals and the run-loop mode names. Each text has exactly one object,
// made on first use and never freed, so callers may compare them by pointer and keep them forever.
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "cf/NeverDestroyed.h"
#include "cf/String.h"
#include "cf/Utf8.h"

namespace {

struct InternedStrings {
  std::mutex mutex;
  std::map<std::u16string, std::unique_ptr<__CFString>, std::less<>> byUnits;
  // The C text each literal was spelt with, so that a repeated CFSTR skips the decoding.
  std::map<std::string, CFStringRef, std::less<>> byCText;
};

InternedStrings &interned() {
  static ostrel::cf::NeverDestroyed<InternedStrings> table;
  return table.get();
}

CFStringRef internLocked(InternedStrings &table, std::u16string_view units) {
  auto found = table.byUnits.find(units);
  if (found == table.byUnits.end()) {
    std::u16string key(units);
    auto made = std::make_unique<__CFString>(key, ostrel::cf::Lifetime::Immortal);
    found = table.byUnits.emplace(std::move(key), std::move(made)).first;
  }
  return found->second.get();
}

// A literal that is not UTF-8 keeps its bytes as units rather than being refused.
std::u16string unitsOfLiteral(std::string_view text) {
  if (auto units = ostrel::cf::decodeUtf8(text)) return *units;
  std::u16string units;
  for (char c : text) units.push_back(static_cast<unsigned char>(c));
  return units;
}

}  // namespace

namespace ostrel::cf {

CFStringRef internString(std::u16string_view units) {
  InternedStrings &table = interned();
  std::lock_guard lock(table.mutex);
  return internLocked(table, units);
}

}  // namespace ostrel::cf

extern "C" CFStringRef __CFStringMakeConstantString(const char *cStr) {
  if (cStr == nullptr) return nullptr;
  const std::string_view text(cStr);
  InternedStrings &table = interned();
  std::lock_guard lock(table.mutex);
  if (auto found = table.byCText.find(text); found != table.byCText.end()) return found->second;
  CFStringRef string = internLocked(table, unitsOfLiteral(text));
  table.byCText.emplace(std::string(text), string);
  return string;
}
