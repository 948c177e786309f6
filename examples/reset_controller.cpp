// Finds a device by vendor and product ID, opens it and restarts its controller: the vendor
// request that holds the controller's processor in reset and then lets it run. The reset has no
// C function, so this example uses the device class.
//
//   reset_controller [--sample | --sim FILE] [vendor-id product-id]
//
// IDs are hexadecimal; without them the sample printer's, 3A5C 0101. --sample runs on the
// built-in simulated sample printer and prints
//
//   controller of 3A5C:0101 restarted
//
// --sim FILE runs on the simulated bus that a JSON file describes (docs/simulator.md); without
// either, on the USB devices of this machine. Exit status 0 after a restart, 1 when the device is
// missing, busy or refused, 2 for a bad command line or simulation file.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <OstrelUsbXface/OstrelUsbXface.h>
#include <OstrelUsbXface/platform/BusSelection.h>

int reset_controller(UInt16 vendor, UInt16 product) {
  OstrelUsbConfiguration device(0, 0);
  if (device.FindDevice(vendor, product) == nullptr) {
    std::printf("no device %04X:%04X attached\n", vendor, product);
    return 1;
  }
  // Another program may hold the device for a moment; wait up to three seconds.
  IOReturn status = device.WaitForDeviceToOpen(3);
  if (status != kIOReturnSuccess) {
    std::printf("cannot open %04X:%04X: 0x%x\n", vendor, product, static_cast<unsigned>(status));
    return 1;
  }
  // A refused reset has been reported by the library and the device given up; a refused run
  // leaves it open.
  status = device.DownloadToDevice();
  if (status != kIOReturnSuccess) return 1;
  device.Close();
  std::printf("controller of %04X:%04X restarted\n", vendor, product);
  return 0;
}

#ifndef OSTREL_EXAMPLE_NO_MAIN
int main(int argc, char **argv) {
  UInt16 vendor = 0x3A5C;
  UInt16 product = 0x0101;
  int first = 1;
  char message[512];

  // The program chooses the bus, once, before its first call of the library.
  if (argc > 1 && std::strcmp(argv[1], "--sample") == 0) {
    if (OstrelBusUseSamplePrinter() != kIOReturnSuccess) return 2;
    first = 2;
  } else if (argc > 2 && std::strcmp(argv[1], "--sim") == 0) {
    if (OstrelBusUseSimulatedFile(argv[2], message, sizeof message) != kIOReturnSuccess) {
      std::fprintf(stderr, "%s: %s\n", argv[0], message);
      return 2;
    }
    first = 3;
  }
  if (argc - first == 2) {
    vendor = static_cast<UInt16>(std::strtoul(argv[first], nullptr, 16));
    product = static_cast<UInt16>(std::strtoul(argv[first + 1], nullptr, 16));
  } else if (argc != first) {
    std::fprintf(stderr, "usage: %s [--sample | --sim FILE] [vendor-id product-id]\n", argv[0]);
    return 2;
  }
  return reset_controller(vendor, product);
}
#endif
