/*
 * Answers a control request with kIOReturnNoDevice and, given done, zero bytes.
 */
#include "bus/EmptyBus.h"

namespace ostrel::platform {

IOReturn EmptyBus::controlRequest(DeviceId, const ControlSetup &, void *, std::uint32_t, std::uint32_t *done) {
  if (done != nullptr) *done = 0;
  return kIOReturnNoDevice;
}

}  // namespace ostrel::platform
