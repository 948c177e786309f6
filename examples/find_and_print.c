/*
 * Lists the attached devices with a vendor and product ID and prints each one's serial number
 * and product string, using only the library's C functions.
 *
 *   find_and_print [--sample | --sim FILE] [vendor-id product-id]
 *
 * IDs are hexadecimal; without them the sample printer's, 3A5C 0101. --sample runs on the
 * built-in simulated sample printer and prints
 *
 *   device 0 of 3A5C:0101: serial "OST0001" product "Ostrel Desk Printer"
 *
 * --sim FILE runs on the simulated bus that a JSON file describes (docs/simulator.md); without
 * either, on the USB devices of this machine. Exit status 0 when a device was found, 1 when
 * none, 2 for a bad command line or simulation file.
 *
 * Resetting a device's controller has no C function; reset_controller.cpp shows it in C++.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <OstrelUsbXface/OstrelUsbXface.h>
#include <OstrelUsbXface/platform/BusSelection.h>

/* Appends nothing when the device has no such string, so an empty line part is printed. */
static void print_string(const char *label, CFStringRef string) {
  char text[512];
  if (!CFStringGetCString(string, text, sizeof text, kCFStringEncodingUTF8)) text[0] = '\0';
  printf(" %s \"%s\"", label, text);
}

int find_and_print(UInt16 vendor, UInt16 product) {
  UsbDeviceListHandle list = CreateUsbDeviceList(vendor, product, 0);
  UInt16 count = 0;
  UsbDeviceListGetNumberOfDevicesFound(list, &count);
  if (count == 0) {
    printf("no device %04X:%04X attached\n", vendor, product);
    ReleaseDeviceList(list);
    return 1;
  }

  for (UInt16 index = 0; index < count; ++index) {
    /* The same cursor for every index; it belongs to the list. */
    UsbConfigurationHandle device = NULL;
    UsbDeviceListGetUsbDeviceConfiguration(list, &device, (SInt16)index);
    CFMutableStringRef serial = CFStringCreateMutable(NULL, 0);
    CFMutableStringRef name = CFStringCreateMutable(NULL, 0);
    if (serial == NULL || name == NULL) {
      if (serial != NULL) CFRelease(serial);
      if (name != NULL) CFRelease(name);
      ReleaseDeviceList(list);
      return 1;
    }
    UsbConfigurationGetSerialNumber(device, serial);
    UsbConfigurationGetProductString(device, name);
    printf("device %u of %04X:%04X:", (unsigned)index, vendor, product);
    print_string("serial", serial);
    print_string("product", name);
    printf("\n");
    CFRelease(name);
    CFRelease(serial);
  }
  ReleaseDeviceList(list);
  return 0;
}

#ifndef OSTREL_EXAMPLE_NO_MAIN
int main(int argc, char **argv) {
  UInt16 vendor = 0x3A5C;
  UInt16 product = 0x0101;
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
  if (argc - first == 2) {
    vendor = (UInt16)strtoul(argv[first], NULL, 16);
    product = (UInt16)strtoul(argv[first + 1], NULL, 16);
  } else if (argc != first) {
    fprintf(stderr, "usage: %s [--sample | --sim FILE] [vendor-id product-id]\n", argv[0]);
    return 2;
  }
  return find_and_print(vendor, product);
}
#endif
