/*
 * Reads a printer's answer asynchronously, through the run loop of the calling thread: arms a
 * read of the IN pipe with a callback, writes the request, and runs the run loop until the
 * callback has been called.
 *
 *   async_read [--sample | --sim FILE] [request-text]
 *
 * The printer is 3A5C:0101 and the request "ID?" unless given. --sample runs on the built-in
 * simulated sample printer and prints
 *
 *   MFG:Ostrel;MDL:Desk Printer;CMD:PCL;
 *
 * --sim FILE runs on the simulated bus that a JSON file describes (docs/simulator.md); without
 * either, on the USB devices of this machine. Exit status 0 after an answer, 1 when the printer
 * is missing, busy or silent for five seconds, 2 for a bad command line or simulation file.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <OstrelUsbXface/OstrelUsbXface.h>
#include <OstrelUsbXface/platform/BusSelection.h>

/* What the completion hands back; it lives until the run loop has delivered it. */
struct reading {
  int done;
  IOReturn status;
  UInt32 length;
};

/* Called on this thread, from inside CFRunLoopRunInMode, once the read has ended. */
static void read_completed(void *refCon, IOReturn status, void *byteCount) {
  struct reading *reading = (struct reading *)refCon;
  reading->status = status;
  reading->length = (UInt32)(uintptr_t)byteCount;
  reading->done = 1;
}

static int read_answer(UsbInterfaceHandle printer, const char *text) {
  struct reading reading = {0, kIOReturnSuccess, 0};
  UInt32 packetSize = 0;
  UInt8 *buffer;
  CFDataRef request;
  IOReturn status;
  int seconds;

  /* The buffer overload reads one packet of the IN pipe's size into the caller's buffer. */
  UsbInterfaceGetMaxPacketSizeForInPipe(printer, &packetSize);
  buffer = (UInt8 *)malloc(packetSize > 0 ? packetSize : 1);
  if (buffer == NULL) return 1;
  /* Makes the interface's event source, adds it to this thread's run loop and submits the read. */
  status = UsbInterfaceRegisterAsyncReadCallback(printer, read_completed, buffer, &reading);
  if (status != kIOReturnSuccess) {
    printf("cannot arm the read: 0x%08X\n", (unsigned)status);
    free(buffer);
    return 1;
  }

  request = CFDataCreate(kCFAllocatorDefault, (const UInt8 *)text, (CFIndex)strlen(text));
  status = request != NULL ? UsbInterfaceWrite(printer, request, 5000, 50, 0) : kIOReturnNoMemory;
  if (request != NULL) CFRelease(request);

  /* The completion arrives only while this thread runs its run loop in the default mode. */
  for (seconds = 0; status == kIOReturnSuccess && !reading.done && seconds < 5; ++seconds) {
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1.0, true);
  }
  /* The source stays on the run loop until it is removed. Closing (by the caller) aborts a read
   * still pending; after the close the library holds the buffer no more. */
  UsbInterfaceDisarmAsyncReadCallback(printer);
  UsbInterfaceClose(printer);

  if (status != kIOReturnSuccess) {
    printf("write failed: 0x%08X\n", (unsigned)status);
  } else if (!reading.done) {
    printf("no answer within 5 s\n");
  } else if (reading.status != kIOReturnSuccess) {
    printf("read failed: 0x%08X\n", (unsigned)reading.status);
  } else {
    printf("%.*s\n", (int)reading.length, (const char *)buffer);
  }
  free(buffer);
  return status == kIOReturnSuccess && reading.done && reading.status == kIOReturnSuccess ? 0 : 1;
}

int async_read(UInt16 vendor, UInt16 product, const char *text) {
  UsbInterfaceHandle printer = CreateUsbInterface(0, 0, 0);
  IOReturn status;
  int result;
  if (printer == NULL) return 1;
  if (!UsbInterfaceFindInterface(printer, vendor, product, kUSBPrintingInterfaceClass)) {
    printf("no printer interface on %04X:%04X\n", vendor, product);
    ReleaseUsbInterface(printer);
    return 1;
  }
  status = UsbInterfaceWaitForDeviceToOpen(printer, 3);
  if (status != kIOReturnSuccess) {
    printf("cannot open %04X:%04X: 0x%08X\n", vendor, product, (unsigned)status);
    ReleaseUsbInterface(printer);
    return 1;
  }
  result = read_answer(printer, text);
  ReleaseUsbInterface(printer);
  return result;
}

#ifndef OSTREL_EXAMPLE_NO_MAIN
int main(int argc, char **argv) {
  const char *text = "ID?";
  int first = 1;
  char message[512];

  /* The program chooses the bus, once, before its first call of the library. */
  if (argc > 1 && strcmp(argv[1], "--sample") == 0) {
    if (OstrelBusUseSamplePrinter() != kIOReturnSuccess) return 2;
    first = 2;
  } else if (argc > 2 && strcmp(argv[1], "--sim") == 0) {
    if (OstrelBusUseSimulatedFile(argv[2], message, sizeof message) != kIOReturnSuccess) {
      fprintf(stderr, "%s: %s\n", argv[0], message);
      return 2;
    }
    first = 3;
  }
  if (argc - first == 1) {
    text = argv[first];
  } else if (argc != first) {
    fprintf(stderr, "usage: %s [--sample | --sim FILE] [request-text]\n", argv[0]);
    return 2;
  }
  return async_read(0x3A5C, 0x0101, text);
}
#endif
