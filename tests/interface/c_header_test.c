/* The library's header from C: a C11 translation unit that includes it and drives an interface
 * handle through a few of its functions. Returns 0 when every step answered as expected, or the
 * number of the step that did not. */
#include <stddef.h>

#include "OstrelUsbXface/OstrelUsbXface.h"

int ostrel_c_smoke(void);

int ostrel_c_smoke(void) {
  UsbInterfaceHandle handle = CreateUsbInterface(0x3A5C, 0x0101, 7);
  UInt16 vendor = 0;
  UInt32 packetSize = 0;
  UInt8 escape = 0x1B;
  CFMutableDataRef request;
  IOReturn written;

  if (handle == NULL) return 1;
  if (UsbInterfaceGetVendorId(handle, &vendor) != 0x3A5C || vendor != 0x3A5C) return 2;
  if (UsbInterfaceOpen(handle) != kIOReturnSuccess) return 3;
  if (UsbInterfaceGetMaxPacketSizeForInPipe(handle, &packetSize) != 64 || packetSize != 64) return 4;

  request = CFDataCreateMutable(kCFAllocatorDefault, 0);
  if (request == NULL) return 5;
  CFDataAppendBytes(request, &escape, 1);
  written = UsbInterfaceWrite(handle, request, 100, 50, 0);
  CFRelease(request);
  if (written != kIOReturnSuccess) return 6;

  if (UsbInterfaceClose(handle) != kIOReturnSuccess) return 7;
  ReleaseUsbInterface(handle);
  ReleaseUsbInterface(NULL);
  return 0;
}
