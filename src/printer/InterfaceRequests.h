// Control requests to the interface an interface object stands at, sent through its user client
// on the device's default pipe. The interface is opened for them when it is closed, and closed
// again when the requests are done; an interface the caller has open stays as it is. The object's
// status is never touched. Internal to the library.
#ifndef OSTREL_PRINTER_INTERFACEREQUESTS_H
#define OSTREL_PRINTER_INTERFACEREQUESTS_H

#include "OstrelUsbXface/OstrelUsbInterface.h"

namespace ostrel::printer {

class InterfaceRequests {
 public:
  explicit InterfaceRequests(OstrelUsbInterface &object);
  // Closes the interface when it was opened here.
  ~InterfaceRequests();
  InterfaceRequests(const InterfaceRequests &) = delete;
  InterfaceRequests &operator=(const InterfaceRequests &) = delete;

  // kIOReturnNoDevice when the object stands at no interface.
  IOReturn usable() const { return client_ != nullptr ? kIOReturnSuccess : kIOReturnNoDevice; }
  // The interface's number and the alternate setting it is in.
  IOReturn interfaceNumber(UInt8 *number) const;
  IOReturn alternateSetting(UInt8 *alternate) const;

  // One request; on a closed interface, the interface is opened and the request sent again.
  IOReturn send(IOUSBDevRequest &request);
  // Clears the halt of each bulk pipe of the interface (opening it first when it is closed).
  IOReturn clearBulkPipes();

 private:
  IOReturn openHere();

  IOUSBInterfaceInterface190 **client_;
  bool openedHere_ = false;
};

}  // namespace ostrel::printer

#endif
