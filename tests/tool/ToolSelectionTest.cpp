// How the tool picks devices and interfaces, and how it reads bytes typed in hex: tables of
// cases over one test body each.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ToolRun.h"

namespace ostrel::test {
namespace {

using ::testing::HasSubstr;

struct ListCase {
  std::vector<std::string> filter;
  std::vector<std::string> serials;  // of the devices listed, in order ("" for none)
};

TEST(ToolListFilter, KeepsExactlyTheDevicesThatMatch) {
  const std::vector<ListCase> cases{
      {{}, {"OST0001", "OST0042", ""}},
      {{"--vendor", "3a5c"}, {"OST0001", "OST0042"}},
      {{"--vendor", "0x3A5C", "--product", "0102"}, {"OST0042"}},
      {{"--class", "7"}, {"OST0001", "OST0042"}},
      {{"--class", "0xff"}, {"OST0042"}},
      {{"--class", "3"}, {""}},
      {{"--serial", "OST0042"}, {"OST0042"}},
      {{"--location", "0x14100000"}, {"OST0001"}},
      {{"--location", "14300000"}, {""}},
  };
  for (const ListCase &c : cases) {
    std::vector<std::string> arguments{"--sim", dataFile("office.json"), "list", "--json"};
    arguments.insert(arguments.end(), c.filter.begin(), c.filter.end());
    SCOPED_TRACE(::testing::PrintToString(c.filter));
    const ToolResult result = runTool(arguments);
    ASSERT_EQ(result.exitCode, 0) << describe(result);
    const nlohmann::json document = nlohmann::json::parse(result.out);
    std::vector<std::string> serials;
    for (const auto &device : document.at("devices")) serials.push_back(device.at("serialNumber"));
    EXPECT_EQ(serials, c.serials);
  }
}

TEST(ToolListFilter, NoMatchIsNothingFoundButStillValidJson) {
  const ToolResult result = runTool({"--sim", dataFile("office.json"), "list", "--json", "--vendor", "1234"});
  EXPECT_EQ(result.exitCode, 3) << describe(result);
  EXPECT_EQ(nlohmann::json::parse(result.out).at("devices").size(), 0u);
  EXPECT_THAT(result.err, HasSubstr("no USB device matches"));
}

struct SelectionCase {
  std::vector<std::string> selection;
  std::string answer;  // to "STATUS?": READY from the desk printer, nothing from the label printer
  int exitCode;
};

TEST(ToolExchangeSelection, FindsTheInterfaceByIdentitySerialOrLocation) {
  const std::vector<SelectionCase> cases{
      {{"--vendor", "3a5c", "--product", "0101"}, "READY\n", 0},
      {{"--vendor", "3a5c", "--product", "0101", "--class", "7"}, "READY\n", 0},
      {{"--serial", "OST0001"}, "READY\n", 0},
      {{"--serial", "OST0001", "--vendor", "3a5c"}, "READY\n", 0},
      {{"--location", "0x14100000"}, "READY\n", 0},
      {{"--location", "0x14100000", "--vendor", "3a5c", "--product", "0101"}, "READY\n", 0},
      // The label printer is found the same ways but stays silent to this request.
      {{"--serial", "OST0042"}, "", 6},
      {{"--location", "0x14200000"}, "", 6},
      // Its vendor-specific interface is found by class after the printer interface.
      {{"--location", "0x14200000", "--class", "255"}, "", 6},
      // What does not exist.
      {{"--vendor", "3a5c", "--product", "0101", "--class", "255"}, "", 3},
      {{"--serial", "OST9999"}, "", 3},
      {{"--serial", "OST0001", "--vendor", "1234"}, "", 3},
      {{"--location", "0x14900000"}, "", 3},
      {{"--location", "0x14300000"}, "", 3},
  };
  for (const SelectionCase &c : cases) {
    std::vector<std::string> arguments{"--sim", dataFile("office.json"), "exchange", "--text", "STATUS?", "--timeout",
                                       "100"};
    arguments.insert(arguments.end(), c.selection.begin(), c.selection.end());
    SCOPED_TRACE(::testing::PrintToString(c.selection));
    const ToolResult result = runTool(arguments);
    EXPECT_EQ(result.exitCode, c.exitCode) << describe(result);
    EXPECT_EQ(result.out, c.answer);
    EXPECT_FALSE(sanitizerReported(result)) << describe(result);
  }
}

TEST(ToolExchangeSelection, TellsTwinsApartBySerialAndLocation) {
  const std::vector<SelectionCase> cases{
      {{"--vendor", "3a5c", "--product", "0104"}, "I am A\n", 0},  // the first in the registry
      {{"--serial", "TWIN-A"}, "I am A\n", 0},
      {{"--serial", "TWIN-B"}, "I am B\n", 0},
      {{"--location", "0x14110000"}, "I am B\n", 0},
      {{"--location", "0x14100000"}, "I am A\n", 0},
  };
  for (const SelectionCase &c : cases) {
    std::vector<std::string> arguments{"--sim", dataFile("twins.json"), "exchange", "00"};
    arguments.insert(arguments.end(), c.selection.begin(), c.selection.end());
    SCOPED_TRACE(::testing::PrintToString(c.selection));
    const ToolResult result = runTool(arguments);
    EXPECT_EQ(result.exitCode, c.exitCode) << describe(result);
    EXPECT_EQ(result.out, c.answer);
  }
}

TEST(ToolHexInput, AcceptsTheUsualWaysOfWritingBytes) {
  // The desk printer echoes what it does not know, so the answer shows the bytes that went out.
  const std::string echoed = "00000000  1b 40 0a                                          |.@.|\n";
  const std::vector<std::vector<std::string>> spellings{{"1b 40 0a"},       {"1b", "40", "0a"}, {"1b400a"},
                                                        {"0x1b,0x40,0x0a"}, {"1B:40:0A"},       {"0x1b40", "a"}};
  for (const auto &spelling : spellings) {
    std::vector<std::string> arguments{"--sim", dataFile("office.json"), "exchange", "--serial", "OST0001", "--format",
                                       "hex"};
    arguments.insert(arguments.end(), spelling.begin(), spelling.end());
    SCOPED_TRACE(::testing::PrintToString(spelling));
    const ToolResult result = runTool(arguments);
    EXPECT_EQ(result.exitCode, 0) << describe(result);
    EXPECT_EQ(result.out, echoed);
  }
}

}  // namespace
}  // namespace ostrel::test
