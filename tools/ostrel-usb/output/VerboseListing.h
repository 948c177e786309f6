// What `list -v` shows beside the registry's view of a device: what the device itself answers, as
// `record` captures it: its strings in every language it lists, and its printer interfaces'
// device IDs (and port status, where it was asked).
#ifndef OSTREL_USB_TOOL_VERBOSELISTING_H
#define OSTREL_USB_TOOL_VERBOSELISTING_H

#include <string>

#include "DeviceAnswers.h"
#include "Json.h"

namespace ostrel::tool {

// The lines, indented by two spaces; each request the device refused says so with its status.
std::string answerLines(const DeviceAnswers &details);
// The same for JSON: "languages", "strings" and, per printer interface, "printerInterfaces".
Json answersJson(const DeviceAnswers &details);

}  // namespace ostrel::tool

#endif
