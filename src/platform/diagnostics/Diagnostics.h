// What the platform's own code uses of the diagnostics: the call log, fault injection and the
// counters of live objects. Tests read them through PlatformControl.h.
#ifndef OSTREL_PLATFORM_DIAGNOSTICS_H
#define OSTREL_PLATFORM_DIAGNOSTICS_H

#include <atomic>
#include <cstddef>
#include <initializer_list>
#include <string_view>

#include "OstrelUsbXface/platform/PlatformControl.h"

namespace ostrel::platform::diag {

// True while the call log records; cheap enough to test on every call.
bool logEnabled();
// Appends a call to the log (does nothing while the log is off).
void log(std::string_view name, std::initializer_list<std::int64_t> args, IOReturn status = kIOReturnSuccess,
         std::string_view text = {});

// Counts this call of `operation` and returns the status injected for it, or kIOReturnSuccess when
// the call should do its work. Cheap while no fault is injected.
IOReturn fault(std::string_view operation);

// Live objects, kept by the code that makes and frees them.
extern std::atomic<std::size_t> liveCfObjects;
extern std::atomic<std::size_t> liveIoObjects;
extern std::atomic<std::size_t> livePlugIns;
extern std::atomic<std::size_t> liveUserClients;

}  // namespace ostrel::platform::diag

#endif
