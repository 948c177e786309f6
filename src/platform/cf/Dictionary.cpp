#include "cf/Dictionary.h"

#include <algorithm>
#include <new>

#include "cf/Description.h"

namespace {

using ostrel::cf::as;
using ostrel::cf::kDictionaryTypeId;

__CFDictionary *dictionary(CFTypeRef cf) { return as<__CFDictionary>(cf, kDictionaryTypeId); }

}  // namespace

__CFDictionary::__CFDictionary() : Object(kDictionaryTypeId, ostrel::cf::Lifetime::Counted) {}

__CFDictionary::~__CFDictionary() {
  std::vector<std::pair<CFTypeRef, CFTypeRef>> held;
  // Emptied before the releases, so that code run by a release can't reach entries that are half
  // gone.
  held.swap(entries);
  for (auto &[key, value] : held) {
    CFRelease(key);
    CFRelease(value);
  }
}

std::vector<std::pair<CFTypeRef, CFTypeRef>>::const_iterator __CFDictionary::find(CFTypeRef key) const {
  return std::find_if(entries.begin(), entries.end(), [key](const auto &entry) { return CFEqual(entry.first, key); });
}

bool __CFDictionary::equals(const Object &other) const {
  // CFEqual has already matched the type IDs, which makes this cast valid. Keys are unique, so
  // equal counts plus a match for every entry here is enough, and order plays no part: {a=1, b=2}
  // equals {b=2, a=1}.
  const auto &theirs = static_cast<const __CFDictionary &>(other);
  if (entries.size() != theirs.entries.size()) return false;
  return std::all_of(entries.begin(), entries.end(), [&theirs](const auto &entry) {
    auto found = theirs.find(entry.first);
    return found != theirs.entries.end() && CFEqual(found->second, entry.second);
  });
}

std::string __CFDictionary::describe() const {
  std::string text =
      ostrel::cf::objectHeader("CFDictionary", this) + "{count = " + std::to_string(entries.size()) + ", entries =>\n";
  for (const auto &[key, value] : entries) {
    text += '\t';
    text += ostrel::cf::indentFollowingLines(ostrel::cf::describe(key)) + " = " +
            ostrel::cf::indentFollowingLines(ostrel::cf::describe(value)) + "\n";
  }
  return text + "}";
}

extern "C" {

CFTypeID CFDictionaryGetTypeID(void) { return kDictionaryTypeId; }

// capacity is only a hint.
CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef, CFIndex capacity) {
  if (capacity < 0) return nullptr;
  try {
    return new __CFDictionary();
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}

CFIndex CFDictionaryGetCount(CFDictionaryRef theDict) {
  const __CFDictionary *d = dictionary(theDict);
  return d == nullptr ? 0 : static_cast<CFIndex>(d->entries.size());
}

const void *CFDictionaryGetValue(CFDictionaryRef theDict, const void *key) {
  const __CFDictionary *d = dictionary(theDict);
  if (d == nullptr || key == nullptr) return nullptr;
  auto found = d->find(key);
  return found == d->entries.end() ? nullptr : found->second;
}

void CFDictionarySetValue(CFMutableDictionaryRef theDict, const void *key, const void *value) {
  __CFDictionary *d = dictionary(theDict);
  if (d == nullptr || key == nullptr || value == nullptr) return;
  auto found = d->find(key);
  if (found != d->entries.end()) {
    // Retained before the old value goes, in case the old value is what holds the new one.
    CFRetain(value);
    CFTypeRef old = found->second;
    // The stored key stays, even when the caller's equal key is a different object. find returns a
    // const iterator, so the entry is written by index.
    d->entries[static_cast<std::size_t>(found - d->entries.begin())].second = value;
    CFRelease(old);
    return;
  }
  try {
    // Both retains happen before the vector tries to grow, so a failed growth has to give both
    // back.
    d->entries.emplace_back(CFRetain(key), CFRetain(value));
  } catch (const std::bad_alloc &) {
    CFRelease(key);
    CFRelease(value);
  }
}

void CFDictionaryRemoveValue(CFMutableDictionaryRef theDict, const void *key) {
  __CFDictionary *d = dictionary(theDict);
  if (d == nullptr || key == nullptr) return;
  auto found = d->find(key);
  if (found == d->entries.end()) return;
  // Copied out because erase invalidates the iterator. The releases come last, when the dictionary
  // no longer refers to either object.
  const auto [oldKey, oldValue] = *found;
  d->entries.erase(found);
  CFRelease(oldKey);
  CFRelease(oldValue);
}

}  // extern "C"
