// The registry's entries as a selection sees them, and the device entries a selection names, for
// the commands that find a device (or an interface) in the registry rather than through the
// library: record, and the finder of an interface by bus and device number.
#ifndef OSTREL_USB_TOOL_SELECTEDENTRIES_H
#define OSTREL_USB_TOOL_SELECTEDENTRIES_H

#include <vector>

#include "DeviceSelection.h"
#include "RegistryEntries.h"

namespace ostrel::tool {

// What a device entry, or an interface entry, tells without asking the device: its identity,
// location, bus and device number, the classes of its interfaces (or its own, for an interface),
// and the serial number the system shows. The entry must stay held while the facts are used.
DeviceFacts registryFacts(io_registry_entry_t entry);

// The device entries the selection names, in registry order, each the caller's.
std::vector<IoOwned> selectedDeviceEntries(const Selection &selection);

}  // namespace ostrel::tool

#endif
