// The simulator description (docs/simulator.md, format 2) of a device read by `record`: its exact
// descriptors and strings with a readable view of the same, its speed, bus address and kernel
// drivers as the system showed them, its printer interfaces' answers, and responders that answer
// the recorded requests as the device did.
#ifndef OSTREL_USB_TOOL_SIMULATORDESCRIPTION_H
#define OSTREL_USB_TOOL_SIMULATORDESCRIPTION_H

#include <optional>
#include <string>

#include "DeviceAnswers.h"
#include "ExchangeRecorder.h"
#include "Json.h"

namespace ostrel::tool {

// The document, ready to be loaded with --sim. Throws a usage Failure when the details lack what
// a description needs (the device or configuration descriptor).
Json simulatorDescription(const DeviceAnswers &details, const std::optional<RecordedExchanges> &exchanges);

}  // namespace ostrel::tool

#endif
