// The library, unchanged, over printers emulated from real ones' descriptors (RealPrinters.cpp
// names the sources): a driver's request and response with each, a printer left in another
// alternate by an earlier program, and what a user without access to the node gets.
#include <string>

#include "EmulatedTestbed.h"
#include "NodeAccess.h"
#include "OstrelUsbXface/OstrelUsbXface.h"
#include "OstrelUsbXface/platform/PlatformControl.h"
#include "OstrelUsbXface/platform/SimulatedBus.h"
#include "RealPrinters.h"

namespace ostrel::test {
namespace {

std::string textOf(CFDataRef data) {
  const UInt8 *bytes = CFDataGetBytePtr(data);
  return std::string(bytes, bytes + CFDataGetLength(data));
}

// Each UTF-16 unit is cut down to one char, which is right for ASCII text alone, such as the
// strings compared here.
std::string textOf(CFStringRef string) {
  std::string out;
  for (CFIndex i = 0; i < CFStringGetLength(string); ++i) out += static_cast<char>(CFStringGetCharacterAtIndex(string, i));
  return out;
}

class RealPrinterLibraryTest : public EmulatedTestbedTest {
 protected:
  void TearDown() override {
    // The registry lets go of the libusb bus (and libusb's context) before the testbed goes.
    if (!IsSkipped()) sim::useSimulatedBus(std::make_shared<sim::SimulatedBus>());
    EmulatedTestbedTest::TearDown();
  }
  // A printer whose sysfs name has a dot gets its hub first, as "1-1.1" needs "1-1". The answer
  // repeats the request after "OK:", so the text that comes back also shows that the request
  // arrived whole.
  EmulatedPrinter &addAnswering(const RealPrinter &printer) {
    const std::string &name = printer.description.sysName;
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
    UsbInterfaceHandle handle =
        CreateUsbInterface(printer.description.vendorId, printer.description.productId, printer.interfaceClass);
    // The length 7 leaves out the terminating zero of "STATUS?". The handle is not opened
    // beforehand, so the send call has to manage on an unopened one.
    CFDataRef request = CFDataCreate(nullptr, reinterpret_cast<const UInt8 *>("STATUS?"), 7);
    CFMutableDataRef response = CFDataCreateMutable(nullptr, 0);
    *status = UsbInterfaceSendDataAndReturnResponse(handle, request, response, 0, 5000);
    // The text is copied out before the response that holds it is released.
    const std::string answer = textOf(response);
    CFRelease(response);
    CFRelease(request);
    ReleaseUsbInterface(handle);
    return answer;
  }
};

class RealPrinterExchangeTest : public RealPrinterLibraryTest, public ::testing::WithParamInterface<RealPrinter> {};

TEST_P(RealPrinterExchangeTest, ADriversRequestIsAnswered) {
  const RealPrinter &printer = GetParam();
  EmulatedPrinter &emulated = addAnswering(printer);
  ASSERT_EQ(platform::useLibusbBus(), kIOReturnSuccess);
  IOReturn status = kIOReturnError;
  EXPECT_EQ(exchange(printer, &status), "OK:STATUS?");
  EXPECT_EQ(status, kIOReturnSuccess);
  // Exactly one write of the seven bytes: a request split up or sent twice would fail here. By now
  // exchange() has released its handle, and the claim has to be gone with it.
  EXPECT_EQ(emulated.writes(), std::vector<Bytes>{Bytes({'S', 'T', 'A', 'T', 'U', 'S', '?'})});
  EXPECT_TRUE(emulated.claimedInterfaces().empty());
}

INSTANTIATE_TEST_SUITE_P(Dumps, RealPrinterExchangeTest, ::testing::ValuesIn(realPrinters()),
                         [](const auto &param) { return std::string(param.param.name); });

TEST_F(RealPrinterLibraryTest, ACableLeftInItsVendorAlternateByAnEarlierProgramOpensAndAnswers) {
  const RealPrinter cable = parallelCable();
  EmulatedPrinter &emulated = addAnswering(cable);
  // Alternate 2 is the cable's vendor-specific one, while exchange() asks for an interface of
  // class 7. The interface therefore has to be found by the alternate it is presented in, 1, and
  // not by the one it stands in.
  emulated.leaveInAlternate(0, 2);
  emulated.bindKernelDriver("usblp");
  ASSERT_EQ(platform::useLibusbBus(), kIOReturnSuccess);
  IOReturn status = kIOReturnError;
  EXPECT_EQ(exchange(cable, &status), "OK:STATUS?");
  EXPECT_EQ(status, kIOReturnSuccess);
  EXPECT_EQ(emulated.currentAlternate(0), 1u);
  EXPECT_EQ(emulated.driverEvents(), (std::vector<std::string>{"detach", "attach"}));
}

TEST_F(RealPrinterLibraryTest, WithoutAccessTheSerialNumberFindsThePrinterAndOpeningIsRefused) {
  const RealPrinter printer = labelPrinter();
  EmulatedPrinter &emulated = addAnswering(printer);
  // The mode changes before the libusb bus is started, so finding the printer and reading its
  // strings below have to work without write access from the beginning.
  const NodeWithoutWriteAccess node(emulated.nodeFile());
  const ThreadMeetsFileModes asAUser;
  // The skip has to stay ahead of useLibusbBus(): TearDown does not put the simulated bus back for
  // a skipped test, so a skip after that call would leave the libusb bus in use while the testbed
  // goes.
  if (!asAUser.active()) GTEST_SKIP() << "this process cannot give up overriding file modes";
  ASSERT_EQ(platform::useLibusbBus(), kIOReturnSuccess);

  UsbDeviceListHandle list = CreateUsbDeviceList(printer.description.vendorId, printer.description.productId, 0);
  UsbConfigurationHandle device = nullptr;
  UsbDeviceListGetUsbDeviceConfiguration(list, &device, 0);
  ASSERT_NE(device, nullptr);
  CFMutableStringRef text = CFStringCreateMutable(nullptr, 0);
  UsbConfigurationGetSerialNumber(device, text);
  EXPECT_EQ(textOf(text), "D4J193xxxxx");
  // The string is emptied before it is used again, so the next comparison sees the product name
  // alone, whether the call replaces or appends.
  CFStringDelete(text, CFRangeMake(0, CFStringGetLength(text)));
  UsbConfigurationGetProductString(device, text);
  EXPECT_EQ(textOf(text), "ZTC ZD220-203dpi ZPL");
  CFRelease(text);

  CFStringRef serial = CFStringCreateWithCString(nullptr, "D4J193xxxxx", kCFStringEncodingUTF8);
  UsbInterfaceHandle found = nullptr;
  // The search by serial number and printer class (7) has to succeed without access to the node;
  // the refusal is expected only from the open that follows.
  UsbDeviceListGetInterfaceHandleWithSerialNumber(list, &found, serial, 7);
  CFRelease(serial);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(UsbInterfaceOpen(found), kIOReturnNotPrivileged);
  ReleaseDeviceList(list);
  EXPECT_TRUE(emulated.writes().empty());
}

}  // namespace
}  // namespace ostrel::test
