/*
 * Sends a request to a printer and prints its answer: the library's main job in one call, which
 * opens the printer-class interface (waiting while another program holds it), writes the
 * request, reads the answer and closes the interface again.
 *
 *   exchange [--sample | --sim FILE] [request-text]
 *
 * The printer is 3A5C:0101 and the request "STATUS?" unless given. --sample runs on the built-in
 * simulated sample printer and prints
 *
 *   READY
 *
 * --sim FILE runs on the simulated bus that a JSON file describes (docs/simulator.md); without
 * either, on the USB devices of this machine. Exit status 0 after an exchange, 1 when the printer
 * is missing or the exchange failed (the status is printed as its name would be looked up in
 * docs/api.md), 2 for a bad command line or simulation file.
 */
#include <stdio.h>
#include <string.h>

#include <OstrelUsbXface/OstrelUsbXface.h>
#include <OstrelUsbXface/platform/BusSelection.h>

enum { kOpenRetries = 3, kAnswerBudgetMs = 5000 };

int exchange(UInt16 vendor, UInt16 product, const char *text) {
  /* Zeros make no search; the search that follows says whether the interface was found. */
  UsbInterfaceHandle printer = CreateUsbInterface(0, 0, 0);
  CFDataRef request;
  CFMutableDataRef answer;
  IOReturn status;
  if (printer == NULL) return 1;
  if (!UsbInterfaceFindInterface(printer, vendor, product, kUSBPrintingInterfaceClass)) {
    printf("no printer interface on %04X:%04X\n", vendor, product);
    ReleaseUsbInterface(printer);
    return 1;
  }

  request = CFDataCreate(kCFAllocatorDefault, (const UInt8 *)text, (CFIndex)strlen(text));
  answer = CFDataCreateMutable(kCFAllocatorDefault, 0); /* appended to: pass it empty */
  if (request == NULL || answer == NULL) {
    if (request != NULL) CFRelease(request);
    if (answer != NULL) CFRelease(answer);
    ReleaseUsbInterface(printer);
    return 1;
  }
  /* The open failure, the write failure, or else the status of closing the interface. A
   * printer that says nothing gives success with an empty answer. */
  status = UsbInterfaceSendDataAndReturnResponse(printer, request, answer, kOpenRetries, kAnswerBudgetMs);
  if (status == kIOReturnSuccess) {
    printf("%.*s\n", (int)CFDataGetLength(answer), (const char *)CFDataGetBytePtr(answer));
  } else {
    printf("exchange with %04X:%04X failed: 0x%08X\n", vendor, product, (unsigned)status);
  }
  CFRelease(answer);
  CFRelease(request);
  ReleaseUsbInterface(printer);
  return status == kIOReturnSuccess ? 0 : 1;
}

#ifndef OSTREL_EXAMPLE_NO_MAIN
int main(int argc, char **argv) {
  const char *text = "STATUS?";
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
  return exchange(0x3A5C, 0x0101, text);
}
#endif
