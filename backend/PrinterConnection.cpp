#include "PrinterConnection.h"

#include "AttachedPrinters.h"

namespace ostrel::backend {

PrinterConnection::PrinterConnection(const AttachedPrinter &printer) : handle_(CreateUsbInterface(0, 0, 0)) {
  IOUSBInterfaceInterface190 **current = nullptr;
  UsbInterfaceGetInterfaceHandleWithLocationID(handle_, &current, printer.location);
  // The library stops at the first interface at the location; the device's other interfaces
  // follow it, so step on while the location stays the same.
  while (current != nullptr) {
    UInt32 location = 0;
    UInt8 number = 0;
    UInt8 interfaceClass = 0;
    if (UsbInterfaceGetLocationID(handle_, &location) != printer.location) break;
    (*current)->GetInterfaceNumber(current, &number);
    if (UsbInterfaceGetDeviceClass(handle_, &interfaceClass) == kUSBPrintingInterfaceClass &&
        number == printer.interfaceNumber) {
      found_ = true;
      return;
    }
    current = handle_->GetNextInterface();
  }
}

PrinterConnection::~PrinterConnection() {
  close();
  ReleaseUsbInterface(handle_);
}

IOReturn PrinterConnection::open() {
  const IOReturn status = UsbInterfaceOpen(handle_);
  open_ = status == kIOReturnSuccess;
  return status;
}

void PrinterConnection::close() {
  if (!open_) return;
  UsbInterfaceClose(handle_);
  open_ = false;
}

}  // namespace ostrel::backend
