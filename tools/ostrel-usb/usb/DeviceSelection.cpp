/*
 * Matches one device's facts against a selection, and puts the same selection into words. Criteria
 * left empty hold nothing back, so an empty selection matches every device and is described by an
 * empty text.
 */
#include "DeviceSelection.h"

#include <algorithm>

#include "Numbers.h"

namespace ostrel::tool {
namespace {

// Nothing wanted, or the device has what is wanted.
template <typename T>
bool agrees(const std::optional<T> &wanted, const std::optional<T> &fact) {
  // An empty fact is unequal to a wanted value, so a device that does not tell it is not matched.
  return !wanted || fact == wanted;
}

}  // namespace

bool selects(const Selection &selection, const DeviceFacts &device) {
  if (!agrees(selection.vendor, device.vendor) || !agrees(selection.product, device.product)) return false;
  if (!agrees(selection.location, device.location)) return false;
  if (!agrees(selection.busNumber, device.busNumber) || !agrees(selection.deviceAddress, device.deviceAddress))
    return false;
  if (selection.interfaceClass &&
      std::find(device.classes.begin(), device.classes.end(), *selection.interfaceClass) == device.classes.end())
    return false;
  // The serial number stays last because calling for it may cost a request to the device; a
  // mismatch above returns before that.
  if (!selection.serial) return true;
  return device.serialNumber && device.serialNumber() == selection.serial;
}

std::string describeSelection(const Selection &selection) {
  std::string text;
  // Puts a space between parts but none before the first, whichever criterion that turns out to
  // be.
  auto add = [&text](const std::string &part) { text += (text.empty() ? "" : " ") + part; };
  if (selection.vendor && selection.product) {
    add(formatUsbIds(*selection.vendor, *selection.product));
  } else if (selection.vendor) {
    add("of vendor " + formatUsbId(*selection.vendor));
  } else if (selection.product) {
    add("of product " + formatUsbId(*selection.product));
  }
  if (selection.interfaceClass) add("with an interface of class " + describeClass(*selection.interfaceClass));
  if (selection.serial) add("with serial number \"" + *selection.serial + "\"");
  if (selection.location) add("at location " + formatLocationId(*selection.location));
  if (selection.busNumber) add("on bus " + std::to_string(*selection.busNumber));
  if (selection.deviceAddress) add("with device number " + std::to_string(*selection.deviceAddress));
  return text;
}

}  // namespace ostrel::tool
