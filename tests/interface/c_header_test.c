/* The library's header from C: a C11 translation unit that includes it and drives an interface
 * handle through a few of its functions, the streaming writer and the multi-packet read among
 * them. Each function returns 0 when every step answered as expected, or the number of the step
 * that did not. */
#include <stddef.h>

#include "OstrelUsbXface/OstrelUsbXface.h"

int ostrel_c_smoke(void);
int ostrel_c_stream(void);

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

/* A job of two pieces from the fill callback. */
struct CJob {
  int pieces;
};

static IOReturn fillTwoPieces(void *refCon, UInt8 *buffer, UInt32 room, UInt32 *filled) {
  struct CJob *job = refCon;
  *filled = 0;
  if (job->pieces == 2 || room < 2) return kIOReturnSuccess;
  buffer[0] = (UInt8)('a' + job->pieces);
  buffer[1] = (UInt8)('A' + job->pieces);
  *filled = 2;
  ++job->pieces;
  return kIOReturnSuccess;
}

int ostrel_c_stream(void) {
  UsbInterfaceHandle handle = CreateUsbInterface(0x3A5C, 0x0101, 7);
  UsbStreamWriterHandle writer;
  UsbStreamProgress progress;
  struct CJob job = {0};
  UInt8 answer[64];
  UInt32 received = 0;

  if (handle == NULL || UsbInterfaceOpen(handle) != kIOReturnSuccess) return 1;
  writer = CreateUsbStreamWriter(handle);
  if (writer == NULL) return 2;
  if (UsbStreamWriterSetTransfers(writer, 2, 64) != kIOReturnSuccess) return 3;
  if (UsbStreamWriterSendFromCallback(writer, fillTwoPieces, &job) != kIOReturnSuccess) return 4;
  if (UsbStreamWriterGetProgress(writer, &progress) != 4 || progress.bytesRead != 4) return 5;
  ReleaseUsbStreamWriter(writer);
  ReleaseUsbStreamWriter(NULL);
  if (UsbInterfaceReadPackets(handle, &received, answer, sizeof answer, 100, 0) != kIOReturnSuccess) return 6;
  if (received != 3 || answer[0] != 'o' || answer[1] != 'k' || answer[2] != '!') return 7;
  UsbInterfaceClose(handle);
  ReleaseUsbInterface(handle);
  return 0;
}
