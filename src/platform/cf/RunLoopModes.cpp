#include "cf/RunLoopModes.h"

#include "cf/String.h"

extern "C" const CFStringRef kCFRunLoopDefaultMode = __CFStringMakeConstantString("kCFRunLoopDefaultMode");
extern "C" const CFStringRef kCFRunLoopCommonModes = __CFStringMakeConstantString("kCFRunLoopCommonModes");

namespace ostrel::cf {

CFStringRef canonicalMode(CFStringRef mode) {
  if (mode == nullptr) return nullptr;
  CFStringRef interned = internString(unitsOf(mode));
  return interned == internString(u"kCFRunLoopCommonModes") ? internString(u"kCFRunLoopDefaultMode") : interned;
}

}  // namespace ostrel::cf
