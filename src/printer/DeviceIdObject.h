// The object behind a UsbPrinterDeviceIdHandle: a parsed device ID. Internal to the library.
#ifndef OSTREL_PRINTER_DEVICEIDOBJECT_H
#define OSTREL_PRINTER_DEVICEIDOBJECT_H

#include "DeviceIdParser.h"

struct OstrelUsbPrinterDeviceId {
  ostrel::printer::ParsedDeviceId parsed;
};

#endif
