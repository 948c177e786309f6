// The rest of an answer whose first packet was full, in one transfer of many packets. It is read
// asynchronously and, when the time is up, aborted: an aborted read hands over the full packets
// it received, so an answer that is a whole number of packets and has no zero-length packet after
// it is kept, where a timed read of many packets would end in a timeout and drop them.
#ifndef OSTREL_USB_TOOL_RESTOFANSWER_H
#define OSTREL_USB_TOOL_RESTOFANSWER_H

#include <chrono>
#include <cstdint>

#include "Hex.h"
#include "OstrelUsbXface/OstrelUsbXface.h"

namespace ostrel::tool {

struct PacketsRead {
  // kIOReturnSuccess: a short packet (or a zero-length one) ended it, or its room filled;
  // kIOUSBTransactionTimeout: the time ran out (after `count` bytes, whole packets); else the
  // transfer's failure.
  IOReturn status = kIOReturnSuccess;
  std::uint32_t count = 0;  // bytes appended to the answer
};

// Appends to `answer` one transfer of up to `room` bytes (whole packets of `packetSize`) from the
// IN pipe, served through this thread's run loop, which it runs until the transfer ends or the
// deadline passes.
PacketsRead readRestOfAnswer(IOUSBInterfaceInterface190 **client, UInt8 inPipe, std::uint32_t packetSize,
                             std::uint32_t room, std::chrono::steady_clock::time_point deadline, Bytes &answer);

}  // namespace ostrel::tool

#endif
