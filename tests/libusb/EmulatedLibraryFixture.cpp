/*
 * Installs the libusb bus under the registry on first need, finds or opens a printer through the
 * library, and swaps the bus out again at teardown.
 */
#include "EmulatedLibraryFixture.h"

#include <memory>

#include "OstrelUsbXface/platform/PlatformControl.h"
#include "OstrelUsbXface/platform/SimulatedBus.h"

namespace ostrel::test {

void EmulatedLibraryTest::TearDown() {
  // An empty simulated bus takes the libusb bus's place, and this has to come before the testbed's
  // own teardown.
  if (usingLibusb_) sim::useSimulatedBus(std::make_shared<sim::SimulatedBus>());
  EmulatedTestbedTest::TearDown();
}

void EmulatedLibraryTest::useLibusb() {
  ASSERT_EQ(platform::useLibusbBus(), kIOReturnSuccess);
  // Set after the assertion, so a bus that failed to install is not replaced at teardown.
  usingLibusb_ = true;
}

Owned<UsbInterfaceHandle> EmulatedLibraryTest::findPrinter(UInt16 vendor, UInt16 product, UInt8 interfaceClass) {
  if (!usingLibusb_) useLibusb();
  Owned<UsbInterfaceHandle> printer(CreateUsbInterface(vendor, product, interfaceClass));
  EXPECT_NE(printer.get(), nullptr) << "no interface of that printer";
  return printer;
}

Owned<UsbInterfaceHandle> EmulatedLibraryTest::openPrinter(UInt16 vendor, UInt16 product, UInt8 interfaceClass) {
  Owned<UsbInterfaceHandle> printer = findPrinter(vendor, product, interfaceClass);
  if (printer && UsbInterfaceOpen(printer) != kIOReturnSuccess) {
    ADD_FAILURE() << "the printer's interface does not open";
    printer.reset();
  }
  return printer;
}

}  // namespace ostrel::test
