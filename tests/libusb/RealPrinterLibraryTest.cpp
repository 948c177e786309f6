// The library, unchanged, over printers emulated from real ones' descriptors (RealPrinters.cpp
// names the sources): a driver's request and response with each, a printer left in another
// alternate by an earlier program, and what a user without access to the node gets.
#include <string>

#include "EmulatedLibraryFixture.h"
#include "NodeAccess.h"
#include "RealPrinters.h"

namespace ostrel::test {
namespace {

// Printers go onto the emulated bus first and are then looked up through the library by vendor,
// product and interface class, as a driver would.
class RealPrinterLibraryTest : public EmulatedLibraryTest {
 protected:
  // The responder puts "OK:" before whatever bytes it received, so a matching answer shows that
  // the request arrived intact and that the reply came back through the printer's own IN endpoint.
  EmulatedPrinter &addAnswering(const RealPrinter &printer) {
    const std::string &name = printer.description.sysName;
    // A dot in the port path means a hub in between: "1-1.1" gets a hub at "1-1". Only the nearest
    // hub is added. Its address 90 is clear of those in realPrinters(), the highest of which is
    // 23.
    if (name.find('.') != std::string::npos) addHub(name.substr(0, name.rfind('.')), printer.description.busNumber, 90);
    EmulatedPrinter &emulated = addPrinter(printer.description);
    emulated.setResponder(
        [](const Bytes &received) {
          const std::string answer = "OK:" + std::string(received.begin(), received.end());
          return std::vector<Bytes>{Bytes(answer.begin(), answer.end())};
        },
        printer.inEndpoint);
    return emulated;
  }
  // A request and its response through the library, on the interface of the printer's class.
  std::string exchange(const RealPrinter &printer, IOReturn *status) {
    const Owned<UsbInterfaceHandle> handle =
        findPrinter(printer.description.vendorId, printer.description.productId, printer.interfaceClass);
    const Owned<CFDataRef> request = cfData("STATUS?");
    const Owned<CFMutableDataRef> response = mutableData();
    *status = UsbInterfaceSendDataAndReturnResponse(handle, request, response, 0, 5000);
    return textOf(response);
  }
};

// The parameter is added here rather than in the base, so the TEST_F cases below need none.
class RealPrinterExchangeTest : public RealPrinterLibraryTest, public ::testing::WithParamInterface<RealPrinter> {};

TEST_P(RealPrinterExchangeTest, ADriversRequestIsAnswered) {
  const RealPrinter &printer = GetParam();
  EmulatedPrinter &emulated = addAnswering(printer);
  // Starts as an error, so success can only have been written by the call.
  IOReturn status = kIOReturnError;
  EXPECT_EQ(exchange(printer, &status), "OK:STATUS?");
  EXPECT_EQ(status, kIOReturnSuccess);
  EXPECT_EQ(emulated.writes(), std::vector<Bytes>{Bytes({'S', 'T', 'A', 'T', 'U', 'S', '?'})});
  // The handle went out of scope when exchange() returned, and no claim may outlast it.
  EXPECT_TRUE(emulated.claimedInterfaces().empty());
}

// The printer's name becomes the test's suffix, so names must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Dumps, RealPrinterExchangeTest, ::testing::ValuesIn(realPrinters()),
                         [](const auto &param) { return std::string(param.param.name); });

TEST_F(RealPrinterLibraryTest, ACableLeftInItsVendorAlternateByAnEarlierProgramOpensAndAnswers) {
  const RealPrinter cable = parallelCable();
  EmulatedPrinter &emulated = addAnswering(cable);
  // Alternate 2 is the vendor-specific one, with the same bulk endpoints as alternate 1; opening
  // must therefore select alternate 1 itself.
  emulated.leaveInAlternate(0, 2);
  emulated.bindKernelDriver("usblp");
  IOReturn status = kIOReturnError;
  EXPECT_EQ(exchange(cable, &status), "OK:STATUS?");
  EXPECT_EQ(status, kIOReturnSuccess);
  EXPECT_EQ(emulated.currentAlternate(0), 1u);
  EXPECT_EQ(emulated.driverEvents(), (std::vector<std::string>{"detach", "attach"}));
}

TEST_F(RealPrinterLibraryTest, WithoutAccessTheSerialNumberFindsThePrinterAndOpeningIsRefused) {
  const RealPrinter printer = labelPrinter();
  EmulatedPrinter &emulated = addAnswering(printer);
  const NodeWithoutWriteAccess node(emulated.nodeFile());
  const ThreadMeetsFileModes asAUser;
  if (!asAUser.active()) GTEST_SKIP() << "this process cannot give up overriding file modes";
  // An ASSERT inside a helper leaves only the helper; this wrapper ends the test as well.
  ASSERT_NO_FATAL_FAILURE(useLibusb());

  const Owned<UsbDeviceListHandle> list(
      CreateUsbDeviceList(printer.description.vendorId, printer.description.productId, 0));
  UsbConfigurationHandle device = nullptr;
  UsbDeviceListGetUsbDeviceConfiguration(list, &device, 0);
  ASSERT_NE(device, nullptr);
  const Owned<CFMutableStringRef> text = mutableString();
  UsbConfigurationGetSerialNumber(device, text);
  EXPECT_EQ(textOf(text), "D4J193xxxxx");
  // Emptied so that the next check sees the product string alone.
  CFStringDelete(text, CFRangeMake(0, CFStringGetLength(text)));
  UsbConfigurationGetProductString(device, text);
  EXPECT_EQ(textOf(text), "ZTC ZD220-203dpi ZPL");

  UsbInterfaceHandle found = nullptr;
  UsbDeviceListGetInterfaceHandleWithSerialNumber(list, &found, cfString("D4J193xxxxx"), 7);
  ASSERT_NE(found, nullptr);
  // Lookup by serial number succeeds without access; the refusal comes only on opening.
  EXPECT_EQ(UsbInterfaceOpen(found), kIOReturnNotPrivileged);
  EXPECT_TRUE(emulated.writes().empty());
}

}  // namespace
}  // namespace ostrel::test
