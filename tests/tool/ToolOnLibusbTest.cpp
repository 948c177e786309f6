// The tool on its default bus, libusb, over a printer emulated at the kernel interface with
// umockdev: the tool runs as its own process inside the test's mock environment (the preload and
// the testbed's directory are inherited), so libusb and everything above run their real code.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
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

TEST_F(ToolOnLibusbTest, ListsTheEmulatedPrinterOnOneLine) {
  printerAnsweringStatus();
  const ToolResult result = runTool({"list", "--class", "7"});
  ASSERT_EQ(result.exitCode, 0) << describe(result);
  EXPECT_EQ(result.out,
            "Bus 001 Device 002: ID 3a5c:0101 Ostrel Ostrel Desk Printer, serial OST0001, location 0x01200000\n");
  EXPECT_FALSE(sanitizerReported(result)) << describe(result);
}

TEST_F(ToolOnLibusbTest, VerboseListShowsTheNodeTheKernelDriverAndEveryEndpoint) {
  EmulatedPrinter &printer = printerAnsweringStatus();
  printer.bindKernelDriver("usblp");
  const ToolResult result = runTool({"list", "-v", "-s", "1:2"});
  ASSERT_EQ(result.exitCode, 0) << describe(result);
  EXPECT_EQ(result.out,
            "Bus 001 Device 002: ID 3a5c:0101 Ostrel Ostrel Desk Printer, serial OST0001, location 0x01200000\n"
            "  speed:        high (480 Mbit/s), USB 2.00\n"
            "  device class: 0 (defined per interface)\n"
            "  node:         /dev/bus/usb/001/002\n"
            "  interface 0: kernel driver usblp\n"
            "    alternate 0: 7/1/2 printer, bidirectional (selected on open)\n"
            "      endpoint 0x01 OUT bulk, 64-byte packets\n"
            "      endpoint 0x82 IN bulk, 64-byte packets\n"
            "      endpoint 0x83 IN interrupt, 8-byte packets, interval 10\n");
  // Listing opens nothing: the driver stays bound.
  EXPECT_EQ(printer.boundDriver(), "usblp");
  EXPECT_TRUE(printer.driverEvents().empty());
  EXPECT_FALSE(sanitizerReported(result)) << describe(result);

  const ToolResult json = runTool({"list", "--json", "-d", "3a5c:0101"});
  ASSERT_EQ(json.exitCode, 0) << describe(json);
  const nlohmann::json device = nlohmann::json::parse(json.out).at("devices").at(0);
  EXPECT_EQ(device.at("node"), "/dev/bus/usb/001/002");
  EXPECT_EQ(device.at("bus"), 1);
  EXPECT_EQ(device.at("device"), 2);
  EXPECT_EQ(device.at("speed"), "high");
  EXPECT_EQ(device.at("interfaces").at(0).at("kernelDriver"), "usblp");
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

TEST_F(ToolOnLibusbTest, AMissingPrinterIsNothingFound) {
  printerAnsweringStatus();
  const ToolResult result = runTool({"exchange", "--vendor", "3a5c", "--product", "0999", "00"});
  EXPECT_EQ(result.exitCode, 3) << describe(result);
  EXPECT_THAT(result.err, HasSubstr("0x3a5c:0x0999"));
}

}  // namespace
}  // namespace ostrel::test
