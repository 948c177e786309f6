/*
 * Folds the common modes into the default mode, comparing pointers first and interned text second.
 */
#include "cf/RunLoopModes.h"

#include "cf/String.h"

extern "C" const CFStringRef kCFRunLoopDefaultMode = __CFStringMakeConstantString("kCFRunLoopDefaultMode");
extern "C" const CFStringRef kCFRunLoopCommonModes = __CFStringMakeConstantString("kCFRunLoopCommonModes");

namespace ostrel::cf {

CFStringRef canonicalMode(CFStringRef mode) {
  if (mode == nullptr) return nullptr;
  static const CFStringRef common = internString(u"kCFRunLoopCommonModes");
  static const CFStringRef standard = internString(u"kCFRunLoopDefaultMode");
  // The constants themselves need no lookup.
  if (mode == kCFRunLoopDefaultMode || mode == kCFRunLoopCommonModes) return standard;
  // A caller may have built the same name at another address, so its text is interned before the
  // pointer comparison below.
  CFStringRef interned = internString(unitsOf(mode));
  return interned == common ? standard : interned;
}

}  // namespace ostrel::cf
