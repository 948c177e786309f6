#include "DeviceLocation.h"

namespace ostrel::tool {
namespace {

// The class keeps its device's user client to itself and has no getter for the location. A
// pointer to the protected member, formed where the class allows it, reaches the client of the
// object as it is, without copying or recasting it.
struct UserClientAccess : OstrelUsbConfiguration {
  static IOUSBDeviceInterface **clientOf(OstrelUsbConfiguration &device) {
    return device.*(&UserClientAccess::mDevice);
  }
};

}  // namespace

std::optional<std::uint32_t> ownLocationOf(OstrelUsbConfiguration &device) {
  IOUSBDeviceInterface **client = UserClientAccess::clientOf(device);
  if (client == nullptr) return std::nullopt;
  UInt32 location = 0;
  if ((*client)->GetLocationID(client, &location) != kIOReturnSuccess) return std::nullopt;
  return location;
}

}  // namespace ostrel::tool
