// The registry entries of the attached devices that a selection names, for the commands that
// read a device as a whole (record, list -v): by vendor and product, serial number (as the system
// shows it), location, bus and device number. Entries come in registry order, each the caller's.
#ifndef OSTREL_USB_TOOL_SELECTEDENTRIES_H
#define OSTREL_USB_TOOL_SELECTEDENTRIES_H

#include <vector>

#include "RegistryEntries.h"
#include "Options.h"

namespace ostrel::tool {

// The selection's class is not looked at here: it needs the device's answers.
std::vector<IoOwned> deviceEntriesMatching(const Selection &selection);

}  // namespace ostrel::tool

#endif
