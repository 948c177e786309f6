// A seam for the write-length tests: this program's CFDataGetLength takes the place of the
// platform's (the program's own symbols come first), so that one chosen data object can claim a
// length no test could allocate. Every other object answers through the platform.
#include <dlfcn.h>

#include "WriteLimitSeam.h"

namespace ostrel::test {

CFDataRef claimedObject = nullptr;
CFIndex claimedLength = 0;

}  // namespace ostrel::test

extern "C" __attribute__((visibility("default"))) CFIndex CFDataGetLength(CFDataRef theData) {
  if (theData != nullptr && theData == ostrel::test::claimedObject) return ostrel::test::claimedLength;
  using Real = CFIndex (*)(CFDataRef);
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "CFDataGetLength"));
  return real(theData);
}

#if defined(__SANITIZE_ADDRESS__)
// Allocations above 1 GiB fail instead of succeeding or aborting, so that a write's copy block
// can be refused.
extern "C" __attribute__((visibility("default"))) const char *__asan_default_options() {
  return "allocator_may_return_null=1:max_allocation_size_mb=1024";
}
#endif
