// Each command's main path, run as a person would on the built-in sample printer and on a
// simulated bus from a JSON file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ToolRun.h"

namespace ostrel::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Runs the tool and checks that it finished as expected with no sanitizer report.
ToolResult expectRun(const std::vector<std::string> &arguments, int exitCode) {
  ToolResult result = runTool(arguments);
  EXPECT_EQ(result.exitCode, exitCode) << describe(result);
  EXPECT_FALSE(sanitizerReported(result)) << describe(result);
  return result;
}

TEST(ToolVersion, PrintsTheVersionAlone) {
  const ToolResult result = expectRun({"--version"}, 0);
  EXPECT_EQ(result.out, "1.0.0\n");
}

TEST(ToolHelp, EveryCommandHasHelpThatNamesItsOptions) {
  const std::vector<std::pair<std::string, std::string>> commands{{"list", "--json"},     {"exchange", "--text"},
                                                                  {"read", "--seconds"},  {"watch", "--vendor"},
                                                                  {"reset", "--product"}, {"serial", "--vendor"}};
  for (const auto &[command, option] : commands) {
    SCOPED_TRACE(command);
    const ToolResult result = expectRun({command, "--help"}, 0);
    EXPECT_THAT(result.out, HasSubstr(command));
    EXPECT_THAT(result.out, HasSubstr(option));
  }
}

TEST(ToolHelp, TopLevelHelpListsCommandsAndExitCodes) {
  const ToolResult result = expectRun({"--help"}, 0);
  for (const char *text : {"list", "serial", "exchange", "read", "watch", "reset", "--sim", "--sample", "--trace",
                           "3 nothing found", "4 device busy", "5 permission denied", "7 bad --sim file"}) {
    EXPECT_THAT(result.out, HasSubstr(text));
  }
}

TEST(ToolList, ShowsTheSamplePrinterWithItsStringsAndInterfaces) {
  const ToolResult result = expectRun({"--sample", "list"}, 0);
  EXPECT_EQ(result.out,
            "USB device 0x3a5c:0x0101 at location 0x14100000\n"
            "  manufacturer:  Ostrel\n"
            "  product:       Ostrel Desk Printer\n"
            "  serial number: OST0001\n"
            "  device class:  0 (defined per interface)\n"
            "  interface 0:   class 7 (printer)\n"
            "  interface 1:   class 255 (vendor-specific)\n"
            "1 device\n");
}

TEST(ToolList, JsonGivesEveryFieldOfEveryDevice) {
  const ToolResult result = expectRun({"--sim", dataFile("office.json"), "list", "--json"}, 0);
  const nlohmann::json document = nlohmann::json::parse(result.out);
  const nlohmann::json &devices = document.at("devices");
  ASSERT_EQ(devices.size(), 3u);
  const nlohmann::json &label = devices.at(1);
  EXPECT_EQ(label.at("vendorId"), 0x3A5C);
  EXPECT_EQ(label.at("productId"), 0x0102);
  EXPECT_EQ(label.at("deviceClass"), 0);
  EXPECT_EQ(label.at("locationId"), 0x14200000);
  EXPECT_EQ(label.at("serialNumber"), "OST0042");
  EXPECT_EQ(label.at("product"), "Ostrel Label Printer");
  EXPECT_EQ(label.at("manufacturer"), "Ostrel");
  EXPECT_EQ(label.at("interfaces"),
            nlohmann::json::parse(R"([{"number": 0, "class": 7}, {"number": 1, "class": 255}])"));
  // A device without strings has them empty, not missing.
  EXPECT_EQ(devices.at(2).at("serialNumber"), "");
  EXPECT_EQ(devices.at(2).at("manufacturer"), "");
  EXPECT_EQ(devices.at(2).at("product"), "Keyboard");
}

TEST(ToolSerial, PrintsTheSamplePrintersSerialNumberAlone) {
  const ToolResult result = expectRun({"--sample", "serial", "--vendor", "3a5c", "--product", "0101"}, 0);
  EXPECT_EQ(result.out, "OST0001\n");
  EXPECT_EQ(result.err, "");
}

TEST(ToolSerial, PrintsOneLineForEachDeviceOfThatIdentity) {
  const ToolResult result =
      expectRun({"--sim", dataFile("twins.json"), "serial", "--vendor", "3a5c", "--product", "0104"}, 0);
  EXPECT_EQ(result.out, "TWIN-A\nTWIN-B\n");
}

TEST(ToolExchange, AsksTheSamplePrinterForItsIdAndShowsTheAnswerAsText) {
  const ToolResult result =
      expectRun({"--sample", "exchange", "--vendor", "3a5c", "--product", "0101", "--text", "ID?"}, 0);
  EXPECT_EQ(result.out, "MFG:Ostrel;MDL:Desk Printer;CMD:PCL;\n");
  EXPECT_EQ(result.err, "");
}

TEST(ToolExchange, ShowsABinaryAnswerAsAHexDump) {
  const ToolResult result =
      expectRun({"--sim", dataFile("office.json"), "exchange", "--vendor", "3a5c", "--product", "0102", "1b", "76"}, 0);
  EXPECT_EQ(result.out, "00000000  00                                                |.|\n");
}

TEST(ToolExchange, FormatOptionOverridesTheAutomaticChoice) {
  const ToolResult hex =
      expectRun({"--sample", "exchange", "--serial", "OST0001", "--text", "STATUS?", "--format", "hex"}, 0);
  EXPECT_EQ(hex.out, "00000000  52 45 41 44 59                                    |READY|\n");
  const ToolResult text = expectRun({"--sim", dataFile("office.json"), "exchange", "--vendor", "3a5c", "--product",
                                     "0102", "1b76", "--format", "text"},
                                    0);
  EXPECT_EQ(text.out, "\\x00\n");
}

TEST(ToolRead, SendsARequestAndShowsWhatArrivesAsynchronously) {
  const ToolResult result = expectRun({"--sample", "read", "--vendor", "3a5c", "--product", "0101", "--send-text",
                                       "STATUS?", "--packets", "1", "--seconds", "30"},
                                      0);
  EXPECT_EQ(result.out, "READY\n");
  EXPECT_THAT(result.err, HasSubstr("read 5 bytes in 1 packets"));
}

TEST(ToolRead, ShowsPacketsTheDeviceHadQueuedEachInItsForm) {
  const ToolResult result = expectRun(
      {"--sim", dataFile("greeting.json"), "read", "--serial", "OST0100", "--packets", "2", "--seconds", "30"}, 0);
  EXPECT_EQ(result.out,
            "00000000  1b 40                                             |.@|\n"
            "WELCOME\n");
  EXPECT_THAT(result.err, HasSubstr("read 9 bytes in 2 packets"));
}

TEST(ToolRead, EndsQuietlyWhenNothingArrivesInTheTimeGiven) {
  const ToolResult result =
      expectRun({"--sample", "read", "--vendor", "3a5c", "--product", "0101", "--seconds", "0.2"}, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_THAT(result.err, HasSubstr("read 0 bytes in 0 packets"));
}

TEST(ToolWatch, ReportsTheDeviceThatIsAlreadyThere) {
  const ToolResult result =
      expectRun({"--sample", "watch", "--vendor", "3a5c", "--product", "0101", "--seconds", "0.2"}, 0);
  EXPECT_EQ(result.out, "present: USB device 0x3a5c:0x0101 at location 0x14100000, serial number OST0001\n");
  EXPECT_THAT(result.err, HasSubstr("0 arrivals"));
}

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
  expectRun({"--sample", "--trace", log, "watch", "--vendor", "3a5c", "--product", "0101", "--seconds", "0.1"}, 0);
  const std::string content = readFile(log);
  EXPECT_THAT(content, HasSubstr("[ostrel-usb][list]"));
  EXPECT_THAT(content, HasSubstr("[ostrel-usb][watch]"));
}

}  // namespace
}  // namespace ostrel::test
