// A library whose exports mix declared API with what must never be exported: a function of no
// declared API and a private helper of an exported class. The check must name exactly those two
// and pass the declared ones (a C function, a public method).
#include "OstrelUsbXface/OstrelTrace.h"
#include "OstrelUsbXface/OstrelUsbConfiguration.h"

namespace ostrel::internal {
__attribute__((visibility("default"))) int helper(int value) { return value + 1; }
}  // namespace ostrel::internal

extern "C" void TraceStopLog(void) {}

void OstrelUsbConfiguration::Close() {}
void OstrelUsbConfiguration::DropDevice() {}
