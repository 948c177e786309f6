// The location ID of the device a device object stands at, asked of the device itself: a device
// without interfaces (one the kernel left unconfigured, say) has its location too.
#ifndef OSTREL_USB_TOOL_DEVICELOCATION_H
#define OSTREL_USB_TOOL_DEVICELOCATION_H

#include <cstdint>
#include <optional>

#include "OstrelUsbXface/OstrelUsbXface.h"

namespace ostrel::tool {

// nullopt when the object stands at no device or the device does not answer.
std::optional<std::uint32_t> ownLocationOf(OstrelUsbConfiguration &device);

}  // namespace ostrel::tool

#endif
