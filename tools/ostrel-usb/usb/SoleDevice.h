// The one device a command means when its selection does not name one: the one attached device
// with an interface of the class (7, printer, unless --class says otherwise), and of the vendor
// when --vendor is given. Every command that needs one device takes it so; among several it
// guesses nothing and says which options tell them apart.
#ifndef OSTREL_USB_TOOL_SOLEDEVICE_H
#define OSTREL_USB_TOOL_SOLEDEVICE_H

#include <cstdint>
#include <string>
#include <vector>

#include "DeviceSelection.h"

namespace ostrel::tool {

// The selection names a device by itself: its vendor and product, serial number, location, or
// bus and device number.
bool namesADevice(const Selection &selection);

// The location of the one attached device the selection (its vendor, if any) and the class leave.
// Throws a nothing-found Failure when there is none, a usage Failure when there are several.
std::uint32_t soleDeviceLocation(const Selection &selection, std::uint8_t interfaceClass);

// What a candidate tells of itself, to say which options tell candidates apart.
struct Candidate {
  std::uint16_t vendor = 0;
  std::uint16_t product = 0;
  std::string serial;  // empty: none
};
// "--serial or --location", "-d VID:PID, --serial or --location": the options that pick one of
// these devices (a location always does; a serial number when each has its own; -d when their
// identities differ).
std::string optionsThatTellApart(const std::vector<Candidate> &candidates);

}  // namespace ostrel::tool

#endif
