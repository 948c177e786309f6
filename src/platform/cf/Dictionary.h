// Dictionaries of retained objects, keys compared with CFEqual. They are small (matching
// dictionaries, properties), so the entries are kept in insertion order and searched in turn.
#ifndef OSTREL_PLATFORM_CF_DICTIONARY_H
#define OSTREL_PLATFORM_CF_DICTIONARY_H

#include <utility>
#include <vector>

#include "cf/Object.h"

struct __CFDictionary final : ostrel::cf::Object {
  __CFDictionary();
  ~__CFDictionary() override;

  bool equals(const Object &other) const override;
  std::string describe() const override;

  // The entry whose key equals key, or entries.end().
  std::vector<std::pair<CFTypeRef, CFTypeRef>>::const_iterator find(CFTypeRef key) const;

  std::vector<std::pair<CFTypeRef, CFTypeRef>> entries;  // key, value; both retained
};

#endif
