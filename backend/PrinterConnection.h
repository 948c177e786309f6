// The library's interface handle standing at one attached printer interface (found by its
// location and interface number, never by identity, which twins share), opened for a job and
// closed again whatever happens, which gives the interface back to the kernel's printer driver.
#ifndef OSTREL_BACKEND_PRINTERCONNECTION_H
#define OSTREL_BACKEND_PRINTERCONNECTION_H

#include "OstrelUsbXface/OstrelUsbXface.h"

namespace ostrel::backend {

struct AttachedPrinter;

class PrinterConnection {
 public:
  explicit PrinterConnection(const AttachedPrinter &printer);
  ~PrinterConnection();
  PrinterConnection(const PrinterConnection &) = delete;
  PrinterConnection &operator=(const PrinterConnection &) = delete;

  // The handle stands at the printer's interface.
  bool found() const { return found_; }
  UsbInterfaceHandle handle() const { return handle_; }

  // UsbInterfaceOpen's status.
  IOReturn open();
  bool isOpen() const { return open_; }
  void close();

 private:
  UsbInterfaceHandle handle_;
  bool found_ = false;
  bool open_ = false;
};

}  // namespace ostrel::backend

#endif
