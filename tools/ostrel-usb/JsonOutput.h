// `list --json`: the inventory as one JSON document, for scripts.
#ifndef OSTREL_USB_TOOL_JSONOUTPUT_H
#define OSTREL_USB_TOOL_JSONOUTPUT_H

#include <string>
#include <vector>

#include "DeviceInventory.h"

namespace ostrel::tool {

// {"devices": [{"vendorId": 14940, "productId": 257, "deviceClass": 0, "locationId": 336592896,
//   "serialNumber": "OST0001", "product": "...", "manufacturer": "...",
//   "interfaces": [{"number": 0, "class": 7}, ...]}, ...]}
// Numbers are JSON numbers; strings a device does not have are empty.
std::string inventoryJson(const std::vector<DeviceEntry> &devices);

}  // namespace ostrel::tool

#endif
