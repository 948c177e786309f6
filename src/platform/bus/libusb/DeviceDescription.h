// What a device looks like, from the descriptors libusb has already read (no request to the
// device). libusb passes on some malformed descriptors as it parsed them: an alternate setting
// may count endpoints it has no array for (an extra descriptor ran past wTotalLength), a count
// may come without its array. Every count is checked against its pointer before use, and a
// device is described as far as it can be read.
#ifndef OSTREL_PLATFORM_BUS_LIBUSB_DEVICEDESCRIPTION_H
#define OSTREL_PLATFORM_BUS_LIBUSB_DEVICEDESCRIPTION_H

#include <libusb.h>

#include <vector>

#include "bus/Bus.h"
#include "bus/linux/LocationId.h"

namespace ostrel::platform::libusbbus {

// The interfaces of a configuration, each in the alternate setting it is presented in
// (bus/AlternateSetting.h), by interface number. An interface without a readable alternate
// setting is left out; an alternate setting whose endpoints cannot be read is listed without
// endpoints.
std::vector<InterfaceInfo> describeConfiguration(const libusb_config_descriptor &config);

// What the device's descriptors, as libusb already read them, say about it; its location ID is
// assigned by `locations`.
DeviceInfo describeDevice(libusb_device *device, linuxusb::LocationIds &locations);

}  // namespace ostrel::platform::libusbbus

#endif
