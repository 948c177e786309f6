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

// Whether the call log records, and whether a fault is injected or fault points are counted.
// Tested on every call, without a lock or a call: most runs do neither.
extern std::atomic<bool> logOn;
extern std::atomic<bool> faultsEngaged;

// True while the call log records.
inline bool logEnabled() { return logOn.load(std::memory_order_relaxed); }
// Appends a call to the log (does nothing while the log is off).
void log(std::string_view name, std::initializer_list<std::int64_t> args, IOReturn status = kIOReturnSuccess,
         std::string_view text = {});

// Counts this call of `operation` and returns the status injected for it, or kIOReturnSuccess when
// the call should do its work. Costs one load while no fault is injected.
IOReturn countAndFindFault(std::string_view operation);
inline IOReturn fault(std::string_view operation) {
  return faultsEngaged.load(std::memory_order_relaxed) ? countAndFindFault(operation) : kIOReturnSuccess;
}

// Live objects, kept by the code that makes and frees them.
extern std::atomic<std::size_t> liveCfObjects;
extern std::atomic<std::size_t> liveIoObjects;
extern std::atomic<std::size_t> livePlugIns;
extern std::atomic<std::size_t> liveUserClients;

}  // namespace ostrel::platform::diag

#endif
