// How the tool picks devices and interfaces, and how it reads bytes typed in hex: tables of
// cases over one test body each.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "CommandTable.h"
#include "ToolRun.h"

namespace ostrel::test {
namespace {

using ::testing::HasSubstr;

// The devices `list --json` shows of a simulated bus with a filter.
nlohmann::json listedDevices(const std::string &bus, const std::vector<std::string> &filter) {
  std::vector<std::string> arguments{"--sim", dataFile(bus), "list", "--json"};
  arguments.insert(arguments.end(), filter.begin(), filter.end());
  const ToolResult result = runTool(arguments);
  EXPECT_EQ(result.exitCode, 0) << describe(result);
  return result.exitCode == 0 ? nlohmann::json::parse(result.out).at("devices") : nlohmann::json::array();
}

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
    SCOPED_TRACE(::testing::PrintToString(c.filter));
    std::vector<std::string> serials;
    for (const auto &device : listedDevices("office.json", c.filter)) serials.push_back(device.at("serialNumber"));
    EXPECT_EQ(serials, c.serials);
  }
}

// Devices that share a location (and an identity) are told apart by the registry's relation
// between a device and its interfaces: each shows its own interfaces and no other's.
TEST(ToolListFilter, DevicesSharingALocationEachShowOnlyTheirOwnInterfaces) {
  struct Case {
    std::vector<std::string> filter;
    std::vector<std::string> devices;  // "serial: number/class ...", in order
  };
  const std::vector<Case> cases{
      {{}, {"SHARED-A: 0/7", "SHARED-B: 0/7 1/255", ": 2/3"}},
      {{"--class", "255"}, {"SHARED-B: 0/7 1/255"}},
      {{"--class", "3"}, {": 2/3"}},
      {{"--serial", "SHARED-A"}, {"SHARED-A: 0/7"}},
      {{"--location", "0x14100000", "--class", "7"}, {"SHARED-A: 0/7", "SHARED-B: 0/7 1/255"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.filter));
    std::vector<std::string> devices;
    for (const auto &device : listedDevices("shared-location.json", c.filter)) {
      EXPECT_EQ(device.at("locationId"), 0x14100000);
      std::string shown = device.at("serialNumber").get<std::string>() + ":";
      for (const auto &interface : device.at("interfaces")) {
        shown += " " + std::to_string(interface.at("number").get<int>()) + "/" +
                 std::to_string(interface.at("class").get<int>());
      }
      devices.push_back(shown);
    }
    EXPECT_EQ(devices, c.devices);
  }
}

// The library's device list holds at most 32,768 devices, the most its signed 16-bit index
// names; a count of 32,768 is no signed 16-bit number. Both commands that walk the list show
// every device it holds, in order.
TEST(ToolManyDevices, ListAndSerialShowEveryDeviceTheListHolds) {
  constexpr int kAttached = 32769;
  constexpr int kHeld = 32768;
  const ScratchDirectory scratch;
  const std::string bus = scratch.path("many.json");
  std::string json = R"({"devices": [)";
  std::vector<std::string> serials;
  for (int i = 0; i < kAttached; ++i) {
    char serial[16];
    std::snprintf(serial, sizeof serial, "S%05d", i);
    if (i < kHeld) serials.emplace_back(serial);
    // Locations in the order of the serial numbers, so that the registry's order is known.
    char location[16];
    std::snprintf(location, sizeof location, "0x%08x", 0x01000000 + i);
    json += std::string(i == 0 ? "" : ",") + R"({"vendorId": "0x3A5C", "productId": "0x0104", "locationId": ")" +
            location + R"(", "serialNumber": ")" + serial + R"("})";
  }
  writeFile(bus, json + "]}");

  // Both at once: each takes a while to describe so many devices.
  RunningTool serial({"--sim", bus, "serial", "--vendor", "3a5c", "--product", "0104"});
  RunningTool list({"--sim", bus, "list", "--json"});
  const ToolResult serialResult = serial.finish();
  const ToolResult listResult = list.finish();

  ASSERT_EQ(serialResult.exitCode, 0) << describe(serialResult);
  std::vector<std::string> printed;
  std::istringstream lines(serialResult.out);
  for (std::string line; std::getline(lines, line);) printed.push_back(line);
  EXPECT_EQ(printed, serials);

  ASSERT_EQ(listResult.exitCode, 0) << listResult.err;
  const nlohmann::json document = nlohmann::json::parse(listResult.out);
  std::vector<std::string> listed;
  for (const auto &device : document.at("devices")) listed.push_back(device.at("serialNumber"));
  EXPECT_EQ(listed, serials);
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
      // Its vendor-specific interface is found by class after the printer interface; the library
      // prepares no pipes for such an interface other than number 0, so there is no OUT pipe.
      {{"--location", "0x14200000", "--class", "255"}, "", 3},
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

namespace ostrel::test {
namespace {

// Every command picks devices with the same options, so that `reset --serial` works as
// `exchange --serial` does.
TEST(ToolSelection, EveryCommandTakesTheSameSelectors) {
  tool::GlobalOptions global;
  const tool::CommandLine line = tool::toolCommandLine(global);
  for (const tool::Command &command : line.commands()) {
    SCOPED_TRACE(command.name());
    std::set<std::string> names;
    for (const tool::OptionDeclaration &option : command.options())
      for (const std::string &name : option.allNames()) names.insert(name);
    for (const char *selector : {"-d", "--vendor", "--product", "--class", "--serial", "--location", "-s"})
      EXPECT_EQ(names.count(selector), 1u) << selector;
  }
}

// A command that needs one printer takes the only one attached, as print does, whether the
// options name none or only the vendor; among several it guesses nothing and says which options
// tell them apart.
TEST(ToolSelection, ACommandThatNeedsOnePrinterTakesTheOnlyOne) {
  const ScratchDirectory scratch;
  const std::string job = scratch.path("job.txt");
  writeFile(job, "hello");
  const std::vector<std::vector<std::string>> commands{
      {"exchange", "--text", "STATUS?"},
      {"read", "--send-text", "STATUS?", "--packets", "1", "--seconds", "30"},
      {"device-id"},
      {"status"},
      {"soft-reset"},
      {"reset"},
      {"record", "-o", "-"},
      {"print", job},
  };
  for (const std::vector<std::string> &command : commands) {
    SCOPED_TRACE(command.front());
    for (const std::vector<std::string> &named : {std::vector<std::string>{}, {"--vendor", "3a5c"}}) {
      std::vector<std::string> arguments{"--sample"};
      arguments.insert(arguments.end(), command.begin(), command.end());
      arguments.insert(arguments.end(), named.begin(), named.end());
      const ToolResult only = runTool(arguments);
      EXPECT_EQ(only.exitCode, 0) << describe(only);
    }

    std::vector<std::string> onTwo{"--sim", dataFile("office.json")};
    onTwo.insert(onTwo.end(), command.begin(), command.end());
    const ToolResult several = runTool(onTwo);
    EXPECT_EQ(several.exitCode, 2) << describe(several);
    EXPECT_THAT(several.err,
                HasSubstr("2 USB devices have an interface of class 7 (printer): say which with -d "
                          "VID:PID, --serial or --location.\nHint: `ostrel-usb list --class 7` shows them"));
  }
}

// Two identical printers differ only in where they are and in their serial numbers: the message
// suggests the options that tell them apart, not their common identity.
TEST(ToolSelection, TwinsAreToldApartBySerialOrLocation) {
  for (const std::vector<std::string> &command :
       {std::vector<std::string>{"exchange", "00"}, {"record", "-o", "-"}, {"reset"}, {"status"}}) {
    SCOPED_TRACE(command.front());
    std::vector<std::string> arguments{"--sim", dataFile("twins.json")};
    arguments.insert(arguments.end(), command.begin(), command.end());
    const ToolResult result = runTool(arguments);
    EXPECT_EQ(result.exitCode, 2) << describe(result);
    EXPECT_THAT(result.err, HasSubstr("2 USB devices have an interface of class 7 (printer): say which with --serial "
                                      "or --location."));
  }
  const ToolResult named = runTool({"--sim", dataFile("twins.json"), "reset", "--serial", "TWIN-B"});
  EXPECT_EQ(named.exitCode, 0) << describe(named);
  EXPECT_EQ(named.out, "Reset the controller of the USB device 0x3a5c:0x0104 at location 0x14110000.\n");
}

TEST(ToolSelection, SerialAndWatchTakeAClass) {
  const ToolResult serials = runTool({"--sim", dataFile("office.json"), "serial", "--class", "7"});
  EXPECT_EQ(serials.exitCode, 0) << describe(serials);
  EXPECT_EQ(serials.out, "OST0001\nOST0042\n");

  // Every printer, and not the keyboard.
  const ToolResult watched = runTool({"--sim", dataFile("office.json"), "watch", "--class", "7", "--seconds", "0.1"});
  EXPECT_EQ(watched.exitCode, 0) << describe(watched);
  EXPECT_EQ(watched.out,
            "present: USB device 0x3a5c:0x0101 at location 0x14100000, serial number OST0001\n"
            "present: USB device 0x3a5c:0x0102 at location 0x14200000, serial number OST0042\n");
  EXPECT_THAT(watched.err, HasSubstr("watching for USB devices with an interface of class 7 (printer)\n"));
}

}  // namespace
}  // namespace ostrel::test
