/* What a C program does to choose a bus and ask the chosen bus's printer a question, in C11
 * against the installed headers' rules (no C++ in sight). */
#include <string.h>

#include "OstrelUsbXface/OstrelUsbXface.h"
#include "OstrelUsbXface/platform/BusSelection.h"

IOReturn ostrel_c_use_sample_printer(void);
IOReturn ostrel_c_use_file(const char *path, char *message, size_t messageSize);
IOReturn ostrel_c_use_libusb(void);
IOReturn ostrel_c_use_named(const char *name, const char *argument, char *message, size_t messageSize);
OstrelBusReach ostrel_c_reach(char *message, size_t messageSize);
IOReturn ostrel_c_ask(UInt16 vendor, UInt16 product, const char *question, char *answer, size_t answerSize);

IOReturn ostrel_c_use_sample_printer(void) { return OstrelBusUseSamplePrinter(); }

IOReturn ostrel_c_use_file(const char *path, char *message, size_t messageSize) {
  return OstrelBusUseSimulatedFile(path, message, messageSize);
}

IOReturn ostrel_c_use_libusb(void) { return OstrelBusUseLibusb(); }

IOReturn ostrel_c_use_named(const char *name, const char *argument, char *message, size_t messageSize) {
  return OstrelBusUse(name, argument, message, messageSize);
}

OstrelBusReach ostrel_c_reach(char *message, size_t messageSize) { return OstrelBusGetReach(message, messageSize); }

/* Sends the question to the printer interface (class 7) and copies the answer, NUL-terminated.
 * kIOReturnNoDevice when no such interface is attached. */
IOReturn ostrel_c_ask(UInt16 vendor, UInt16 product, const char *question, char *answer, size_t answerSize) {
  UsbInterfaceHandle printer = CreateUsbInterface(vendor, product, 7);
  CFDataRef request;
  CFMutableDataRef response;
  IOReturn status;
  size_t length;
  size_t index;
  answer[0] = '\0';
  if (printer == NULL) return kIOReturnNoMemory;
  if (!UsbInterfaceFindInterface(printer, vendor, product, 7)) {
    ReleaseUsbInterface(printer);
    return kIOReturnNoDevice;
  }
  request = CFDataCreate(kCFAllocatorDefault, (const UInt8 *)question, (CFIndex)strlen(question));
  response = CFDataCreateMutable(kCFAllocatorDefault, 0);
  status = UsbInterfaceSendDataAndReturnResponse(printer, request, response, 0, 2000);
  length = (size_t)CFDataGetLength(response);
  if (length >= answerSize) length = answerSize - 1;
  for (index = 0; index < length; ++index) answer[index] = (char)CFDataGetBytePtr(response)[index];
  answer[length] = '\0';
  CFRelease(response);
  CFRelease(request);
  ReleaseUsbInterface(printer);
  return status;
}
