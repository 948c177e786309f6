// The library, unchanged, on the libusb bus over printers emulated with umockdev: the registry's
// default bus installed over the testbed's printers, and the steps every such test takes to reach
// a printer through the library.
#ifndef OSTREL_TEST_LIBUSB_EMULATEDLIBRARYFIXTURE_H
#define OSTREL_TEST_LIBUSB_EMULATEDLIBRARYFIXTURE_H

#include "EmulatedTestbed.h"
#include "OstrelUsbXface/OstrelUsbXface.h"
#include "Owned.h"

namespace ostrel::test {

class EmulatedLibraryTest : public EmulatedTestbedTest {
 protected:
  // The registry lets go of the libusb bus (and libusb's context) before the testbed goes.
  void TearDown() override;

  // Puts the libusb bus under the registry: the printers added so far are there from the start.
  void useLibusb();
  // The interface handle of the first interface of that class on a printer of that identity (on
  // the libusb bus, which is put under the registry first if it is not yet); null, with a failed
  // expectation, when there is none.
  Owned<UsbInterfaceHandle> findPrinter(UInt16 vendor = kVendor, UInt16 product = kProduct,
                                        UInt8 interfaceClass = kUSBPrintingInterfaceClass);
  // The same, opened; null, with a failed expectation, when it does not open.
  Owned<UsbInterfaceHandle> openPrinter(UInt16 vendor = kVendor, UInt16 product = kProduct,
                                        UInt8 interfaceClass = kUSBPrintingInterfaceClass);

 private:
  bool usingLibusb_ = false;
};

}  // namespace ostrel::test

#endif
