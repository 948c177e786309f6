// `list --json`: the inventory as one JSON document, for scripts.
#ifndef OSTREL_USB_TOOL_INVENTORYJSON_H
#define OSTREL_USB_TOOL_INVENTORYJSON_H

#include <functional>
#include <vector>

#include "Inventory.h"
#include "Json.h"

namespace ostrel::tool {

// {"devices": [device, ...]}, each device with its keys in this order:
//   bus, device, vendorId, vendorIdHex, productId, productIdHex, manufacturer, product,
//   serialNumber, locationId, locationIdHex, deviceClass, usbVersion, speed, node, interfaces
// and each interface with
//   number, class, subClass, protocol, kind, alternateSetting, kernelDriver, alternates
// and each of its alternates with
//   alternateSetting, class, subClass, protocol, kind, endpoints
// and each endpoint with
//   address, addressHex, direction, type, maxPacketSize, interval.
// Numbers are JSON numbers, with IDs and locations also as hex strings; strings a device does not
// have are empty; what the bus does not know (a simulated device's node, say) is null.
// `more` gives members to add at the end of each device (list -v adds what the device answers).
Json inventoryJson(const std::vector<DeviceEntry> &devices, const std::function<Json(const DeviceEntry &)> &more = {});

}  // namespace ostrel::tool

#endif
