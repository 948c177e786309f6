// A device on one line, as lsusb writes it, with its serial number and location: what `list`
// shows of each device and `doctor` heads each device's findings with.
#ifndef OSTREL_USB_TOOL_DEVICELINE_H
#define OSTREL_USB_TOOL_DEVICELINE_H

#include <string>

#include "Inventory.h"

namespace ostrel::tool {

// "Bus 020 Device 001: ID 3a5c:0101 Ostrel Ostrel Desk Printer, serial OST0001, location 0x14100000\n"
std::string deviceLine(const DeviceEntry &device);

}  // namespace ostrel::tool

#endif
