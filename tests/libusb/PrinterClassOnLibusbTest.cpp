// The printer class's requests on the libusb bus, over printers emulated at the kernel interface:
// the device ID and port status of the interface the handle stands at, the kernel's printer
// driver detached for the while, and the soft reset's fallback form.
#include <string>

#include "EmulatedLibraryFixture.h"
#include "OstrelUsbXface/OstrelUsbPrinterClass.h"
#include "RealPrinters.h"

namespace ostrel::test {
namespace {

// HP Deskjet 3550's answer, text as dumped in https://github.com/apple/cups/issues/1554 (its
// length field 0x0077 included): two 64-byte packets of the default pipe.
const std::string kDeskjet3550 =
    "MFG:hp;MDL:deskjet 3500;CMD:LDL,DYN;CLS:PRINTER;DES:3550;SN:TH3741451H76;"
    "S:0380008000020020002c148105dc250105d;Z:003;";

// The Epson ET-2820 Series' fields as https://github.com/Ircama/epson_print_conf/issues/79 lists
// them, in its order.
const std::string kEpsonEt2820 =
    "MFG:EPSON;CMD:ESCPL2,BDC,D4,D4PX,ESCPR2,END4,GENEP;MDL:ET-2820 Series;CLS:PRINTER;"
    "DES:EPSON ET-2820 Series;CID:EpsonRGB;FID:FXN,DPN,WFA,ETN,AFN,DAN,WRA;RID:40;DDS:022500;ELG:1162;SN:XXX;";

class PrinterClassOnLibusbTest : public EmulatedLibraryTest {
 protected:
  void TearDown() override {
    ReleaseUsbPrinterDeviceId(deviceId);
    printer.reset();
    EmulatedLibraryTest::TearDown();
  }
  void start(UInt16 vendor = kVendor, UInt16 product = kProduct) {
    printer = findPrinter(vendor, product);
    ASSERT_NE(printer.get(), nullptr);
  }
  std::vector<ControlRecord> classRequests(const EmulatedPrinter &emulated) const {
    std::vector<ControlRecord> found;
    for (const ControlRecord &record : emulated.controlRequests())
      if (((record.bmRequestType >> 5) & 3) == kUSBClass) found.push_back(record);
    return found;
  }

  Owned<UsbInterfaceHandle> printer;
  UsbPrinterDeviceIdHandle deviceId = nullptr;
};

TEST_F(PrinterClassOnLibusbTest, TheDeviceIdComesWholeWithoutDisturbingThePrinterDriver) {
  sim::Device description = testPrinterWithStatusEndpoint(kProduct, 0x01200000);
  description.interfaces[0].deviceIdAnswer = sim::deviceIdAnswer(kDeskjet3550);
  EmulatedPrinter &emulated = addPrinter(description);
  emulated.bindKernelDriver("usblp");
  start();
  ASSERT_EQ(UsbPrinterGetDeviceId(printer, &deviceId), kIOReturnSuccess);
  EXPECT_EQ(UsbPrinterDeviceIdGetString(deviceId), kDeskjet3550);
  EXPECT_EQ(UsbPrinterDeviceIdGetQuirks(deviceId), 0u);
  EXPECT_STREQ(UsbPrinterDeviceIdGetValue(deviceId, "SN"), "TH3741451H76");
  const std::vector<ControlRecord> sent = classRequests(emulated);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].bmRequestType, USBmakebmRequestType(kUSBIn, kUSBClass, kUSBInterface));
  EXPECT_EQ(sent[0].wIndex, 0x0000);
  // Asked as anyone may ask it: the kernel's printer driver keeps the interface throughout.
  EXPECT_TRUE(emulated.driverEvents().empty());
  EXPECT_EQ(emulated.boundDriver(), "usblp");
  EXPECT_TRUE(emulated.claimedInterfaces().empty());

  // The port status needs the interface: the driver is detached for it and given back.
  UsbPrinterPortStatus status{};
  EXPECT_EQ(UsbPrinterGetPortStatus(printer, &status), kIOUSBPipeStalled);  // this printer has none
  EXPECT_EQ(emulated.driverEvents(), (std::vector<std::string>{"detach", "attach"}));
  EXPECT_EQ(emulated.boundDriver(), "usblp");
}

TEST_F(PrinterClassOnLibusbTest, AMultifunctionPrinterIsAskedAtItsPrinterInterface) {
  RealPrinter inkjet = inkjetMultifunction();
  inkjet.description.deviceIdAnswers = {{inkjet.printerInterface, sim::deviceIdAnswer(kEpsonEt2820)}};
  inkjet.description.portStatus = 0x18;
  EmulatedPrinter &emulated = addPrinter(inkjet.description);
  start(inkjet.description.vendorId, inkjet.description.productId);
  ASSERT_EQ(UsbPrinterGetDeviceId(printer, &deviceId), kIOReturnSuccess);
  EXPECT_STREQ(UsbPrinterDeviceIdGetValue(deviceId, "MDL"), "ET-2820 Series");
  EXPECT_STREQ(UsbPrinterDeviceIdGetValue(deviceId, "COMMAND SET"), "ESCPL2,BDC,D4,D4PX,ESCPR2,END4,GENEP");
  UsbPrinterPortStatus status{};
  ASSERT_EQ(UsbPrinterGetPortStatus(printer, &status), kIOReturnSuccess);
  EXPECT_TRUE(status.selected);
  const std::vector<ControlRecord> sent = classRequests(emulated);
  ASSERT_EQ(sent.size(), 2u);
  // Interface 1 in the high byte, the alternate the registry presents (0, the bidirectional one).
  EXPECT_EQ(sent[0].wIndex, (inkjet.printerInterface << 8) | inkjet.presentedAlternate);
  EXPECT_EQ(sent[1].wIndex, inkjet.printerInterface);
}

TEST_F(PrinterClassOnLibusbTest, AStalledRequestLeavesThePrinterUsable) {
  sim::Device description = testPrinterWithStatusEndpoint(kProduct, 0x01200000);
  description.interfaces[0].portStatus = 0x30;  // out of paper; no device ID
  EmulatedPrinter &emulated = addPrinter(description);
  emulated.setResponder([](const Bytes &received) { return std::vector<Bytes>{received}; });
  start();
  ASSERT_EQ(UsbInterfaceOpen(printer), kIOReturnSuccess);
  EXPECT_EQ(UsbPrinterGetDeviceId(printer, &deviceId), kIOUSBPipeStalled);
  EXPECT_EQ(deviceId, nullptr);
  UsbPrinterPortStatus status{};
  ASSERT_EQ(UsbPrinterGetPortStatus(printer, &status), kIOReturnSuccess);
  EXPECT_TRUE(status.paperEmpty);
  EXPECT_FALSE(status.noError);
  const Owned<CFDataRef> request = cfData("ok");
  const Owned<CFMutableDataRef> answer = mutableData();
  EXPECT_EQ(UsbInterfaceWrite(printer, request, 1000, 0, 0), kIOReturnSuccess);
  EXPECT_EQ(UsbInterfaceReadTO(printer, answer, 5000, 0), kIOReturnSuccess);
  EXPECT_EQ(CFDataGetLength(answer), 2);
}

TEST_F(PrinterClassOnLibusbTest, APrinterThatNeedsTheOtherFormOfTheResetGetsIt) {
  sim::Device description = testPrinterWithStatusEndpoint(kProduct, 0x01200000);
  description.interfaces[0].softReset = sim::SoftReset::otherForm;
  EmulatedPrinter &emulated = addPrinter(description);
  start();
  ASSERT_EQ(UsbInterfaceOpen(printer), kIOReturnSuccess);
  const std::size_t clearedBefore = emulated.clearedHalts().size();
  UInt8 form = 0;
  EXPECT_EQ(UsbPrinterSoftReset(printer, &form), kIOReturnSuccess);
  EXPECT_EQ(form, kUsbPrinterSoftResetToOther);
  const std::vector<ControlRecord> sent = classRequests(emulated);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].bmRequestType, kUsbPrinterSoftResetToInterface);
  EXPECT_EQ(sent[1].bmRequestType, kUsbPrinterSoftResetToOther);
  // Both bulk pipes are put back to their first state after the reset.
  const std::vector<std::uint8_t> cleared = emulated.clearedHalts();
  EXPECT_EQ(std::vector<std::uint8_t>(cleared.begin() + static_cast<std::ptrdiff_t>(clearedBefore), cleared.end()),
            (std::vector<std::uint8_t>{kBulkOut, kBulkIn}));
}

}  // namespace
}  // namespace ostrel::test
