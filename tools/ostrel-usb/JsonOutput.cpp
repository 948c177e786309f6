/*
 * Builds the inventory directly in the JSON library's default object type, which sorts keys
 * alphabetically, so the order written here is not the order in the text.
 */
#include "JsonOutput.h"

#include <nlohmann/json.hpp>

namespace ostrel::tool {

std::string inventoryJson(const std::vector<DeviceEntry> &devices) {
  nlohmann::json list = nlohmann::json::array();
  for (const DeviceEntry &device : devices) {
    // Made an array explicitly, so that a device without interfaces gets [] and not null.
    nlohmann::json interfaces = nlohmann::json::array();
    for (const InterfaceEntry &interface : device.interfaces) {
      // The library reads a list of pairs that each start with a string as an object, here
      // {"class": 7, "number": 0} for a printer's first interface.
      interfaces.push_back({{"number", interface.number}, {"class", interface.interfaceClass}});
    }
    list.push_back({{"vendorId", device.vendor},
                    {"productId", device.product},
                    {"deviceClass", device.deviceClass},
                    {"locationId", device.location},
                    {"serialNumber", device.serial},
                    {"product", device.productName},
                    {"manufacturer", device.manufacturer},
                    {"interfaces", interfaces}});
  }
  // Strings from devices are not trusted to be UTF-8: replace what is not, rather than throw.
  return nlohmann::json{{"devices", list}}.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace ostrel::tool
