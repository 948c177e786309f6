// Finds a device by vendor and product ID, opens it and restarts its controller: the vendor
// request that holds the controller's processor in reset and then lets it run. The reset has no
// C function, so this example uses the device class.
//
//   reset_controller [vendor-id product-id]     (hexadecimal; the sample printer by default)
#include <cstdio>
#include <cstdlib>

#include <OstrelUsbXface/OstrelUsbXface.h>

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
  if (argc == 3) {
    vendor = static_cast<UInt16>(std::strtoul(argv[1], nullptr, 16));
    product = static_cast<UInt16>(std::strtoul(argv[2], nullptr, 16));
  } else if (argc != 1) {
    std::fprintf(stderr, "usage: %s [vendor-id product-id]\n", argv[0]);
    return 2;
  }
  return reset_controller(vendor, product);
}
#endif
