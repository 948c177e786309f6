/*
 * Sends requests through the user client pointer taken from the interface object at construction.
 * Calls are tried first, and the interface is opened only on kIOReturnNotOpen, so one the caller
 * holds open is left alone. openedHere_ records a successful open, which the destructor undoes and
 * which rules out a second attempt.
 */
#include "InterfaceRequests.h"

namespace ostrel::printer {

InterfaceRequests::InterfaceRequests(OstrelUsbInterface &object) : client_(object.mInterface) {}

InterfaceRequests::~InterfaceRequests() {
  // What the close says is nobody's: the requests' own statuses have been handed back already.
  if (openedHere_) (*client_)->USBInterfaceClose(client_);
}

IOReturn InterfaceRequests::interfaceNumber(UInt8 *number) const {
  if (IOReturn status = usable()) return status;
  return (*client_)->GetInterfaceNumber(client_, number);
}

IOReturn InterfaceRequests::alternateSetting(UInt8 *alternate) const {
  if (IOReturn status = usable()) return status;
  return (*client_)->GetAlternateSetting(client_, alternate);
}

// Dereferences client_ unchecked, so callers must have passed usable() first.
IOReturn InterfaceRequests::openHere() {
  const IOReturn status = (*client_)->USBInterfaceOpen(client_);
  if (status == kIOReturnSuccess) openedHere_ = true;
  return status;
}

IOReturn InterfaceRequests::send(IOUSBDevRequest &request) {
  if (IOReturn status = usable()) return status;
  IOReturn status = (*client_)->ControlRequest(client_, 0, &request);
  // Other failures go back untouched; UsbPrinterSoftReset needs to see kIOUSBPipeStalled to try
  // its second form.
  if (status != kIOReturnNotOpen || openedHere_) return status;
  if (IOReturn opened = openHere()) return opened;
  return (*client_)->ControlRequest(client_, 0, &request);
}

IOReturn InterfaceRequests::clearBulkPipes() {
  if (IOReturn status = usable()) return status;
  UInt8 endpoints = 0;
  IOReturn status = (*client_)->GetNumEndpoints(client_, &endpoints);
  if (status == kIOReturnNotOpen && !openedHere_) {
    if (IOReturn opened = openHere()) return opened;
    status = (*client_)->GetNumEndpoints(client_, &endpoints);
  }
  if (status != kIOReturnSuccess) return status;
  IOReturn first = kIOReturnSuccess;
  // Reference 0 is the default control pipe, so counting starts at 1. The counter is wider than
  // UInt8 so that it can pass 255.
  for (unsigned reference = 1; reference <= endpoints; ++reference) {
    const UInt8 pipe = static_cast<UInt8>(reference);
    UInt8 direction = 0, number = 0, transferType = 0, interval = 0;
    UInt16 packetSize = 0;
    IOReturn result =
        (*client_)->GetPipeProperties(client_, pipe, &direction, &number, &transferType, &packetSize, &interval);
    if (result == kIOReturnSuccess && transferType == kUSBBulk)
      result = (*client_)->ClearPipeStallBothEnds(client_, pipe);
    // A failing pipe does not stop the rest; the earliest failure is what gets returned.
    if (first == kIOReturnSuccess) first = result;
  }
  return first;
}

}  // namespace ostrel::printer
