// What `exchange` says of each way a printer can answer or fail to: late, stalled on either pipe,
// without an IN pipe, with an empty packet, over several packets (ended by a short packet, a
// zero-length one or the time), silent. Each outcome has its own words, status and exit code, in
// text and in JSON.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ToolRun.h"

namespace ostrel::test {
namespace {

using ::testing::HasSubstr;

struct ExchangeCase {
  const char *serial;  // of a printer in exchanges.json
  std::vector<std::string> options;
  int exitCode;
  std::string out;
  std::string saying;  // in standard error
  const char *status;  // the JSON error's status; nullptr for none
};

void PrintTo(const ExchangeCase &c, std::ostream *out) {
  *out << c.serial << " " << ::testing::PrintToString(c.options);
}

const std::string kLongAnswer =
    "MFG:Ostrel;MDL:Test Printer With A Long Name;CMD:PCL,PJL,PS,PDF,URF;CLS:PRINTER;DES:Ostrel Test Printer;"
    "SN:OST0301;";

const std::vector<ExchangeCase> kCases{
    // Answers 300 ms after the request: far past the 50 ms the library's exchange call waits for
    // a packet, well within the time --timeout gives.
    {"SLOW", {"--timeout", "2000"}, 0, "ID?\n", "", nullptr},
    {"SLOW",
     {"--timeout", "100"},
     6,
     "",
     "no answer from the interface of class 7 (printer) of 0x3a5c:0x0301 at location 0x14100000 within 100 ms",
     "kIOUSBTransactionTimeout"},
    {"IN-STALL",
     {},
     6,
     "",
     "stalled its IN pipe instead of answering (kIOUSBPipeStalled, 0xe000404f)",
     "kIOUSBPipeStalled"},
    {"OUT-STALL",
     {},
     6,
     "",
     "refused the request: it stalled its OUT pipe (kIOUSBPipeStalled, 0xe000404f)",
     "kIOUSBPipeStalled"},
    {"GONE-QUIET", {"--timeout", "500"}, 6, "", "did not take the request within 500 ms", "kIOUSBTransactionTimeout"},
    {"ONE-WAY", {}, 3, "", "has no IN pipe, so no answer can be read from it", "kIOUSBUnknownPipeErr"},
    {"EMPTY", {}, 0, "", "answered with a zero-length packet: an empty answer", nullptr},
    // Three packets, the last one short.
    {"LONG", {}, 0, kLongAnswer + "\n", "", nullptr},
    // One full packet and no zero-length packet after it: the answer ends with the time.
    {"WHOLE-PACKET", {"--timeout", "300"}, 0, std::string(64, 'P') + "\n", "", nullptr},
    // Three full packets read as one answer though no zero-length packet follows them.
    {"WHOLE-PACKETS", {"--timeout", "300"}, 0, std::string(192, 'Q') + "\n", "", nullptr},
    // Two full packets and a zero-length one, which ends the answer before the time does.
    {"ENDED-BY-ZLP", {"--timeout", "600000"}, 0, std::string(128, 'Z') + "\n", "", nullptr},
};

class ToolExchangeTest : public ::testing::TestWithParam<ExchangeCase> {
 protected:
  static std::vector<std::string> arguments(const ExchangeCase &c, const std::vector<std::string> &more) {
    std::vector<std::string> all{"--sim", dataFile("exchanges.json"), "exchange", "--serial", c.serial, "--text",
                                 "ID?"};
    all.insert(all.end(), c.options.begin(), c.options.end());
    all.insert(all.end(), more.begin(), more.end());
    return all;
  }
};

TEST_P(ToolExchangeTest, SaysWhatHappenedInItsOwnWords) {
  const ExchangeCase &c = GetParam();
  const ToolResult result = runTool(arguments(c, {}));
  EXPECT_EQ(result.exitCode, c.exitCode) << describe(result);
  EXPECT_EQ(result.out, c.out);
  if (c.saying.empty()) {
    EXPECT_EQ(result.err, "");
  } else {
    EXPECT_THAT(result.err, HasSubstr("ostrel-usb: "));
    EXPECT_THAT(result.err, HasSubstr(c.saying));
  }
  // Only silence is "no answer from" the printer.
  const bool silent =
      c.status != nullptr && std::string(c.status) == "kIOUSBTransactionTimeout" && std::string(c.serial) == "SLOW";
  if (!silent) {
    EXPECT_THAT(result.err, ::testing::Not(HasSubstr("no answer from")));
  }
  EXPECT_FALSE(sanitizerReported(result)) << describe(result);
}

TEST_P(ToolExchangeTest, TellsTheSameInJson) {
  const ExchangeCase &c = GetParam();
  const ToolResult result = runTool(arguments(c, {"--json=compact"}));
  EXPECT_EQ(result.exitCode, c.exitCode) << describe(result);
  if (c.exitCode == 0) {
    const nlohmann::json answer = nlohmann::json::parse(result.out).at("answer");
    const std::string text = c.out.empty() ? "" : c.out.substr(0, c.out.size() - 1);
    EXPECT_EQ(answer.at("length"), text.size());
    EXPECT_EQ(nlohmann::json::parse(result.out).at("zeroLengthPacket"), std::string(c.serial) == "EMPTY");
    EXPECT_EQ(result.err, "");  // the note about the empty packet is in the document
    return;
  }
  EXPECT_EQ(result.out, "");
  const nlohmann::json error = nlohmann::json::parse(result.err).at("error");
  EXPECT_EQ(error.at("status"), c.status);
  EXPECT_EQ(error.at("exitCode"), c.exitCode);
  EXPECT_THAT(error.at("message").get<std::string>(), HasSubstr(c.saying));
}

std::string caseName(const ::testing::TestParamInfo<ExchangeCase> &info) {
  std::string name = std::string(info.param.serial) + "_" + std::to_string(info.index);
  for (char &ch : name)
    if (ch == '-') ch = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Printers, ToolExchangeTest, ::testing::ValuesIn(kCases), caseName);

}  // namespace
}  // namespace ostrel::test
