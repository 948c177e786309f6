// The printer class's commands, watch's departures and record on the libusb bus over printers
// emulated at the kernel interface: a recording of an emulated printer replayed on the simulator
// lists, identifies itself and answers as the emulated printer did.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "EmulatedTestbed.h"
#include "OstrelUsbXface/OstrelUsbPrinterClass.h"
#include "OstrelUsbXface/platform/SimulatedBus.h"
#include "RealPrinters.h"
#include "ToolRun.h"

namespace ostrel::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The Epson ET-2820 Series' fields as https://github.com/Ircama/epson_print_conf/issues/79 lists
// them, in its order: more than one 64-byte packet of the default pipe.
const std::string kEpsonEt2820 =
    "MFG:EPSON;CMD:ESCPL2,BDC,D4,D4PX,ESCPR2,END4,GENEP;MDL:ET-2820 Series;CLS:PRINTER;"
    "DES:EPSON ET-2820 Series;CID:EpsonRGB;FID:FXN,DPN,WFA,ETN,AFN,DAN,WRA;RID:40;DDS:022500;ELG:1162;SN:XXX;";

// Runs a command to its end through runTool, so it suits only commands that stop by themselves.
// The checks are EXPECTs: after a wrong exit code the caller still gets the result and its own
// checks run too.
ToolResult expectRun(const std::vector<std::string> &arguments, int exitCode) {
  ToolResult result = runTool(arguments);
  EXPECT_EQ(result.exitCode, exitCode) << describe(result);
  EXPECT_FALSE(sanitizerReported(result)) << describe(result);
  return result;
}

using ToolPrinterOnLibusbTest = EmulatedTestbedTest;

TEST_F(ToolPrinterOnLibusbTest, WatchReportsAPrinterPulledOutWhileItWatches) {
  EmulatedPrinter &printer = addPrinter();
  // The printer is plugged in before the tool starts, which is why it is reported as present and
  // not as arrived. finish() has no time limit, so the watch has to end through its own arguments.
  RunningTool watch({"watch", "--vendor", "3a5c", "--product", "0101", "--departures", "1", "--seconds", "60"});
  // Unplugging must wait for this message, or the printer could be gone before the watch has seen
  // it. If the tool ends first, the ASSERT leaves the test and the destructor cleans up.
  ASSERT_TRUE(watch.waitForError("watching for USB device 0x3a5c:0x0101"));
  printer.unplug();
  const ToolResult result = watch.finish();
  ASSERT_EQ(result.exitCode, 0) << describe(result);
  // Compares the whole of standard output, so an extra or reordered line fails; the summary counts
  // go to standard error.
  EXPECT_EQ(result.out,
            "present: USB device 0x3a5c:0x0101 at location 0x01200000, serial number OST0001\n"
            "left: USB device 0x3a5c:0x0101 at location 0x01200000, serial number OST0001\n");
  EXPECT_THAT(result.err, HasSubstr("0 arrivals\n"));
  EXPECT_THAT(result.err, HasSubstr("1 departure\n"));
  EXPECT_FALSE(sanitizerReported(result)) << describe(result);
}

TEST_F(ToolPrinterOnLibusbTest, WatchReportsAnArrivalAndTheDepartureThatFollows) {
  EmulatedPrinter &printer = addPrinter();
  printer.unplug();
  RunningTool watch(
      {"watch", "--vendor", "3a5c", "--product", "0101", "--arrivals", "1", "--departures", "1", "--seconds", "60"});
  ASSERT_TRUE(watch.waitForError("watching for USB device 0x3a5c:0x0101"));
  printer.plug();
  ASSERT_TRUE(watch.waitForOutput("arrived: "));
  printer.unplug();
  const ToolResult result = watch.finish();
  ASSERT_EQ(result.exitCode, 0) << describe(result);
  EXPECT_EQ(result.out,
            "arrived: USB device 0x3a5c:0x0101 at location 0x01200000, serial number OST0001\n"
            "left: USB device 0x3a5c:0x0101 at location 0x01200000, serial number OST0001\n");
  EXPECT_FALSE(sanitizerReported(result)) << describe(result);
}

TEST_F(ToolPrinterOnLibusbTest, DeviceIdAndStatusComeFromThePrinterWithItsDriverGivenBack) {
  PrinterDescription description;
  description.deviceIdAnswers = {{0, sim::deviceIdAnswer(kEpsonEt2820)}};
  description.portStatus = kUsbPrinterSelected | kUsbPrinterNoError;
  EmulatedPrinter &printer = addPrinter(description);
  printer.bindKernelDriver("usblp");
  const ToolResult id = expectRun({"device-id", "--serial", "OST0001"}, 0);
  EXPECT_THAT(id.out, HasSubstr(kEpsonEt2820 + "\n"));
  EXPECT_THAT(id.out, HasSubstr("  MDL: ET-2820 Series\n"));
  const ToolResult status = expectRun({"status", "--serial", "OST0001"}, 0);
  EXPECT_THAT(status.out, HasSubstr("selected:    yes\n"));
  EXPECT_EQ(printer.boundDriver(), "usblp");
}

TEST_F(ToolPrinterOnLibusbTest, ARecordingTheSimulatorCannotLoadIsWrittenAndSaidSo) {
  // A second interface with a bulk endpoint of packet size 0, which no description may hold.
  PrinterDescription description;
  DescriptorDump dump;
  dump.device(0x0200, 0, 64, description.vendorId, description.productId, 0x0100, 1, 2, 3)
      .configuration(0, 0xC0, 1)
      .interface(0, 0, kUSBPrintingInterfaceClass, kUSBPrintingSubClass, kUSBPrintingProtocolBidirectional)
      .endpoint(kBulkOut, kUSBBulk, kBulkPacketSize)
      .endpoint(kBulkIn, kUSBBulk, kBulkPacketSize)
      .interface(1, 0, kUSBVendorSpecificInterfaceClass, 0, 0)
      .endpoint(0x03, kUSBBulk, 0);
  description.descriptors = dump.bytes();
  addPrinter(description);
  const ScratchDirectory scratch;
  const std::string file = scratch.path("odd.json");
  const ToolResult result = expectRun({"record", "--serial", "OST0001", "-o", file}, 1);
  EXPECT_THAT(result.err, HasSubstr("the description was written, but the simulator cannot load it: "));
  EXPECT_THAT(result.err, HasSubstr("interfaces[1].endpoints[0].maxPacketSize: a bulk endpoint needs a packet size"));
  EXPECT_THAT(readFile(file), HasSubstr("\"format\": 2"));

  // The hint where every hint is: beside the message, never inside it.
  const ToolResult json = expectRun({"record", "--serial", "OST0001", "-o", file, "--json"}, 1);
  const nlohmann::json error = nlohmann::json::parse(json.err).at("error");
  EXPECT_THAT(error.at("message").get<std::string>(), Not(HasSubstr("Hint")));
  EXPECT_EQ(error.at("hint"), "the device's descriptors hold what the simulator does not take; edit the file by hand");
}

// A multifunction printer whose printer interface is its second, with IPP-over-USB alternates,
// strings in two languages and an answer of three packets, recorded and replayed.
class ToolRecordOnLibusbTest : public EmulatedTestbedTest {
 protected:
  void SetUp() override {
    EmulatedTestbedTest::SetUp();
    if (IsSkipped()) return;
    real = inkjetMultifunction();
    real.description.languages = {0x0409, 0x0407};
    real.description.strings = {{{2, 0x0407}, "ET-2820 Serie"}};
    real.description.deviceIdAnswers = {{real.printerInterface, sim::deviceIdAnswer(kEpsonEt2820)}};
    real.description.portStatus = kUsbPrinterSelected | kUsbPrinterNoError;
    EmulatedPrinter &printer = addPrinter(real.description);
    // The recording keeps the driver the system showed; the exchanges give it back after.
    printer.bindKernelDriver("usblp", real.printerInterface);
    printer.setResponder(
        [](const Bytes &received) {
          // A status request is answered with 1100 bytes, in packets of 512; anything else with "?".
          if (received != Bytes{0x1B, 's'}) return std::vector<Bytes>{Bytes{'?'}};
          Bytes answer(1100);
          for (std::size_t i = 0; i < answer.size(); ++i) answer[i] = static_cast<std::uint8_t>('A' + i % 26);
          return std::vector<Bytes>{Bytes(answer.begin(), answer.begin() + 512),
                                    Bytes(answer.begin() + 512, answer.begin() + 1024),
                                    Bytes(answer.begin() + 1024, answer.end())};
        },
        real.inEndpoint);
  }

  RealPrinter real;
  // Must stay declared before file, whose initializer calls scratch.path(); members are
  // initialized in declaration order.
  ScratchDirectory scratch;
  std::string file = scratch.path("et2820.json");
};

TEST_F(ToolRecordOnLibusbTest, TheReplayListsIdentifiesItselfAndAnswersAsThePrinterDid) {
  const ToolResult recorded = expectRun(
      {"record", "--serial", "X8HT000123", "-o", file, "--exchange", "1b 73", "--exchange", "00", "--timeout", "500"},
      0);
  EXPECT_THAT(recorded.err, HasSubstr("in 2 languages, 1 device ID, 2 exchanges"));

  const std::vector<std::string> list = {"list", "-v", "--serial", "X8HT000123"};
  const ToolResult realList = expectRun(list, 0);
  std::vector<std::string> replayed = list;
  replayed.insert(replayed.begin(), {"--sim", file});
  // All but the device node, which is this machine's and not the printer's.
  const std::string realNode = "  node:         /dev/bus/usb/001/004\n";
  const std::string simulatedNode = "  node:         none (no device node on this bus)\n";
  std::string expected = realList.out;
  ASSERT_NE(expected.find(realNode), std::string::npos) << realList.out;
  expected.replace(expected.find(realNode), realNode.size(), simulatedNode);
  EXPECT_EQ(expectRun(replayed, 0).out, expected);
  EXPECT_THAT(realList.out, HasSubstr("  string 2 (0x0407): \"ET-2820 Serie\"\n"));
  EXPECT_THAT(realList.out, HasSubstr("  interface 1 device ID:\n"));
  EXPECT_THAT(realList.out, HasSubstr("  interface 1: kernel driver usblp\n"));
  EXPECT_THAT(realList.out, HasSubstr("  interface 3: no kernel driver\n"
                                      "    alternate 0: 255/1/0 vendor-specific (selected on open)\n"
                                      "      endpoint 0x0a OUT bulk, 512-byte packets\n"
                                      "      endpoint 0x8b IN bulk, 512-byte packets\n"
                                      "    alternate 1: 7/1/4 IPP over USB\n"));

  for (const std::vector<std::string> &command :
       {std::vector<std::string>{"device-id", "--serial", "X8HT000123", "--json"},
        std::vector<std::string>{"status", "--serial", "X8HT000123"},
        std::vector<std::string>{"exchange", "--serial", "X8HT000123", "--format", "hex", "1b", "73"},
        std::vector<std::string>{"exchange", "--serial", "X8HT000123", "00"}}) {
    SCOPED_TRACE(command.front() + " " + command.back());
    std::vector<std::string> onFile = command;
    onFile.insert(onFile.begin(), {"--sim", file});
    EXPECT_EQ(expectRun(onFile, 0).out, expectRun(command, 0).out);
  }
  // Recording the replay, with the same exchanges, gives the recording again.
  const std::string again = scratch.path("again.json");
  expectRun({"--sim", file, "record", "--serial", "X8HT000123", "-o", again, "--exchange", "1b 73", "--exchange", "00",
             "--timeout", "500"},
            0);
  EXPECT_EQ(readFile(again), readFile(file));
}

// The printer leaves after answering its device descriptor and the two requests of its
// configuration: what was read would pass for the printer. Yesterday's file stays as it was.
TEST_F(ToolPrinterOnLibusbTest, APrinterLeavingWhileItIsRecordedIsSaidAndTheOldFileStays) {
  EmulatedPrinter &printer = addPrinter();
  printer.disconnectAfterControlRequests(3);
  const ScratchDirectory scratch;
  const std::string file = scratch.path("printer.json");
  const std::string yesterday = "{\"format\": 2, \"devices\": []}\n";
  writeFile(file, yesterday);
  const ToolResult result = expectRun({"record", "--serial", "OST0001", "-o", file}, 3);
  EXPECT_THAT(result.err, HasSubstr("the USB device at location 0x01200000 left while it was being recorded: nothing "
                                    "was written"));
  EXPECT_EQ(readFile(file), yesterday);
}

}  // namespace
}  // namespace ostrel::test
