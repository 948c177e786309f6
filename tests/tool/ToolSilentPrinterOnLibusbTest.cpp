// A wedged printer on the libusb bus: it answers no control request, each one ending at the
// default pipe's bound. The tool asks it once; after that timeout it takes what the system shows
// without asking (sysfs) and says what the printer did not answer, instead of waiting out every
// request, every string in every language and every printer interface in turn.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "EmulatedTestbed.h"
#include "ToolRun.h"

namespace ostrel::test {
namespace {

using ::testing::HasSubstr;

class ToolSilentPrinterOnLibusbTest : public EmulatedTestbedTest {
 protected:
  void SetUp() override {
    EmulatedTestbedTest::SetUp();
    if (IsSkipped()) return;
    printer = &addPrinter();
    printer->answerNoControlRequests();
  }

  // Runs the tool; the printer was asked exactly once more.
  ToolResult runAskingOnce(const std::vector<std::string> &arguments, int exitCode) {
    const std::size_t askedBefore = printer->controlRequests().size();
    ToolResult result = runTool(arguments);
    EXPECT_EQ(result.exitCode, exitCode) << describe(result);
    EXPECT_EQ(printer->controlRequests().size(), askedBefore + 1) << describe(result);
    EXPECT_FALSE(sanitizerReported(result)) << describe(result);
    return result;
  }

  EmulatedPrinter *printer = nullptr;
};

TEST_F(ToolSilentPrinterOnLibusbTest, ListShowsTheStringsTheSystemShowsAndSaysThePrinterDidNotAnswer) {
  const ToolResult words = runAskingOnce({"list"}, 0);
  EXPECT_EQ(words.out,
            "Bus 001 Device 002: ID 3a5c:0101 Ostrel Ostrel Desk Printer, serial OST0001, location 0x01200000 "
            "(not answering: strings as the system shows them)\n");

  const ToolResult json = runAskingOnce({"list", "--json"}, 0);
  const nlohmann::json device = nlohmann::json::parse(json.out).at("devices").at(0);
  EXPECT_EQ(device.at("serialNumber"), "OST0001");
  EXPECT_EQ(device.at("product"), "Ostrel Desk Printer");
  EXPECT_EQ(device.at("manufacturer"), "Ostrel");
  EXPECT_EQ(device.at("notAnswered"), nlohmann::json({"serialNumber", "product", "manufacturer"}));
}

TEST_F(ToolSilentPrinterOnLibusbTest, VerboseListAsksNothingMoreAndSaysWhatWentUnanswered) {
  const ToolResult words = runAskingOnce({"list", "-v"}, 0);
  EXPECT_THAT(words.out, HasSubstr("  not answered: device descriptor, configuration, languages, strings, printer "
                                   "interfaces (a request timed out, so the device was asked nothing more)\n"));
  EXPECT_THAT(words.out, HasSubstr("  interface 0 device ID: not answered: the device does not respond"));

  const ToolResult json = runAskingOnce({"list", "-v", "--json"}, 0);
  const nlohmann::json answers = nlohmann::json::parse(json.out).at("devices").at(0).at("answers");
  EXPECT_EQ(answers.at("notAnswered"),
            nlohmann::json({"deviceDescriptor", "configuration", "languages", "strings", "printerInterfaces"}));
  EXPECT_EQ(answers.at("languagesRefused").at("status"), "kIOReturnNotResponding");
  EXPECT_EQ(answers.at("printerInterfaces").at(0).at("deviceIdRefused").at("status"), "kIOReturnNotResponding");
}

TEST_F(ToolSilentPrinterOnLibusbTest, SerialIsTheOneTheSystemShowsAndSaysThePrinterDidNotAnswer) {
  const ToolResult result = runAskingOnce({"serial", "-d", "3a5c:0101"}, 0);
  EXPECT_EQ(result.out, "OST0001\n");
  EXPECT_THAT(result.err, HasSubstr("at location 0x01200000 does not answer: its serial number is the one the "
                                    "system shows"));
}

TEST_F(ToolSilentPrinterOnLibusbTest, RecordStopsAtTheFirstTimeoutAndWritesNothing) {
  const ScratchDirectory scratch;
  const std::string file = scratch.path("silent.json");
  const ToolResult result = runAskingOnce({"record", "--serial", "OST0001", "-o", file}, 6);
  EXPECT_THAT(result.err, HasSubstr("the device did not give its device descriptor: the transfer timed out"));
  EXPECT_FALSE(std::filesystem::exists(file));
}

}  // namespace
}  // namespace ostrel::test
