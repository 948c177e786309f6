// An interface opened for a command that transfers synchronously (exchange, print): opened once
// another program lets go of it (or refused with the reason), and closed again whatever happens,
// which aborts what is pending and gives the kernel's driver back.
#ifndef OSTREL_USB_TOOL_OPENEDINTERFACE_H
#define OSTREL_USB_TOOL_OPENEDINTERFACE_H

#include "InterfaceFinder.h"
#include "InterfacePipes.h"

namespace ostrel::tool {

class OpenedInterface {
 public:
  // Throws the status's Failure ("cannot open the interface ...") when it cannot be opened.
  OpenedInterface(const FoundInterface &found, int retries);
  ~OpenedInterface();
  OpenedInterface(const OpenedInterface &) = delete;
  OpenedInterface &operator=(const OpenedInterface &) = delete;

  UsbInterfaceHandle handle() const { return handle_; }
  InterfacePipes pipes() const { return pipesOf(*handle_); }

 private:
  UsbInterfaceHandle handle_;
};

}  // namespace ostrel::tool

#endif
