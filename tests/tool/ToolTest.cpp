// Each command's main path, run as a person would on the built-in sample printer and on a
// simulated bus from a JSON file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "ToolRun.h"

namespace ostrel::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Runs the tool and checks that it finished as expected with no sanitizer report.
ToolResult expectRun(const std::vector<std::string> &arguments, int exitCode) {
  // These are EXPECT checks, so a wrong exit code or a sanitizer report marks the test failed but
  // still returns the result. The caller's checks on the output then run too, and describe(result)
  // is added to the message on failure.
  ToolResult result = runTool(arguments);
  EXPECT_EQ(result.exitCode, exitCode) << describe(result);
  EXPECT_FALSE(sanitizerReported(result)) << describe(result);
  return result;
}

// The comparison is with the whole output, so a program name before the number or a second line
// after it would fail.
TEST(ToolVersion, PrintsTheVersionAlone) {
  const ToolResult result = expectRun({"--version"}, 0);
  EXPECT_EQ(result.out, "1.0.0\n");
}

TEST(ToolHelp, EveryCommandHasHelpThatNamesItsOptions) {
  // Each pair is a command and one piece of text that its own help must contain. For list, serial
  // and print that text is the form of an argument rather than a long option.
  const std::vector<std::pair<std::string, std::string>> commands{
      {"list", "-s [[BUS]:][DEVNUM]"}, {"exchange", "--text"}, {"print", "FILE"},           {"read", "--seconds"},
      {"watch", "--vendor"},           {"reset", "--product"}, {"serial", "-d [VID]:[PID]"}};
  for (const auto &[command, option] : commands) {
    // All commands share the checks below, so the trace is what tells which command a failure
    // belongs to.
    SCOPED_TRACE(command);
    const ToolResult result = expectRun({command, "--help"}, 0);
    EXPECT_THAT(result.out, HasSubstr(command));
    EXPECT_THAT(result.out, HasSubstr(option));
    // Each command's help says that the global options work after it too.
    EXPECT_THAT(result.out, HasSubstr("--json, --quiet, --verbose) may come before or after the command"));
  }
}

TEST(ToolHelp, TopLevelHelpListsCommandsAndExitCodes) {
  const ToolResult result = expectRun({"--help"}, 0);
  // Each text is looked for on its own, so neither the order nor the layout of the help is fixed
  // here. The exit codes are searched together with their meaning, which fails if a number and its
  // explanation drift apart.
  for (const char *text : {"list",
                           "serial",
                           "exchange",
                           "print",
                           "read",
                           "watch",
                           "reset",
                           "device-id",
                           "status",
                           "soft-reset",
                           "record",
                           "--sim",
                           "--sample",
                           "--trace",
                           "--json",
                           "--quiet",
                           "--verbose",
                           "3 nothing found",
                           "4 device busy",
                           "5 permission denied",
                           "7 bad --sim file",
                           "130 for Ctrl-C"}) {
    EXPECT_THAT(result.out, HasSubstr(text));
  }
}

TEST(ToolList, ShowsTheSamplePrinterOnOneLine) {
  const ToolResult result = expectRun({"--sample", "list"}, 0);
  // In the expected lines the bus number is the top byte of the location, written in decimal:
  // 0x14100000 starts with 0x14, which is bus 020.
  EXPECT_EQ(result.out,
            "Bus 020 Device 001: ID 3a5c:0101 Ostrel Ostrel Desk Printer, serial OST0001, location 0x14100000\n");
  EXPECT_EQ(result.err, "");
}

TEST(ToolList, ShowsOneLineForEachDeviceWithWhatItHas) {
  const ToolResult result = expectRun({"--sim", dataFile("office.json"), "list"}, 0);
  // The keyboard's line goes from its name straight to the location: a part that a device lacks is
  // left out, not printed empty.
  EXPECT_EQ(result.out,
            "Bus 020 Device 001: ID 3a5c:0101 Ostrel Ostrel Desk Printer, serial OST0001, location 0x14100000\n"
            "Bus 020 Device 002: ID 3a5c:0102 Ostrel Ostrel Label Printer, serial OST0042, location 0x14200000\n"
            "Bus 020 Device 003: ID 1d6b:0003 Keyboard, location 0x14300000\n");
}

TEST(ToolList, VerboseShowsSpeedNodeEveryAlternateAndEndpointTheKernelDriverAndTheAnswers) {
  const ToolResult result = expectRun({"--sim", dataFile("printers.json"), "list", "-v"}, 0);
  // The whole text is compared, so indentation and order count. Interface 0 has two alternates and
  // the bidirectional one, number 1, is marked as selected. Endpoint 0x82 is IN because its top
  // bit is set. The two stalled device ID requests become lines of the listing, and the run still
  // ends with exit code 0. A blank line stands between devices but not after the last.
  EXPECT_EQ(result.out,
            "Bus 003 Device 007: ID 3a5c:0201 Ostrel Ostrel Office Printer, serial OST0201, location 0x03200000\n"
            "  speed:        full (12 Mbit/s), USB 1.10\n"
            "  device class: 0 (defined per interface)\n"
            "  node:         none (no device node on this bus)\n"
            "  interface 0: kernel driver usblp\n"
            "    alternate 0: 7/1/1 printer, unidirectional\n"
            "      endpoint 0x01 OUT bulk, 64-byte packets\n"
            "    alternate 1: 7/1/2 printer, bidirectional (selected on open)\n"
            "      endpoint 0x01 OUT bulk, 64-byte packets\n"
            "      endpoint 0x82 IN bulk, 64-byte packets\n"
            "  interface 1: no kernel driver\n"
            "    alternate 0: 7/1/4 IPP over USB (selected on open)\n"
            "      endpoint 0x03 OUT bulk, 512-byte packets\n"
            "      endpoint 0x84 IN bulk, 512-byte packets\n"
            "  interface 2: no kernel driver\n"
            "    alternate 0: 255/0/0 vendor-specific (selected on open)\n"
            "      endpoint 0x85 IN interrupt, 8-byte packets, interval 10\n"
            "  languages: 0x0409\n"
            "  string 1 (0x0409): \"Ostrel\"\n"
            "  string 2 (0x0409): \"Ostrel Office Printer\"\n"
            "  string 3 (0x0409): \"OST0201\"\n"
            "  interface 0 device ID: not answered: the endpoint stalled (kIOUSBPipeStalled, 0xe000404f)\n"
            "  interface 1 device ID: not answered: the endpoint stalled (kIOUSBPipeStalled, 0xe000404f)\n"
            "\n"
            "Bus 003 Device 001: ID 3a5c:0202 Ostrel Unconfigured, location 0x03300000\n"
            "  speed:        high (480 Mbit/s), USB 2.00\n"
            "  device class: 0 (defined per interface)\n"
            "  node:         none (no device node on this bus)\n"
            "  no active configuration, so no interfaces\n"
            "  languages: 0x0409\n"
            "  string 2 (0x0409): \"Ostrel Unconfigured\"\n");
}

// The keys of an object, in the order the document has them.
std::vector<std::string> keysOf(const nlohmann::ordered_json &object) {
  std::vector<std::string> keys;
  // This works only with ordered_json, which keeps members as they were parsed. Plain
  // nlohmann::json sorts its keys, and the order checks that use this function would then compare
  // against the alphabet.
  for (const auto &member : object.items()) keys.push_back(member.key());
  return keys;
}

TEST(ToolList, JsonGivesEveryFieldInTheDocumentedOrderWithIdsAlsoInHex) {
  const ToolResult result = expectRun({"--sim", dataFile("printers.json"), "list", "--json"}, 0);
  // Output that is not one JSON document makes parse throw, which GoogleTest reports as a failure.
  // The at() calls below do the same for a missing key.
  const auto document = nlohmann::ordered_json::parse(result.out);
  const auto &devices = document.at("devices");
  // This must be an ASSERT, because the test goes on to use devices 0 and 1.
  ASSERT_EQ(devices.size(), 2u);
  const auto &printer = devices.at(0);
  EXPECT_EQ(keysOf(printer),
            (std::vector<std::string>{"bus", "device", "vendorId", "vendorIdHex", "productId", "productIdHex",
                                      "manufacturer", "product", "serialNumber", "notAnswered", "locationId",
                                      "locationIdHex", "deviceClass", "usbVersion", "speed", "node", "interfaces"}));
  EXPECT_EQ(printer.at("notAnswered"), nlohmann::ordered_json::array());  // it answered every string
  EXPECT_EQ(printer.at("bus"), 3);
  EXPECT_EQ(printer.at("device"), 7);
  // The plain field is a JSON number, here 14940, while its Hex partner is a string with 0x and
  // lower-case digits padded to four places.
  EXPECT_EQ(printer.at("vendorId"), 0x3A5C);
  EXPECT_EQ(printer.at("vendorIdHex"), "0x3a5c");
  EXPECT_EQ(printer.at("productIdHex"), "0x0201");
  EXPECT_EQ(printer.at("locationId"), 0x03200000);
  EXPECT_EQ(printer.at("locationIdHex"), "0x03200000");
  EXPECT_EQ(printer.at("usbVersion"), "1.10");
  EXPECT_EQ(printer.at("speed"), "full");
  EXPECT_TRUE(printer.at("node").is_null());  // a simulated device has no node
  const auto &interface = printer.at("interfaces").at(0);
  EXPECT_EQ(keysOf(interface), (std::vector<std::string>{"number", "class", "subClass", "protocol", "kind",
                                                         "alternateSetting", "kernelDriver", "alternates"}));
  // The interface's own fields describe the alternate that is selected, not the first one listed.
  // That is number 1 here, so the kind below is the bidirectional one.
  EXPECT_EQ(interface.at("alternateSetting"), 1);
  EXPECT_EQ(interface.at("kind"), "printer, bidirectional");
  EXPECT_EQ(interface.at("kernelDriver"), "usblp");
  ASSERT_EQ(interface.at("alternates").size(), 2u);
  const auto &bidirectional = interface.at("alternates").at(1);
  EXPECT_EQ(keysOf(bidirectional),
            (std::vector<std::string>{"alternateSetting", "class", "subClass", "protocol", "kind", "endpoints"}));
  // Address 130 is 0x82: 128 for the IN direction plus endpoint number 2. The interval is present
  // as 0 for a bulk endpoint, although the text listing leaves it out. Comparing ordered_json
  // objects also compares the order of their keys.
  EXPECT_EQ(bidirectional.at("endpoints").at(1),
            nlohmann::ordered_json::parse(R"({"address": 130, "addressHex": "0x82", "direction": "in", "type": "bulk",
                                              "maxPacketSize": 64, "interval": 0})"));
  EXPECT_EQ(printer.at("interfaces").at(1).at("kind"), "IPP over USB");
  // A missing driver is null, so a script can tell it from a driver name without knowing a special
  // word.
  EXPECT_TRUE(printer.at("interfaces").at(1).at("kernelDriver").is_null());
  // A device without interfaces has them empty, and strings it lacks are empty, not missing.
  EXPECT_EQ(devices.at(1).at("interfaces").size(), 0u);
  // This differs from the text listing, where the serial part disappears: in JSON the key stays
  // and holds an empty string.
  EXPECT_EQ(devices.at(1).at("serialNumber"), "");
  EXPECT_EQ(devices.at(1).at("manufacturer"), "");
}

TEST(ToolList, CompactJsonIsTheSameDocumentOnOneLine) {
  const ToolResult pretty = expectRun({"--sim", dataFile("office.json"), "list", "--json"}, 0);
  // --json=pretty is what --json alone writes, and the help says so.
  EXPECT_EQ(expectRun({"--sim", dataFile("office.json"), "list", "--json=pretty"}, 0).out, pretty.out);
  EXPECT_THAT(expectRun({"--help"}, 0).out, HasSubstr("--json and --json=pretty indent each document"));
  // The option stands before the command here and after it in the runs above, so both places are
  // covered.
  const ToolResult compact = expectRun({"--sim", dataFile("office.json"), "--json=compact", "list"}, 0);
  // One newline in all means that nothing inside the document breaks the line.
  EXPECT_EQ(std::count(compact.out.begin(), compact.out.end(), '\n'), 1);
  EXPECT_GT(std::count(pretty.out.begin(), pretty.out.end(), '\n'), 1);
  // Parsing both removes the difference in white space, so what is compared is keys, their order
  // and values.
  EXPECT_EQ(nlohmann::ordered_json::parse(compact.out), nlohmann::ordered_json::parse(pretty.out));
}

TEST(ToolSerial, PrintsTheSamplePrintersSerialNumberAlone) {
  // The identity is given as hexadecimal digits without 0x: "0101" means 0x0101, not decimal 101.
  const ToolResult result = expectRun({"--sample", "serial", "--vendor", "3a5c", "--product", "0101"}, 0);
  EXPECT_EQ(result.out, "OST0001\n");
  EXPECT_EQ(result.err, "");
}

TEST(ToolSerial, PrintsOneLineForEachDeviceOfThatIdentity) {
  const ToolResult result =
      expectRun({"--sim", dataFile("twins.json"), "serial", "--vendor", "3a5c", "--product", "0104"}, 0);
  // Two devices that match are no error for serial: it prints both and ends with exit code 0.
  EXPECT_EQ(result.out, "TWIN-A\nTWIN-B\n");
}

TEST(ToolExchange, AsksTheSamplePrinterForItsIdAndShowsTheAnswerAsText) {
  const ToolResult result =
      expectRun({"--sample", "exchange", "--vendor", "3a5c", "--product", "0101", "--text", "ID?"}, 0);
  EXPECT_EQ(result.out, "MFG:Ostrel;MDL:Desk Printer;CMD:PCL;\n");
  EXPECT_EQ(result.err, "");
}

TEST(ToolExchange, ShowsABinaryAnswerAsAHexDump) {
  // The request is given as two separate bytes here and as the single argument 1b76 in the format
  // test below; both forms are accepted.
  const ToolResult result =
      expectRun({"--sim", dataFile("office.json"), "exchange", "--vendor", "3a5c", "--product", "0102", "1b", "76"}, 0);
  // The hex column is padded to full width even for one byte, so the character column starts at
  // the same place on each row. A byte that cannot be printed appears there as a dot.
  EXPECT_EQ(result.out, "00000000  00                                                |.|\n");
}

TEST(ToolExchange, FormatOptionOverridesTheAutomaticChoice) {
  const ToolResult hex =
      expectRun({"--sample", "exchange", "--serial", "OST0001", "--text", "STATUS?", "--format", "hex"}, 0);
  // The dump shows five bytes, 52 to 59, and no line end among them. The newline after READY in
  // the text form is therefore added by the tool.
  EXPECT_EQ(hex.out, "00000000  52 45 41 44 59                                    |READY|\n");
  const ToolResult text = expectRun({"--sim", dataFile("office.json"), "exchange", "--vendor", "3a5c", "--product",
                                     "0102", "1b76", "--format", "text"},
                                    0);
  // Forced to text, the zero byte is written as the four characters \x00, so the output holds no
  // raw zero byte.
  EXPECT_EQ(text.out, "\\x00\n");
}

TEST(ToolRead, SendsARequestAndShowsWhatArrivesAsynchronously) {
  // The packet limit ends this read as soon as the answer is in. The 30 seconds are only an upper
  // bound for a slow machine, not time the test spends.
  const ToolResult result = expectRun({"--sample", "read", "--vendor", "3a5c", "--product", "0101", "--send-text",
                                       "STATUS?", "--packets", "1", "--seconds", "30"},
                                      0);
  EXPECT_EQ(result.out, "READY\n");
  // The newline in the expected text matters: it makes sure that one packet is reported in the
  // singular.
  EXPECT_THAT(result.err, HasSubstr("read 5 bytes in 1 packet\n"));
}

TEST(ToolRead, ShowsPacketsTheDeviceHadQueuedEachInItsForm) {
  const ToolResult result = expectRun(
      {"--sim", dataFile("greeting.json"), "read", "--serial", "OST0100", "--packets", "2", "--seconds", "30"}, 0);
  // The form is chosen for each packet by itself: the first holds the unprintable byte 1b and is
  // dumped, the second is plain text. The summary adds them up as 2 + 7 = 9 bytes.
  EXPECT_EQ(result.out,
            "00000000  1b 40                                             |.@|\n"
            "WELCOME\n");
  EXPECT_THAT(result.err, HasSubstr("read 9 bytes in 2 packets"));
}

// One read takes many packets; each is still shown as the device sent it. An answer of whole
// packets that no short packet ends is shown when the time is up; --packets takes no more.
TEST(ToolRead, ShowsEachPacketOfALongAnswerAlsoWhenOnlyTheTimeEndsIt) {
  struct Case {
    std::vector<std::string> limit;
    std::string out;
    const char *summary;
  };
  // A packet of 64 bytes makes the totals in the summaries: 3 x 64 = 192 when all are taken, 2 x
  // 64 = 128 when --packets stops the read.
  const std::string packet(64, 'Q');
  // The first case has no packet limit, so it lasts the full half second. The second must stop
  // after two packets, long before its 30 seconds.
  for (const Case &c :
       {Case{{"--seconds", "0.5"}, packet + "\n" + packet + "\n" + packet + "\n", "read 192 bytes in 3 packets"},
        Case{{"--packets", "2", "--seconds", "30"}, packet + "\n" + packet + "\n", "read 128 bytes in 2 packets"}}) {
    SCOPED_TRACE(c.summary);
    std::vector<std::string> arguments{
        "--sim", dataFile("exchanges.json"), "read", "--serial", "WHOLE-PACKETS", "--format", "text", "--send-text",
        "ID?"};
    arguments.insert(arguments.end(), c.limit.begin(), c.limit.end());
    const ToolResult result = expectRun(arguments, 0);
    EXPECT_EQ(result.out, c.out);
    EXPECT_THAT(result.err, HasSubstr(c.summary));
  }
}

// Running out of time without data is a normal end: exit code 0, empty standard output, and a
// summary that still appears on standard error.
TEST(ToolRead, EndsQuietlyWhenNothingArrivesInTheTimeGiven) {
  const ToolResult result =
      expectRun({"--sample", "read", "--vendor", "3a5c", "--product", "0101", "--seconds", "0.2"}, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_THAT(result.err, HasSubstr("read 0 bytes in 0 packets"));
}

TEST(ToolWatch, ReportsTheDeviceThatIsAlreadyThere) {
  const ToolResult result =
      expectRun({"--sample", "watch", "--vendor", "3a5c", "--product", "0101", "--seconds", "0.2"}, 0);
  // A device found at the start is printed as present, not arrived, and so the summary counts 0
  // arrivals.
  EXPECT_EQ(result.out, "present: USB device 0x3a5c:0x0101 at location 0x14100000, serial number OST0001\n");
  EXPECT_THAT(result.err, HasSubstr("0 arrivals"));
}

// The vendor matches and only the product differs, so this shows that both parts of the identity
// filter. A watch that saw no device still ends with exit code 0.
TEST(ToolWatch, ReportsNothingForAnotherProduct) {
  const ToolResult result =
      expectRun({"--sample", "watch", "--vendor", "3a5c", "--product", "0999", "--seconds", "0.2"}, 0);
  EXPECT_EQ(result.out, "");
}

TEST(ToolReset, RestartsTheSamplePrintersController) {
  const ToolResult result = expectRun({"--sample", "reset", "--vendor", "3a5c", "--product", "0101"}, 0);
  EXPECT_EQ(result.out, "Reset the controller of the USB device 0x3a5c:0x0101 at location 0x14100000.\n");
}

TEST(ToolTrace, LogsTheCommandAndWhatItDid) {
  const ScratchDirectory scratch;
  const std::string log = scratch.path("trace.log");
  // The run has ended when the log is read, which is why the stop banner and the exit code can be
  // expected in it. The counts come from the exchange itself: STATUS? is 7 bytes and READY is 5.
  expectRun({"--sample", "--trace", log, "exchange", "--serial", "OST0001", "--text", "STATUS?"}, 0);
  const std::string content = readFile(log);
  EXPECT_THAT(content, HasSubstr("##### START LOG : "));
  EXPECT_THAT(content, HasSubstr("##### STOP LOG : "));
  EXPECT_THAT(content, HasSubstr("[ostrel-usb][exchange]<"));
  EXPECT_THAT(content, HasSubstr("using the built-in sample printer"));
  EXPECT_THAT(content, HasSubstr("sending 7 bytes"));
  EXPECT_THAT(content, HasSubstr("5 bytes of answer"));
  EXPECT_THAT(content, HasSubstr("exit code 0"));
}

TEST(ToolTrace, AppendsToAnEarlierTraceLog) {
  const ScratchDirectory scratch;
  const std::string log = scratch.path("trace.log");
  expectRun({"--sample", "--trace", log, "list"}, 0);
  // If this second run truncated the file, the list entries of the first would be gone. A
  // different command is used so that the prefixes tell the two runs apart.
  expectRun({"--sample", "--trace", log, "watch", "--vendor", "3a5c", "--product", "0101", "--seconds", "0.1"}, 0);
  const std::string content = readFile(log);
  EXPECT_THAT(content, HasSubstr("[ostrel-usb][list]"));
  EXPECT_THAT(content, HasSubstr("[ostrel-usb][watch]"));
}

}  // namespace
}  // namespace ostrel::test
