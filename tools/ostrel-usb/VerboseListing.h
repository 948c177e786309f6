// `list -v`: every detail a device answers, as `record` captures it: its descriptors field by
// field, its strings in every language, and its printer interfaces' device IDs and port status.
#ifndef OSTREL_USB_TOOL_VERBOSELISTING_H
#define OSTREL_USB_TOOL_VERBOSELISTING_H

#include <string>

#include "DeviceDetails.h"
#include "Options.h"

namespace ostrel::tool {

// The listing of the devices the filter selects, and how many there were.
std::string verboseListing(const Selection &filter, unsigned *devices);

// One device's details, as the listing shows them.
std::string describeDetails(const DeviceDetails &details);

}  // namespace ostrel::tool

#endif
