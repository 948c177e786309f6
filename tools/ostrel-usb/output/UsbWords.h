// USB values in the words `list` shows them in: what an interface is for, how fast a device runs,
// which way and how an endpoint carries data.
#ifndef OSTREL_USB_TOOL_USBWORDS_H
#define OSTREL_USB_TOOL_USBWORDS_H

#include <cstdint>
#include <string>

namespace ostrel::tool {

// "printer, bidirectional" (7/1/2), "IPP over USB" (7/1/4), "vendor-specific" (255/x/x): the
// class's name, made more precise by the subclass and protocol where those say something.
std::string interfaceKind(std::uint8_t interfaceClass, std::uint8_t subClass, std::uint8_t protocol);
// "7/1/2 printer, bidirectional"
std::string describeInterface(std::uint8_t interfaceClass, std::uint8_t subClass, std::uint8_t protocol);

// kUSBDeviceSpeed...: "high"; "high (480 Mbit/s)".
const char *speedName(std::uint8_t speed);
std::string describeSpeed(std::uint8_t speed);

// bcdUSB 0x0200 -> "2.00", 0x0110 -> "1.10", as lsusb writes it.
std::string usbVersionText(std::uint16_t bcd);

// "bulk", "interrupt", "isochronous", "control"
const char *transferTypeName(std::uint8_t transferType);
// "in" or "out" by bit 7 of the address
const char *directionName(std::uint8_t endpointAddress);

}  // namespace ostrel::tool

#endif
