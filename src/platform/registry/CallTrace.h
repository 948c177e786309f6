// Every registry and user-client call starts the same way: ask the fault injector whether this
// call should fail, and either way record it in the call log with the status it ends with.
#ifndef OSTREL_PLATFORM_REGISTRY_CALLTRACE_H
#define OSTREL_PLATFORM_REGISTRY_CALLTRACE_H

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "diagnostics/Diagnostics.h"

namespace ostrel::platform::registry {

// Runs work() unless a fault is injected for `name`, logs the call and returns its status.
// Arguments are taken on entry, so an in/out size is logged with the value it came in with.
template <typename Work>
IOReturn traced(std::string_view name, std::initializer_list<std::int64_t> args, Work &&work) {
  IOReturn status = diag::fault(name);
  if (status == kIOReturnSuccess) status = work();
  if (diag::logEnabled()) diag::log(name, args, status);
  return status;
}

}  // namespace ostrel::platform::registry

#endif
