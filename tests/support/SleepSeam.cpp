// The clock seam of the tests: this definition of sleep(3) takes the place of the C library's in
// every test program (the program's own symbols come first), so the library's one-second waits
// are recorded in the platform call log and advance nothing but a counter.
#include <unistd.h>

#include "OstrelUsbXface/platform/PlatformControl.h"
#include "SimulatorFixture.h"

extern "C" __attribute__((visibility("default"))) unsigned int sleep(unsigned int seconds) {
  ostrel::platform::PlatformCall call;
  call.name = "sleep";
  call.args = {static_cast<std::int64_t>(seconds)};
  ostrel::platform::recordCall(call);
  ostrel::test::sleptSeconds += seconds;
  return 0;
}
