// The options that pick a device or interface, for every command that picks one: -d, -s, --vendor,
// --product, --class, --serial and --location, read, checked and excluding each other alike on
// every command. What they select is decided in DeviceSelection.h; the device a command that needs
// one takes when they name none, in SoleDevice.h.
#ifndef OSTREL_USB_TOOL_SELECTIONOPTIONS_H
#define OSTREL_USB_TOOL_SELECTIONOPTIONS_H

#include <string>

#include "CommandLine.h"
#include "DeviceSelection.h"

namespace ostrel::tool {

// -d VID[:PID], -s [[BUS]:][DEVNUM], --vendor HEX[:HEX], --product, --class, --serial and
// --location. classHelp says what --class does for the command.
void addSelectionOptions(Command &command, Selection &selection, const std::string &classHelp);
// The same for a command that works on one device: a product needs its vendor.
void addDeviceSelection(Command &command, Selection &selection, const std::string &classHelp);
// The same for a command that works on one interface (class 7 unless --class says otherwise).
void addInterfaceSelection(Command &command, Selection &selection);

}  // namespace ostrel::tool

#endif
