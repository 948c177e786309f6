// Whether the bus of real devices reaches this machine's USB at all, told in a person's words when
// it does not: "no printer is attached" and "this machine's USB cannot be reached" are different
// troubles with different remedies.
#ifndef OSTREL_USB_TOOL_USBAVAILABILITY_H
#define OSTREL_USB_TOOL_USBAVAILABILITY_H

#include <optional>
#include <string>

#include "Failure.h"
#include "OstrelUsbXface/platform/IOKitUSB.h"

namespace ostrel::tool {

// The failure for a bus that reaches no USB devices at all (exit code 1, "cannot reach the USB
// devices of this system: ..." with a hint of its own); none when it reaches them. `started` is
// what choosing the bus returned.
std::optional<Failure> unreachableUsb(IOReturn started);

}  // namespace ostrel::tool

#endif
