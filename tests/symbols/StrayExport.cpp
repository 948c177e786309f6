// A library with one export that belongs to no declared API, next to a declared one: the check
// must name the stray one and pass the declared one.
#include "OstrelUsbXface/OstrelTrace.h"

namespace ostrel::internal {
__attribute__((visibility("default"))) int helper(int value) { return value + 1; }
}  // namespace ostrel::internal

extern "C" void TraceStopLog(void) {}
