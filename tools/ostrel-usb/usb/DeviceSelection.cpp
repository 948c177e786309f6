#include "DeviceSelection.h"

#include <algorithm>

namespace ostrel::tool {
namespace {

// Nothing wanted, or the device has what is wanted.
template <typename T>
bool agrees(const std::optional<T> &wanted, const std::optional<T> &fact) {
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
  if (!selection.serial) return true;
  return device.serialNumber && device.serialNumber() == selection.serial;
}

}  // namespace ostrel::tool
