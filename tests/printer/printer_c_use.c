/* The printer class's functions from C: a C11 translation unit that reads the device ID, the port
 * status and resets the printer of the standard test printer with a Brother device ID. Returns 0
 * when every step answered as expected, or the number of the step that did not. */
#include <string.h>

#include "OstrelUsbXface/OstrelUsbPrinterClass.h"

int ostrel_printer_c_use(void);

int ostrel_printer_c_use(void) {
  UsbInterfaceHandle handle = CreateUsbInterface(0x3A5C, 0x0101, 7);
  UsbPrinterDeviceIdHandle deviceId = NULL;
  UsbPrinterPortStatus status;
  UInt8 form = 0;
  int failed = 0;

  if (handle == NULL) return 1;
  if (UsbPrinterGetDeviceId(handle, &deviceId) != kIOReturnSuccess || deviceId == NULL) failed = 2;
  if (!failed && strcmp(UsbPrinterDeviceIdGetValue(deviceId, "manufacturer"), "Brother") != 0) failed = 3;
  if (!failed && UsbPrinterGetPortStatus(handle, &status) != kIOReturnSuccess) failed = 4;
  if (!failed && !(status.selected && status.noError && !status.paperEmpty)) failed = 5;
  if (!failed && UsbPrinterSoftReset(handle, &form) != kIOReturnSuccess) failed = 6;
  if (!failed && form != kUsbPrinterSoftResetToInterface) failed = 7;
  ReleaseUsbPrinterDeviceId(deviceId);
  ReleaseUsbInterface(handle);
  return failed;
}
