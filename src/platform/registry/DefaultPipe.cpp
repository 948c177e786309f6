#include "registry/DefaultPipe.h"

#include <algorithm>
#include <cstdint>

namespace ostrel::platform::registry {
namespace {

// The same bound as on the real platform's default pipe.
constexpr std::uint32_t kControlTimeoutMs = 5000;

}  // namespace

IOReturn sendOnDefaultPipe(Bus &bus, DeviceId device, IOUSBDevRequest &request) {
  const ControlSetup setup{request.bmRequestType, request.bRequest, request.wValue, request.wIndex, request.wLength};
  std::uint8_t nothing = 0;  // a request without a data stage
  std::uint32_t done = 0;
  const IOReturn status =
      bus.controlRequest(device, setup, request.pData != nullptr ? request.pData : &nothing, kControlTimeoutMs, &done);
  request.wLenDone = status == kIOReturnSuccess ? std::min<std::uint32_t>(done, request.wLength) : 0;
  return status;
}

}  // namespace ostrel::platform::registry
