// The tool on its default bus, libusb, over a printer emulated at the kernel interface with
// umockdev: the tool runs as its own process inside the test's mock environment (the preload and
// the testbed's directory are inherited), so libusb and everything above run their real code.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "EmulatedTestbed.h"
#include "ToolRun.h"

namespace ostrel::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class ToolOnLibusbTest : public EmulatedTestbedTest {
 protected:
  EmulatedPrinter &printerAnsweringStatus() {
    EmulatedPrinter &printer = addPrinter({.sysName = "1-2"});
    printer.setResponder([](const Bytes &received) {
      const std::string request(received.begin(), received.end());
      const std::string answer = request == "STATUS?" ? "READY" : "?";
      return std::vector<Bytes>{Bytes(answer.begin(), answer.end())};
    });
    return printer;
  }
};

TEST_F(ToolOnLibusbTest, ListsTheEmulatedPrinterWithItsStrings) {
  printerAnsweringStatus();
  const ToolResult result = runTool({"list", "--class", "7"});
  ASSERT_EQ(result.exitCode, 0) << describe(result);
  EXPECT_THAT(result.out, HasSubstr("USB device 0x3a5c:0x0101 at location 0x01200000\n"));
  EXPECT_THAT(result.out, HasSubstr("  serial number: OST0001\n"));
  EXPECT_THAT(result.out, HasSubstr("  product:       Ostrel Desk Printer\n"));
  EXPECT_THAT(result.out, HasSubstr("  interface 0:   class 7 (printer)\n"));
  EXPECT_FALSE(sanitizerReported(result)) << describe(result);
}

TEST_F(ToolOnLibusbTest, ExchangesWithThePrinterAndGivesTheKernelDriverBack) {
  EmulatedPrinter &printer = printerAnsweringStatus();
  printer.bindKernelDriver("usblp");
  const ToolResult result = runTool({"exchange", "--serial", "OST0001", "--text", "STATUS?"});
  ASSERT_EQ(result.exitCode, 0) << describe(result);
  EXPECT_EQ(result.out, "READY\n");
  EXPECT_EQ(printer.writes(), std::vector<Bytes>{Bytes({'S', 'T', 'A', 'T', 'U', 'S', '?'})});
  EXPECT_THAT(printer.driverEvents(), ElementsAre("detach", "attach"));
  EXPECT_EQ(printer.boundDriver(), "usblp");
  EXPECT_FALSE(sanitizerReported(result)) << describe(result);
}

TEST_F(ToolOnLibusbTest, ReadsWhatThePrinterSendsThroughTheRunLoop) {
  EmulatedPrinter &printer = printerAnsweringStatus();
  printer.queueIn(kBulkIn, Bytes{'H', 'E', 'L', 'L', 'O'});
  const ToolResult result =
      runTool({"read", "--serial", "OST0001", "--send-text", "STATUS?", "--packets", "2", "--seconds", "30"});
  ASSERT_EQ(result.exitCode, 0) << describe(result);
  EXPECT_EQ(result.out, "HELLO\nREADY\n");
  EXPECT_THAT(result.err, HasSubstr("read 10 bytes in 2 packets"));
  // Closing aborted the read that was still pending; nothing is left in flight.
  EXPECT_EQ(printer.urbsInFlight(), 0u);
  EXPECT_TRUE(printer.claimedInterfaces().empty());
  EXPECT_FALSE(sanitizerReported(result)) << describe(result);
}

TEST_F(ToolOnLibusbTest, WatchReportsThePrinterThatIsThere) {
  printerAnsweringStatus();
  const ToolResult result = runTool({"watch", "--vendor", "3a5c", "--product", "0101", "--seconds", "0.3"});
  ASSERT_EQ(result.exitCode, 0) << describe(result);
  EXPECT_EQ(result.out, "present: USB device 0x3a5c:0x0101 at location 0x01200000, serial number OST0001\n");
}

TEST_F(ToolOnLibusbTest, WatchReportsAPrinterPluggedInWhileItWatches) {
  EmulatedPrinter &printer = printerAnsweringStatus();
  printer.unplug();
  RunningTool watch({"watch", "--vendor", "3a5c", "--product", "0101", "--arrivals", "1", "--seconds", "60"});
  ASSERT_TRUE(watch.waitForError("watching for USB device 0x3a5c:0x0101"));
  printer.plug();
  const ToolResult result = watch.finish();
  ASSERT_EQ(result.exitCode, 0) << describe(result);
  EXPECT_EQ(result.out, "arrived: USB device 0x3a5c:0x0101 at location 0x01200000, serial number OST0001\n");
  EXPECT_THAT(result.err, HasSubstr("1 arrival\n"));
  EXPECT_FALSE(sanitizerReported(result)) << describe(result);
}

TEST_F(ToolOnLibusbTest, ResetSendsTheTwoControllerRequests) {
  EmulatedPrinter &printer = printerAnsweringStatus();
  const ToolResult result = runTool({"reset", "--vendor", "3a5c", "--product", "0101"});
  ASSERT_EQ(result.exitCode, 0) << describe(result);
  std::vector<std::pair<unsigned, Bytes>> vendorWrites;
  for (const ControlRecord &request : printer.controlRequests()) {
    if (request.bmRequestType == 0x40 && request.bRequest == 0xA0)
      vendorWrites.emplace_back(request.wValue, request.data);
  }
  EXPECT_THAT(vendorWrites,
              ElementsAre(std::pair<unsigned, Bytes>{0x7F92, Bytes{1}}, std::pair<unsigned, Bytes>{0x7F92, Bytes{0}}));
}

TEST_F(ToolOnLibusbTest, AnInterfaceHeldByAnotherProgramIsBusy) {
  EmulatedPrinter &printer = printerAnsweringStatus();
  printer.holdInterfaceElsewhere(true);
  const ToolResult result =
      runTool({"exchange", "--vendor", "3a5c", "--product", "0101", "--retries", "0", "--text", "STATUS?"});
  EXPECT_EQ(result.exitCode, 4) << describe(result);
  EXPECT_EQ(result.out, "");
  EXPECT_THAT(result.err, HasSubstr("another program holds the device (kIOReturnExclusiveAccess"));
  EXPECT_TRUE(printer.writes().empty());
}

TEST_F(ToolOnLibusbTest, APrinterPulledOutDuringAnExchangeHasGone) {
  EmulatedPrinter &printer = printerAnsweringStatus();
  printer.vanishOnNextRead();  // the request goes out; the printer is gone when the answer is read
  const ToolResult result = runTool({"exchange", "--serial", "OST0001", "--text", "STATUS?"});
  EXPECT_EQ(result.exitCode, 3) << describe(result);
  EXPECT_EQ(result.out, "");
  EXPECT_THAT(result.err, HasSubstr("(kIOReturnNoDevice"));
  EXPECT_EQ(printer.writes(), std::vector<Bytes>{Bytes({'S', 'T', 'A', 'T', 'U', 'S', '?'})});
  EXPECT_FALSE(sanitizerReported(result)) << describe(result);
}

TEST_F(ToolOnLibusbTest, AMissingPrinterIsNothingFound) {
  printerAnsweringStatus();
  const ToolResult result = runTool({"exchange", "--vendor", "3a5c", "--product", "0999", "00"});
  EXPECT_EQ(result.exitCode, 3) << describe(result);
  EXPECT_THAT(result.err, HasSubstr("0x3a5c:0x0999"));
}

}  // namespace
}  // namespace ostrel::test
