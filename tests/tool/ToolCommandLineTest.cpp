// The command line as people type it: mistyped commands and options get a suggestion, every error
// starts with "ostrel-usb:", IDs may come as lsusb writes them, options that pick a device two
// ways exclude each other on every command, -q and -v, and errors as JSON when JSON is asked for.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ToolRun.h"

namespace ostrel::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// A suggestion has to cope with swapped letters ("lsit"), dropped ones ("prnt", "rest") and a bare
// beginning ("exch"). Standard output must stay empty, so a script that reads it never takes an
// error for a result.
TEST(ToolCommandLine, AMistypedCommandGetsTheCommandMeant) {
  const std::vector<std::pair<std::string, std::string>> slips{
      {"lst", "list"},      {"lsit", "list"},  {"exhange", "exchange"}, {"prnt", "print"},
      {"serail", "serial"}, {"wach", "watch"}, {"rest", "reset"},       {"exch", "exchange"}};
  for (const auto &[typed, meant] : slips) {
    SCOPED_TRACE(typed);
    const ToolResult result = runTool({"--sample", typed});
    EXPECT_EQ(result.exitCode, 2) << describe(result);
    EXPECT_EQ(result.out, "");
    // The expected start runs up to the line break, so the first line is pinned whole: exactly one
    // command is suggested and nothing trails the question mark.
    EXPECT_THAT(result.err,
                StartsWith("ostrel-usb: unknown command \"" + typed + "\"; did you mean \"" + meant + "\"?\n"));
  }
  // A word that resembles no command must get no guess at all. The message then ends in a full
  // stop, with the hint on the very next line.
  const ToolResult nothingLike = runTool({"frobnicate"});
  EXPECT_EQ(nothingLike.exitCode, 2);
  EXPECT_THAT(nothingLike.err, StartsWith("ostrel-usb: unknown command \"frobnicate\".\nHint: "));
  EXPECT_THAT(nothingLike.err, Not(HasSubstr("did you mean")));
}

// slips and meant run in step, index by index. Within a slip the command must stand first and the
// mistyped option second, since the expected message is built from those two places: for i = 1 it
// is "unknown option --serail for exchange; did you mean --serial?". A new slip needs its
// counterpart in meant at the same index.
TEST(ToolCommandLine, AMistypedOptionGetsTheOptionMeant) {
  const std::vector<std::vector<std::string>> slips{{"list", "--vendr", "3a5c"},
                                                    {"exchange", "--serail", "OST0001", "00"},
                                                    {"read", "--second", "1"},
                                                    {"print", "--timout", "5", "-"}};
  const std::vector<std::string> meant{"--vendor", "--serial", "--seconds", "--timeout"};
  for (std::size_t i = 0; i < slips.size(); ++i) {
    SCOPED_TRACE(slips[i][1]);
    std::vector<std::string> arguments{"--sample"};
    arguments.insert(arguments.end(), slips[i].begin(), slips[i].end());
    const ToolResult result = runTool(arguments);
    EXPECT_EQ(result.exitCode, 2) << describe(result);
    EXPECT_THAT(result.err, StartsWith("ostrel-usb: unknown option " + slips[i][1] + " for " + slips[i][0] +
                                       "; did you mean " + meant[i] + "?\n"));
    // The hint must lead to the help of the command that was typed, because the options differ
    // from one command to the next.
    EXPECT_THAT(result.err, HasSubstr("Hint: run `ostrel-usb " + slips[i][0] + " --help` for its options"));
  }
}

// The empty first entry runs the tool with no arguments at all. The others each break one rule: a
// vendor that is not hex, a class out of range, two simulated buses at once, a product without its
// vendor, and a timeout of zero.
TEST(ToolCommandLine, EveryUsageErrorSaysWhoIsSpeaking) {
  const std::vector<std::vector<std::string>> lines{{},
                                                    {"--sample", "list", "--vendor", "zz"},
                                                    {"--sample", "list", "--class", "300"},
                                                    {"--sample", "--sim", "x.json", "list"},
                                                    {"--sample", "watch", "--product", "0101"},
                                                    {"--sample", "exchange", "--timeout", "0", "00"}};
  for (const auto &line : lines) {
    SCOPED_TRACE(::testing::PrintToString(line));
    const ToolResult result = runTool(line);
    EXPECT_EQ(result.exitCode, 2) << describe(result);
    EXPECT_THAT(result.err, StartsWith("ostrel-usb: "));
    // The line break in the expected text makes the hint start a line of its own. The check stops
    // after the program's name, so it holds whichever help the hint goes on to name.
    EXPECT_THAT(result.err, HasSubstr("\nHint: run `ostrel-usb "));
  }
}

// Four spellings of one ID pair, each on three commands, make twelve runs that must all pick the
// same printer. Letter case and a 0x prefix make no difference. The simulated office also holds a
// 3a5c:0102, so a spelling whose product half got lost would give list a second line and fail the
// comparison.
TEST(ToolCommandLine, VendorAndProductMayComeTogetherAsLsusbWritesThem) {
  const std::vector<std::vector<std::string>> spellings{{"--vendor", "3a5c:0101"},
                                                        {"--vendor", "0x3A5C:0x0101"},
                                                        {"-d", "3a5c:0101"},
                                                        {"--vendor", "3a5c", "--product", "0101"}};
  for (const auto &spelling : spellings) {
    SCOPED_TRACE(::testing::PrintToString(spelling));
    for (const char *command : {"exchange", "serial", "list"}) {
      SCOPED_TRACE(command);
      std::vector<std::string> arguments{"--sim", dataFile("office.json"), command};
      arguments.insert(arguments.end(), spelling.begin(), spelling.end());
      // Only exchange needs something to send; serial and list take the device options alone.
      if (std::string(command) == "exchange") arguments.insert(arguments.end(), {"--text", "STATUS?"});
      const ToolResult result = runTool(arguments);
      EXPECT_EQ(result.exitCode, 0) << describe(result);
      const std::string expected = std::string(command) == "exchange" ? "READY\n"
                                   : std::string(command) == "serial" ? "OST0001\n"
                                                                      : "Bus 020 Device 001: ID 3a5c:0101 Ostrel "
                                                                        "Ostrel Desk Printer, serial OST0001, location "
                                                                        "0x14100000\n";
      EXPECT_EQ(result.out, expected);
    }
  }
  // A vendor option that already carries a product refuses a separate --product, here even a
  // different one. A colon with nothing after it is refused for --vendor, and a lone colon for -d.
  // For -s, bus 0 is refused, and so is device number 128, as USB addresses end at 127.
  const struct {
    std::vector<std::string> arguments;
    std::string saying;
  } refused[] = {
      {{"--vendor", "3a5c:0101", "--product", "0102"}, "the product ID is given twice"},
      {{"--vendor", "3a5c:"}, "is not a USB ID (one to four hex digits, e.g. 3a5c) or a vendor and product ID"},
      {{"-d", "3a5c:zz"}, "is not [VID]:[PID]"},
      {{"-d", ":"}, "is not [VID]:[PID]"},
      {{"-s", "1:128"}, "is not [[BUS]:][DEVNUM]"},
      {{"-s", "0:1"}, "is not [[BUS]:][DEVNUM]"},
  };
  for (const auto &c : refused) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    std::vector<std::string> arguments{"--sim", dataFile("office.json"), "list"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const ToolResult result = runTool(arguments);
    EXPECT_EQ(result.exitCode, 2) << describe(result);
    EXPECT_THAT(result.err, HasSubstr(c.saying));
  }
}

// Numbers given to -s are decimal, with or without leading zeros: "020:002" means bus 20, device
// 2, where an octal reading would look on bus 16.
TEST(ToolCommandLine, BusAndDeviceNumbersPickTheDeviceForEveryCommand) {
  const std::string office = dataFile("office.json");
  const ToolResult exchanged = runTool({"--sim", office, "exchange", "-s", "20:1", "--text", "STATUS?"});
  EXPECT_EQ(exchanged.exitCode, 0) << describe(exchanged);
  EXPECT_EQ(exchanged.out, "READY\n");
  const ToolResult reset = runTool({"--sim", office, "reset", "-d", "3a5c:0102", "-s", "020:002"});
  EXPECT_EQ(reset.exitCode, 0) << describe(reset);
  EXPECT_EQ(reset.out, "Reset the controller of the USB device 0x3a5c:0x0102 at location 0x14200000.\n");
  // Without a colon the number is a device number, not a bus: "3" finds device 003 on bus 020.
  const ToolResult listed = runTool({"--sim", office, "list", "-s", "3"});
  EXPECT_EQ(listed.out, "Bus 020 Device 003: ID 1d6b:0003 Keyboard, location 0x14300000\n");
  // The numbers are well formed but nothing is attached there, so this is exit code 3 (nothing
  // found) and not 2 (usage). The message repeats every condition of the search, the printer class
  // included.
  const ToolResult missing = runTool({"--sim", office, "exchange", "-s", "20:9", "00"});
  EXPECT_EQ(missing.exitCode, 3) << describe(missing);
  EXPECT_THAT(missing.err, HasSubstr("no USB device on bus 20 with device number 9 with an interface of class 7"));
  // -d and -s must both match the same device. Device 20:1 is 3a5c:0101, so asking for 3a5c:0102
  // there resets neither of the two printers.
  const ToolResult notReset = runTool({"--sim", office, "reset", "-d", "3a5c:0102", "-s", "20:1"});
  EXPECT_EQ(notReset.exitCode, 3) << describe(notReset);
}

// Six pairs on nine commands, less the one combination left out below, make 53 runs. Five of the
// pairs come without --sample or --sim, so the refusal has to rest on the arguments alone.
TEST(ToolCommandLine, OptionsThatPickADeviceTwoWaysExcludeEachOtherOnEveryCommand) {
  // Each side holds an option with its value, if it takes one. The option must come first, because
  // the trace and the exception for reset read the front element.
  struct Pair {
    std::vector<std::string> first;
    std::vector<std::string> second;
    std::string saying;
  };
  const std::vector<Pair> pairs{
      {{"--serial", "OST0001"}, {"--location", "0x14100000"}, "--serial and --location exclude each other"},
      {{"-s", "20:1"}, {"--location", "0x14100000"}, "exclude each other"},
      {{"-s", "20:1"}, {"--serial", "OST0001"}, "exclude each other"},
      {{"-d", "3a5c:0101"}, {"--vendor", "3a5c"}, "exclude each other"},
      {{"-q"}, {"-v"}, "--quiet and --verbose exclude each other"},
      {{"--sample"}, {"--sim", "office.json"}, "--sim and --sample exclude each other"},
  };
  const std::vector<std::vector<std::string>> commands{
      {"list"},   {"exchange", "00"}, {"print", "-"},       {"read"}, {"reset", "-d", "3a5c:0101"}, {"device-id"},
      {"status"}, {"soft-reset"},     {"record", "-o", "-"}};
  for (const Pair &pair : pairs) {
    // The exception for reset looks only at the first option of a pair. A new pair that involves
    // -d must therefore put it first, or reset would be given -d twice.
    for (const auto &command : commands) {
      // reset takes -d itself; the pair with -d is for the others.
      if (command.front() == "reset" && pair.first.front() == "-d") continue;
      SCOPED_TRACE(pair.first.front() + " " + pair.second.front() + " on " + command.front());
      // The pair goes behind the command, so options that can also stand before it, such as
      // --sample, --sim and -q, are tried in the later position too.
      std::vector<std::string> arguments = command;
      arguments.insert(arguments.end(), pair.first.begin(), pair.first.end());
      arguments.insert(arguments.end(), pair.second.begin(), pair.second.end());
      const ToolResult result = runTool(arguments);
      EXPECT_EQ(result.exitCode, 2) << describe(result);
      EXPECT_EQ(result.out, "");
      EXPECT_THAT(result.err, HasSubstr(pair.saying));
    }
  }
}

// Nothing is sent to the printer, so the read ends after its 0.1 seconds with no data, and the
// summary on standard error is all there is to see. That makes it a clear sign of whether -q took
// effect.
TEST(ToolCommandLine, QuietLeavesOutTheNotesAndVerboseAddsThem) {
  const ToolResult normal = runTool({"--sample", "read", "--serial", "OST0001", "--seconds", "0.1"});
  EXPECT_THAT(normal.err, HasSubstr("read 0 bytes in 0 packets"));
  const ToolResult quiet = runTool({"--sample", "read", "--serial", "OST0001", "--seconds", "0.1", "-q"});
  EXPECT_EQ(quiet.exitCode, 0) << describe(quiet);
  EXPECT_EQ(quiet.err, "");
  // Here -q stands before the command, where the read above had it at the end. The "present" line
  // stays because it is the command's result, on standard output, and not a note.
  const ToolResult quietWatch = runTool({"--sample", "-q", "watch", "-d", "3a5c:0101", "--seconds", "0.1"});
  EXPECT_EQ(quietWatch.exitCode, 0) << describe(quietWatch);
  EXPECT_EQ(quietWatch.out, "present: USB device 0x3a5c:0x0101 at location 0x14100000, serial number OST0001\n");
  EXPECT_EQ(quietWatch.err, "");
  // A failure is no note: -q still says it.
  const ToolResult quietFailure = runTool({"--sample", "-q", "exchange", "--serial", "NOPE", "00"});
  EXPECT_EQ(quietFailure.exitCode, 3);
  EXPECT_THAT(quietFailure.err, StartsWith("ostrel-usb: no attached USB device with serial number \"NOPE\""));
}

// A status other than nullptr brings fixed checks of the busy code and of a hint that mentions
// --retries. A case with another status needs those checks changed as well.
struct JsonErrorCase {
  std::vector<std::string> arguments;
  int exitCode;
  const char *status;  // nullptr: null in the document
  std::string saying;
};

TEST(ToolJsonErrors, EveryFailureIsOneJsonObjectOnStandardError) {
  const std::vector<JsonErrorCase> cases{
      {{"--json", "lst"}, 2, nullptr, "unknown command \"lst\"; did you mean \"list\"?"},
      // Asked for in a style there is none of, and still answered in JSON.
      {{"--sample", "list", "--json=yaml"}, 2, nullptr, "\"yaml\" is not one of pretty, compact"},
      {{"list", "--vendor", "zz", "--json"}, 2, nullptr, "\"zz\" is not a USB ID"},
      {{"--sim", dataFile("malformed.json"), "list", "--json"}, 7, nullptr, "parse error at line 3"},
      {{"--sample", "exchange", "--serial", "NOPE", "00", "--json"}, 3, nullptr, "serial number \"NOPE\""},
      {{"--sim", dataFile("busy.json"), "--json", "exchange", "--serial", "OST0001", "--retries", "0", "00"},
       4,
       "kIOReturnExclusiveAccess",
       "another program holds the device"},
      {{"--sample", "--json=compact", "list", "--vendor", "1234"}, 3, nullptr, "no USB device matches"},
  };
  for (const JsonErrorCase &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const ToolResult result = runTool(c.arguments);
    EXPECT_EQ(result.exitCode, c.exitCode) << describe(result);
    // ordered_json keeps the keys as they were written. Plain json would sort them by name, and
    // the check of their order below would then say nothing about the tool.
    nlohmann::ordered_json document;
    // All of standard error is parsed as one document, so a stray note before or after the object
    // fails here. The assertion ends the test, as the lookups below need a parsed document.
    ASSERT_NO_THROW(document = nlohmann::ordered_json::parse(result.err)) << result.err;
    ASSERT_EQ(document.size(), 1u);
    const auto &error = document.at("error");
    std::vector<std::string> keys;
    for (const auto &member : error.items()) keys.push_back(member.key());
    EXPECT_THAT(keys,
                ::testing::IsSupersetOf({"message", "status", "statusCode", "statusCodeHex", "exitCode", "hint"}));
    // The six fixed keys come first and in this order. Others may follow them, as "suggestion"
    // does for the mistyped "lst".
    EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 6),
              (std::vector<std::string>{"message", "status", "statusCode", "statusCodeHex", "exitCode", "hint"}));
    EXPECT_THAT(error.at("message").get<std::string>(), HasSubstr(c.saying));
    EXPECT_EQ(error.at("exitCode"), c.exitCode);
    if (c.status == nullptr) {
      EXPECT_TRUE(error.at("status").is_null());
      EXPECT_TRUE(error.at("statusCode").is_null());
    } else {
      EXPECT_EQ(error.at("status"), c.status);
      // The code is written as a positive number, 3758097093, and not as the negative value that
      // the same 32 bits give in a signed integer.
      EXPECT_EQ(error.at("statusCode"), 0xE00002C5u);
      EXPECT_EQ(error.at("statusCodeHex"), "0xe00002c5");
      EXPECT_THAT(error.at("hint").get<std::string>(), HasSubstr("--retries"));
    }
  }
}

// A program can read the suggested word from its own field instead of cutting it out of the
// message. The single line break shows that the compact style keeps the whole error on one line.
TEST(ToolJsonErrors, ASuggestionIsAFieldOfItsOwn) {
  const ToolResult result = runTool({"--json=compact", "exchnage"});
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1);
  EXPECT_EQ(nlohmann::json::parse(result.err).at("error").at("suggestion"), "exchange");
}

// The commands that run on are bounded so that the test ends: read stops at its first packet, with
// 30 seconds only as the upper limit, and watch stops after 0.1 seconds. The compact style matters
// because the output is checked line by line.
TEST(ToolJson, EveryCommandWritesJson) {
  const std::vector<std::vector<std::string>> commands{
      {"list"},
      {"serial", "-d", "3a5c:0101"},
      {"exchange", "--serial", "OST0001", "--text", "STATUS?"},
      {"read", "--serial", "OST0001", "--send-text", "STATUS?", "--packets", "1", "--seconds", "30"},
      {"watch", "-d", "3a5c:0101", "--seconds", "0.1"},
      {"reset", "-d", "3a5c:0101"},
      {"device-id", "--serial", "OST0001"},
      {"status", "--serial", "OST0001"},
      {"soft-reset", "--serial", "OST0001"},
      {"record", "--serial", "OST0001", "-o", "-"},
  };
  for (const auto &command : commands) {
    SCOPED_TRACE(command.front());
    std::vector<std::string> arguments{"--sample", "--json=compact"};
    arguments.insert(arguments.end(), command.begin(), command.end());
    const ToolResult result = runTool(arguments);
    ASSERT_EQ(result.exitCode, 0) << describe(result);
    EXPECT_EQ(result.err, "");
    // One document a line: a result, or one event each for the commands that run on.
    std::size_t documents = 0;
    std::istringstream lines(result.out);
    // Each line is counted whether or not it parses, and an empty line is no valid JSON. The count
    // afterwards catches a command that succeeds but writes nothing, which this loop alone would
    // let pass.
    for (std::string line; std::getline(lines, line); ++documents) {
      EXPECT_TRUE(nlohmann::json::accept(line)) << line;
    }
    EXPECT_GE(documents, 1u);
  }
}

// The output is compared byte for byte, so key order and spacing are part of what is fixed here.
// Numbers appear in decimal and in hex: 0x3a5c is 14940, 0x0101 is 257 and 0x14100000 is
// 336592896.
TEST(ToolJson, ReadAndWatchWriteOneEventAPacketOrDevice) {
  const ToolResult read = runTool({"--sample", "--json=compact", "read", "--serial", "OST0001", "--send-text",
                                   "STATUS?", "--packets", "1", "--seconds", "30"});
  ASSERT_EQ(read.exitCode, 0) << describe(read);
  EXPECT_EQ(read.out, R"({"event":"packet","offset":0,"length":5,"hex":"52 45 41 44 59","text":"READY"})"
                      "\n"
                      R"({"event":"end","bytes":5,"packets":1})"
                      "\n");
  // A device already attached is reported as "present" before the "watching" event and does not
  // count as an arrival, so the closing event has 0 arrivals and 0 departures.
  const ToolResult watch = runTool({"--sample", "--json=compact", "watch", "-d", "3a5c:0101", "--seconds", "0.1"});
  ASSERT_EQ(watch.exitCode, 0) << describe(watch);
  EXPECT_EQ(watch.out,
            R"({"event":"present","vendorId":14940,"vendorIdHex":"0x3a5c","productId":257,"productIdHex":"0x0101",)"
            R"("locationId":336592896,"locationIdHex":"0x14100000","serialNumber":"OST0001"})"
            "\n"
            R"({"event":"watching","vendorId":14940,"vendorIdHex":"0x3a5c","productId":257,"productIdHex":"0x0101"})"
            "\n"
            R"({"event":"end","arrivals":0,"departures":0})"
            "\n");
}

}  // namespace
}  // namespace ostrel::test
