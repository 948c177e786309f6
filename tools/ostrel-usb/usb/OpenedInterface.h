// An interface opened for a command that transfers synchronously (exchange, print): opened once
// another program lets go of it (or refused with the reason), and closed again whatever happens,
// which aborts what is pending and gives the kernel's driver back.
#ifndef OSTREL_USB_TOOL_OPENEDINTERFACE_H
#define OSTREL_USB_TOOL_OPENEDINTERFACE_H

#include "InterfaceFinder.h"

namespace ostrel::tool {

// The user client and pipes of the open interface, for the transfers the tool makes itself: the
// library's own reads clear a stalled or silent pipe and then report the clearing's success, so an
// exchange that must tell a stall, a silence and an empty answer apart reads through the pipes the
// library opened.
struct InterfacePipes {
  IOUSBInterfaceInterface190 **client = nullptr;  // nullptr: the object stands at no interface
  UInt8 in = 0;                                   // pipe references; 0 for none
  UInt8 out = 0;
  UInt32 inPacketSize = 0;
  UInt32 outPacketSize = 0;
};

class OpenedInterface {
 public:
  // Throws the status's Failure ("cannot open the interface ...") when it cannot be opened.
  OpenedInterface(const FoundInterface &found, int retries);
  ~OpenedInterface();
  OpenedInterface(const OpenedInterface &) = delete;
  OpenedInterface &operator=(const OpenedInterface &) = delete;

  UsbInterfaceHandle handle() const { return handle_; }
  // The pipes opening took.
  InterfacePipes pipes() const;

 private:
  UsbInterfaceHandle handle_;
};

}  // namespace ostrel::tool

#endif
