// The user client and pipes of an interface object, for the transfers the tool makes itself:
// the library's own reads clear a stalled or silent pipe and then report the clearing's success,
// so an exchange that must tell a stall, a silence and an empty answer apart reads through the
// pipes the library opened.
#ifndef OSTREL_USB_TOOL_INTERFACEPIPES_H
#define OSTREL_USB_TOOL_INTERFACEPIPES_H

#include "OstrelUsbXface/OstrelUsbXface.h"

namespace ostrel::tool {

struct InterfacePipes {
  IOUSBInterfaceInterface190 **client = nullptr;  // nullptr: the object stands at no interface
  UInt8 in = 0;   // pipe references; 0 for none
  UInt8 out = 0;
  UInt32 inPacketSize = 0;
  UInt32 outPacketSize = 0;
};

// The pipes the object took when it opened its interface.
InterfacePipes pipesOf(OstrelUsbInterface &interface);

}  // namespace ostrel::tool

#endif
