// The tool on the libusb bus over printers emulated from real ones' descriptors
// (tests/libusb/RealPrinters.cpp names the sources): what `list` shows of them, exchanges with
// interfaces presented in their bidirectional alternate, printers told apart by location on
// high-numbered ports, a user without access to the device node, and a system without USB.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "EmulatedTestbed.h"
#include "NodeAccess.h"
#include "RealPrinters.h"
#include "ToolRun.h"

namespace ostrel::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Each test builds a set of emulated printers, runs the tool against it with runTool, and compares
// the exit code and output text with exact expectations. Printers must be added before the run
// that should see them. The fixture's helper gives a printer a responder that echoes each request
// behind a fixed prefix, so a correct reply shows that bytes travelled both ways. Tests that check
// what reached a printer keep the reference the helper returns and read its recorded writes after
// the run.
class ToolOnRealPrintersTest : public EmulatedTestbedTest {
 protected:
  EmulatedPrinter &addAnswering(const RealPrinter &printer) {
    EmulatedPrinter &emulated = addPrinter(printer.description);
    // The lambda captures nothing, so it can outlive this call and the RealPrinter passed in. The
    // reply endpoint is passed along because it differs between models: the verbose listing shows
    // IN endpoint 0x82 on the parallel cable and 0x85 on the multifunction printer.
    emulated.setResponder(
        [](const Bytes &received) {
          // A request of "ID?" comes back as "OK:ID?". No newline is added here, so one seen in
          // the tool's output was not sent by the printer.
          const std::string answer = "OK:" + std::string(received.begin(), received.end());
          return std::vector<Bytes>{Bytes(answer.begin(), answer.end())};
        },
        printer.inEndpoint);
    return emulated;
  }
};

TEST_F(ToolOnRealPrintersTest, ListShowsEachPrinterOnOneLineAtItsBusDeviceAndLocation) {
  addAnswering(parallelCable());        // 1-2
  addAnswering(inkjetMultifunction());  // 1-4
  RealPrinter onlyTwo = parallelCableWithOnlyAlternateTwo();
  // Device address and port path are set separately and show up in separate places: the address
  // gives "Device 007", while the path 1-7 gives location 0x01700000, bus 01 followed by port
  // digit 7.
  onlyTwo.description.deviceAddress = 7;
  onlyTwo.description.sysName = "1-7";
  addAnswering(onlyTwo);
  RealPrinter unconfigured = labelPrinter();  // 2-2
  // Without an active configuration the device has no interfaces to exchange over, so it is added
  // without a responder. It must still be listed, with its strings and location.
  unconfigured.description.configured = false;
  addPrinter(unconfigured.description);
  const ToolResult result = runTool({"list"});
  ASSERT_EQ(result.exitCode, 0) << describe(result);
  // A device without interfaces at its own location rather than 0, a device without a serial
  // number without one.
  EXPECT_EQ(result.out,
            "Bus 001 Device 002: ID 067b:2305 Prolific Technology Inc. IEEE-1284 Controller, location 0x01200000\n"
            "Bus 001 Device 004: ID 04b8:1186 EPSON ET-2820 Series, serial X8HT000123, location 0x01400000\n"
            "Bus 001 Device 007: ID 067b:2306 Prolific Technology Inc. IEEE-1284 Controller, location 0x01700000\n"
            "Bus 002 Device 003: ID 0a5f:0164 Zebra Technologies ZTC ZD220-203dpi ZPL, serial D4J193xxxxx, "
            "location 0x02200000\n");
  EXPECT_FALSE(sanitizerReported(result)) << describe(result);

  // lsusb's filters: -s by bus and device number, -d by vendor (and product).
  const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> filters{
      {{"-s", "1:4"}, {"04b8:1186"}},
      {{"-s", "001:007"}, {"067b:2306"}},
      {{"-s", "2:"}, {"0a5f:0164"}},
      {{"-s", "4"}, {"04b8:1186"}},
      {{"-d", "067b:"}, {"067b:2305", "067b:2306"}},
      {{"-d", ":2306"}, {"067b:2306"}},
      {{"-d", "067b:2305", "-s", "1:"}, {"067b:2305"}},
      {{"--vendor", "067b:2306"}, {"067b:2306"}},
  };
  // Every filter runs against the same four printers. A bare number is a device number on any bus,
  // so "4" finds 04b8:1186, while "2:" takes whatever is on bus 2. Two filters together must both
  // match: 067b: alone gives two printers, and -s 1: with the full ID gives one.
  for (const auto &[filter, ids] : filters) {
    SCOPED_TRACE(::testing::PrintToString(filter));
    std::vector<std::string> arguments{"list"};
    arguments.insert(arguments.end(), filter.begin(), filter.end());
    const ToolResult filtered = runTool(arguments);
    ASSERT_EQ(filtered.exitCode, 0) << describe(filtered);
    std::vector<std::string> listed;
    // The marker ": ID " is five characters long and the ID after it, such as 04b8:1186, is nine.
    // Collecting the IDs this way leaves names and locations out of the comparison.
    for (std::size_t at = filtered.out.find(": ID "); at != std::string::npos; at = filtered.out.find(": ID ", at + 1))
      listed.push_back(filtered.out.substr(at + 5, 9));
    // The vectors are compared element by element, so a missing, extra or reordered printer fails.
    // With "067b:" the expected order is 2305 and then 2306, following device numbers 2 and 7.
    EXPECT_EQ(listed, ids);
  }
}

TEST_F(ToolOnRealPrintersTest, VerboseListShowsEveryAlternateAndTheOneOpeningSelects) {
  addAnswering(parallelCable());              // 1-2
  addAnswering(inkjetMultifunction());        // 1-4
  RealPrinter unconfigured = labelPrinter();  // 2-2
  unconfigured.description.configured = false;
  addPrinter(unconfigured.description);
  const ToolResult result = runTool({"list", "-v"});
  ASSERT_EQ(result.exitCode, 0) << describe(result);
  // One unbroken substring pins the order of the lines as well as their text. Of three alternates
  // only number 1 carries the selected mark: 0 has no IN endpoint, and 2 has one but is
  // vendor-specific. The unanswered device ID is reported on its own line while the run still
  // exits with 0.
  EXPECT_THAT(
      result.out,
      HasSubstr("Bus 001 Device 002: ID 067b:2305 Prolific Technology Inc. IEEE-1284 Controller, location "
                "0x01200000\n"
                "  speed:        full (12 Mbit/s), USB 1.00\n"
                "  device class: 0 (defined per interface)\n"
                "  node:         /dev/bus/usb/001/002\n"
                "  interface 0: no kernel driver\n"
                "    alternate 0: 7/1/1 printer, unidirectional\n"
                "      endpoint 0x01 OUT bulk, 64-byte packets\n"
                "    alternate 1: 7/1/2 printer, bidirectional (selected on open)\n"
                "      endpoint 0x01 OUT bulk, 64-byte packets\n"
                "      endpoint 0x82 IN bulk, 64-byte packets\n"
                "    alternate 2: 255/0/255 vendor-specific\n"
                "      endpoint 0x01 OUT bulk, 64-byte packets\n"
                "      endpoint 0x82 IN bulk, 64-byte packets\n"
                "      endpoint 0x83 IN interrupt, 4-byte packets, interval 1\n"
                "  languages: 0x0409\n"
                "  string 1 (0x0409): \"Prolific Technology Inc.\"\n"
                "  string 2 (0x0409): \"IEEE-1284 Controller\"\n"
                "  interface 0 device ID: not answered: the endpoint stalled (kIOUSBPipeStalled, 0xe000404f)\n\n"));
  // The multifunction printer's printer interface is its second; IPP-over-USB alternates are
  // shown but never selected.
  EXPECT_THAT(result.out, HasSubstr("  interface 1: no kernel driver\n"
                                    "    alternate 0: 7/1/2 printer, bidirectional (selected on open)\n"
                                    "      endpoint 0x04 OUT bulk, 512-byte packets\n"
                                    "      endpoint 0x85 IN bulk, 512-byte packets\n"
                                    "    alternate 1: 7/1/4 IPP over USB\n"));
  // Here the vendor-specific alternate is the selected one although the other has printer class 7,
  // because that other one speaks IPP over USB.
  EXPECT_THAT(result.out, HasSubstr("  interface 5: no kernel driver\n"
                                    "    alternate 0: 255/1/0 vendor-specific (selected on open)\n"
                                    "      endpoint 0x0e OUT bulk, 512-byte packets\n"
                                    "      endpoint 0x8f IN bulk, 512-byte packets\n"
                                    "    alternate 1: 7/1/4 IPP over USB\n"));
  // The speed, device class and node lines remain for an unconfigured device; a single sentence
  // takes the place of the interface blocks.
  EXPECT_THAT(result.out, HasSubstr("Bus 002 Device 003: ID 0a5f:0164 Zebra Technologies ZTC ZD220-203dpi ZPL, serial "
                                    "D4J193xxxxx, location 0x02200000\n"
                                    "  speed:        high (480 Mbit/s), USB 2.00\n"
                                    "  device class: 0 (defined per interface)\n"
                                    "  node:         /dev/bus/usb/002/003\n"
                                    "  no active configuration, so no interfaces\n"));
  EXPECT_FALSE(sanitizerReported(result)) << describe(result);
}

TEST_F(ToolOnRealPrintersTest, ExchangesWithInterfacesInTheirBidirectionalAlternate) {
  struct Case {
    RealPrinter printer;
    const char *vendor;
    const char *product;
  };
  // Its address and path are changed to device 7 on port 7. Its product ID, 2306, differs from the
  // other cable's 2305, so vendor and product together pick out exactly one printer in each case.
  RealPrinter onlyTwo = parallelCableWithOnlyAlternateTwo();
  onlyTwo.description.deviceAddress = 7;
  onlyTwo.description.sysName = "1-7";
  const Case cases[] = {{parallelCable(), "067b", "2305"},
                        {onlyTwo, "067b", "2306"},
                        {inkjetMultifunction(), "04b8", "1186"},
                        {laserMultifunction(), "04a9", "27fa"}};
  for (const Case &c : cases) addAnswering(c.printer);
  // This relies on the parallel cable being the first case, and so the first printer added.
  // Reordering the cases would put a different printer into alternate 2 and change what the final
  // check of this test looks at.
  printers.front()->leaveInAlternate(0, 2);  // the parallel cable, where an earlier program left it
  for (const Case &c : cases) {
    SCOPED_TRACE(c.printer.name);
    const ToolResult result = runTool({"exchange", "--vendor", c.vendor, "--product", c.product, "--text", "ID?"});
    ASSERT_EQ(result.exitCode, 0) << describe(result);
    EXPECT_EQ(result.out, "OK:ID?\n");
    EXPECT_FALSE(sanitizerReported(result)) << describe(result);
  }
  // The exchange must have moved the interface from the leftover alternate 2 to the bidirectional
  // alternate 1. A matching reply alone would not show this, since alternate 2 also has bulk
  // endpoints in both directions.
  EXPECT_EQ(printers.front()->currentAlternate(0), 1u);
}

TEST_F(ToolOnRealPrintersTest, PrintersOnPorts1And17OfOneHubArePickedByLocation) {
  addHub("1-1", 1, 9);
  RealPrinter first = labelPrinter();
  // The label printer normally sits on bus 2, so bus, address and path all have to be changed to
  // place it behind the hub at 1-1.
  first.description.busNumber = 1;
  first.description.deviceAddress = 2;
  first.description.sysName = "1-1.1";
  first.description.serialNumber = "FIRST";
  // Copied after the edits above, so it keeps bus 1 and the same vendor and product. Only address,
  // port and serial number differ, which leaves the location as a real way to tell the two apart.
  RealPrinter second = first;
  second.description.deviceAddress = 3;
  second.description.sysName = "1-1.17";
  second.description.serialNumber = "SECOND";
  EmulatedPrinter &onPort1 = addAnswering(first);
  EmulatedPrinter &onPort17 = addAnswering(second);

  const ToolResult listed = runTool({"list", "--vendor", "0a5f"});
  ASSERT_EQ(listed.exitCode, 0) << describe(listed);
  EXPECT_THAT(listed.out, HasSubstr("Device 002: ID 0a5f:0164 Zebra Technologies ZTC ZD220-203dpi ZPL, serial FIRST, "
                                    "location 0x01110000\n"));
  // After bus 01 and hub port 1, port 17 takes the digits 011, where port 1 takes the single digit
  // 1. Cut down to one hexadecimal digit, 17 (0x11) would also become 1 and both printers would
  // share 0x01110000.
  EXPECT_THAT(listed.out, HasSubstr("Device 003: ID 0a5f:0164 Zebra Technologies ZTC ZD220-203dpi ZPL, serial SECOND, "
                                    "location 0x01101100\n"));

  const ToolResult result = runTool({"exchange", "--location", "0x01101100", "--text", "ID?"});
  ASSERT_EQ(result.exitCode, 0) << describe(result);
  EXPECT_EQ(result.out, "OK:ID?\n");
  // Both printers would give the same reply, so the output cannot show which one was used. The
  // recorded writes can: none on port 1 and exactly one on port 17.
  EXPECT_TRUE(onPort1.writes().empty());
  EXPECT_EQ(onPort17.writes().size(), 1u);
}

TEST_F(ToolOnRealPrintersTest, AUserWithoutAccessSeesTheSerialNumberAndIsToldOpeningWasRefused) {
  EmulatedPrinter &printer = addAnswering(labelPrinter());
  // Held in a named variable so that it lives until the end of the test and covers all three runs
  // below.
  const NodeWithoutWriteAccess node(printer.nodeFile());
  printer.bindKernelDriver("usblp");
  // Declared outside the lambda, which fills them by reference, so that the checks can run after
  // the skip test.
  ToolResult listed, serial, exchanged;
  const bool ran = runMeetingFileModes([&] {
    listed = runTool({"list", "--class", "7", "-v"});
    serial = runTool({"serial", "--vendor", "0a5f", "--product", "0164"});
    exchanged = runTool({"exchange", "--serial", "D4J193xxxxx", "--retries", "0", "--text", "ID?"});
  });
  // A process that overrides file modes, as root usually does, would not be refused, so the
  // expectations below would mean nothing. GTEST_SKIP returns from the test at this point.
  if (!ran) GTEST_SKIP() << "this process cannot give up overriding file modes";

  ASSERT_EQ(listed.exitCode, 0) << describe(listed);
  // Strings, node, driver and endpoints: everything the system shows everyone.
  EXPECT_THAT(listed.out, HasSubstr("ID 0a5f:0164 Zebra Technologies ZTC ZD220-203dpi ZPL, serial D4J193xxxxx, "
                                    "location 0x02200000\n"));
  EXPECT_THAT(listed.out, HasSubstr("  node:         /dev/bus/usb/002/003\n  interface 0: kernel driver usblp\n"
                                    "    alternate 0: 7/1/2 printer, bidirectional (selected on open)\n"
                                    "      endpoint 0x01 OUT bulk, 512-byte packets\n"));
  EXPECT_EQ(serial.exitCode, 0) << describe(serial);
  EXPECT_EQ(serial.out, "D4J193xxxxx\n");
  // Being refused has its own exit code, 5, distinct from the 1 given when the system has no USB
  // at all. Listing and reading the serial number still succeed for the same user.
  EXPECT_EQ(exchanged.exitCode, 5) << describe(exchanged);
  EXPECT_EQ(exchanged.out, "");
  EXPECT_THAT(exchanged.err, HasSubstr("permission denied (kIOReturnNotPrivileged"));
  EXPECT_THAT(exchanged.err, HasSubstr("Hint: give your user access to the printer's device node"));
  EXPECT_TRUE(printer.writes().empty());
  for (const ToolResult *result : {&listed, &serial, &exchanged}) EXPECT_FALSE(sanitizerReported(*result));
}

TEST_F(ToolOnRealPrintersTest, AProductStringOfNulsIsShownEscaped) {
  RealPrinter printer = labelPrinter();
  // The count constructor is needed because a string built from a literal would end at the first
  // NUL and come out empty.
  printer.description.product = std::string(16, '\0');
  // ESC followed by [2J is the terminal sequence that clears the screen. Printed raw, a printer's
  // serial number could act on the user's terminal.
  printer.description.serialNumber = "D4J\x1b[2J";
  addPrinter(printer.description);
  const ToolResult listed = runTool({"list"});
  ASSERT_EQ(listed.exitCode, 0) << describe(listed);
  std::string nuls;
  // The doubled backslash makes each round add four visible characters, so 16 NULs are expected as
  // 64 characters of text.
  for (int i = 0; i < 16; ++i) nuls += "\\x00";
  EXPECT_THAT(listed.out, HasSubstr("ID 0a5f:0164 Zebra Technologies " + nuls + ", serial D4J\\x1b[2J, location"));
  // The positive match above would still pass if a raw byte appeared elsewhere in the output, so
  // both control bytes are searched for in all of it.
  EXPECT_EQ(listed.out.find('\0'), std::string::npos);
  EXPECT_EQ(listed.out.find('\x1b'), std::string::npos);
  const ToolResult serial = runTool({"serial", "--vendor", "0a5f", "--product", "0164"});
  EXPECT_EQ(serial.out, "D4J\\x1b[2J\n");
}

TEST_F(ToolOnRealPrintersTest, ASystemWithoutUsbDeviceNodesIsToldSo) {
  // The testbed holds no device at all: there is no /dev/bus/usb, as in a container.
  const std::string hint =
      "give the container the host's /dev/bus/usb, or the virtual machine a USB controller; --sample and --sim "
      "work without USB";
  for (const std::vector<std::string> &command :
       {std::vector<std::string>{"list"},
        std::vector<std::string>{"serial", "--vendor", "0a5f", "--product", "0164"}}) {
    SCOPED_TRACE(command.front());
    const ToolResult result = runTool(command);
    EXPECT_EQ(result.exitCode, 1) << describe(result);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "ostrel-usb: cannot reach the USB devices of this system: there is no /dev/bus/usb: no USB controller, "
              "or a container or virtual machine without the host's USB devices.\nHint: " +
                  hint + "\n");
    EXPECT_FALSE(sanitizerReported(result)) << describe(result);

    // A script reads the hint where every hint is, never inside the message.
    std::vector<std::string> withJson = command;
    // Works on a copy because the loop's command is const. The same command is run in both forms,
    // so the two error reports describe one failure.
    withJson.emplace_back("--json");
    const ToolResult json = runTool(withJson);
    EXPECT_EQ(json.exitCode, 1) << describe(json);
    // Parsing throws if standard error holds anything besides one JSON document, and at() throws
    // on a missing key, so either fails the test.
    const nlohmann::json error = nlohmann::json::parse(json.err).at("error");
    EXPECT_EQ(error.at("message"),
              "cannot reach the USB devices of this system: there is no /dev/bus/usb: no USB controller, or a "
              "container or virtual machine without the host's USB devices");
    // The same hint string serves both forms: plain text puts "Hint: " before it on a line of its
    // own, while JSON carries it bare. The JSON message likewise drops the program name and the
    // closing full stop.
    EXPECT_EQ(error.at("hint"), hint);
    EXPECT_EQ(error.at("exitCode"), 1);
  }
}

}  // namespace
}  // namespace ostrel::test
