/*
 * Turns the device list into one JSON document, built from the inside out: endpoints go into
 * alternates, alternates into interfaces, interfaces into devices. Members appear in the order of
 * the set and extend calls, so moving a call changes the output. An unknown number, driver or node
 * becomes null through an empty Json, while manufacturer, product and serial number are passed on
 * even when empty.
 */
#include "InventoryJson.h"

#include "UsbWords.h"

namespace ostrel::tool {
namespace {

// The test is for presence, not for value, so a bus number of 0 is written as 0 and only an absent
// one as null. The cast picks the unsigned Json constructor whatever integer type is held.
template <typename T>
Json orNull(const std::optional<T> &value) {
  return value ? Json(static_cast<unsigned>(*value)) : Json();
}

// One address byte feeds three members: 0x81 is written as 129 and as "0x81", and directionName
// reads the same byte, since USB keeps the direction in its top bit.
Json endpointJson(const EndpointDescription &endpoint) {
  return Json::object()
      .set("address", endpoint.address)
      .set("addressHex", hex8(endpoint.address))
      .set("direction", directionName(endpoint.address))
      .set("type", transferTypeName(endpoint.transferType))
      .set("maxPacketSize", endpoint.maxPacketSize)
      .set("interval", endpoint.interval);
}

// {"class", "subClass", "protocol", "kind"}
Json classJson(std::uint8_t interfaceClass, std::uint8_t subClass, std::uint8_t protocol) {
  return Json::object()
      .set("class", interfaceClass)
      .set("subClass", subClass)
      .set("protocol", protocol)
      .set("kind", interfaceKind(interfaceClass, subClass, protocol));
}

Json alternateJson(const AlternateDescription &alternate) {
  Json endpoints = Json::array();
  for (const EndpointDescription &endpoint : alternate.endpoints) endpoints.push(endpointJson(endpoint));
  return Json::object()
      .set("alternateSetting", alternate.alternateSetting)
      .extend(classJson(alternate.interfaceClass, alternate.interfaceSubClass, alternate.interfaceProtocol))
      .set("endpoints", endpoints);
}

Json interfaceJson(const InterfaceEntry &interface, const std::vector<AlternateDescription> &all) {
  Json alternates = Json::array();
  // The device holds the alternates of all its interfaces in a single list, so each interface
  // picks out its own by number; one without a match gets an empty array.
  for (const AlternateDescription &alternate : all)
    if (alternate.interfaceNumber == interface.number) alternates.push(alternateJson(alternate));
  return Json::object()
      .set("number", interface.number)
      .extend(classJson(interface.interfaceClass, interface.interfaceSubClass, interface.interfaceProtocol))
      .set("alternateSetting", interface.alternateSetting)
      .set("kernelDriver", interface.kernelDriver.empty() ? Json() : Json(interface.kernelDriver))
      .set("alternates", alternates);
}

Json notAnsweredJson(const std::vector<std::string> &parts) {
  Json list = Json::array();
  for (const std::string &part : parts) list.push(part);
  return list;
}

Json deviceJson(const DeviceEntry &device) {
  Json interfaces = Json::array();
  for (const InterfaceEntry &interface : device.interfaces)
    interfaces.push(interfaceJson(interface, device.alternates));
  // extend places the ID and location members directly on the device, not in nested objects.
  return Json::object()
      .set("bus", orNull(device.busNumber))
      .set("device", orNull(device.deviceAddress))
      .extend(usbIdsJson(device.vendor, device.product))
      .set("manufacturer", device.manufacturer)
      .set("product", device.productName)
      .set("serialNumber", device.serial)
      .set("notAnswered", notAnsweredJson(device.notAnswered))
      .extend(locationJson(device.location))
      .set("deviceClass", device.deviceClass)
      .set("usbVersion", device.usbVersion ? Json(usbVersionText(*device.usbVersion)) : Json())
      .set("speed", device.speed ? Json(speedName(*device.speed)) : Json())
      .set("node", device.node.empty() ? Json() : Json(device.node))
      .set("interfaces", interfaces);
}

}  // namespace

Json inventoryJson(const std::vector<DeviceEntry> &devices, const std::function<Json(const DeviceEntry &)> &more) {
  Json list = Json::array();
  for (const DeviceEntry &device : devices) {
    Json entry = deviceJson(device);
    // An empty std::function tests false, and calling it would throw, so the check lets callers
    // leave `more` out. Its members come after the device's own.
    if (more) entry.extend(more(device));
    list.push(std::move(entry));
  }
  return Json::object().set("devices", list);
}

}  // namespace ostrel::tool
