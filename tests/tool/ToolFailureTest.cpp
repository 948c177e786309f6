// What the tool says and how it exits when something is wrong: usage, bytes, missing and busy
// devices, silent devices, --sim files and trace paths. Nothing may reach standard output.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "ToolRun.h"

namespace ostrel::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Runs the tool with command lines, devices and files that must make it fail, and checks the exit
// code, the words in standard error and that standard output stays empty. Most tests hand a table
// of rows to one helper, which starts the tool once per row; the others run it themselves because
// they look at more, such as a trace log or the parsed JSON error. The exit codes group the
// failures: 2 for a command line that is refused, 3 for nothing found, 4 for a held device, 6 for
// a failed transfer, 7 for a --sim file that cannot be used. Two tests also hold a run that must
// succeed, to set the failing ones against.
struct FailureCase {
  std::vector<std::string> arguments;
  int exitCode;
  std::vector<std::string> saying;  // each must appear in standard error
};

// Uses only EXPECT checks, so a row that fails does not keep the later rows from running, and the
// trace names the row by its arguments. The texts of `saying` may appear in any order; a row with
// none would check the exit code and the empty output alone.
void expectFailures(const std::vector<FailureCase> &cases) {
  for (const FailureCase &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const ToolResult result = runTool(c.arguments);
    EXPECT_EQ(result.exitCode, c.exitCode) << describe(result);
    EXPECT_EQ(result.out, "");
    for (const std::string &text : c.saying) EXPECT_THAT(result.err, HasSubstr(text));
    // Checked apart from the exit code and the words, so a run that has both right still fails if
    // it left a sanitizer report.
    EXPECT_FALSE(sanitizerReported(result)) << describe(result);
  }
}

TEST(ToolUsage, BadCommandLinesAreUsageErrors) {
  // Several rows sit just past a limit: 256 is one more than a class byte holds, and "12345" has
  // five hex digits where a 16-bit ID has at most four. The row with both --sample and --sim names
  // an x.json that need not exist, since the pair is refused as usage (2) and not as a bad file
  // (7).
  expectFailures({
      {{}, 2, {"ostrel-usb: say which command to run: list, serial, exchange, print, read, watch, reset"}},
      {{"--sample", "prnt"}, 2, {"ostrel-usb: unknown command \"prnt\"; did you mean \"print\"?"}},
      {{"--sample", "list", "--colour"}, 2, {"ostrel-usb: unknown option --colour for list"}},
      {{"--sample", "list", "--vendor", "zz"}, 2, {"\"zz\" is not a USB ID"}},
      {{"--sample", "list", "--vendor", "12345"}, 2, {"is not a USB ID"}},
      {{"--sample", "list", "--class", "256"}, 2, {"is not a USB class"}},
      {{"--sample", "list", "--product", "0101"}, 2, {"--vendor"}},
      {{"--sample", "--sim", "x.json", "list"}, 2, {"--sim"}},
      {{"--sample", "exchange", "--serial", "OST0001"}, 2, {"give the bytes to send"}},
      {{"--sim", dataFile("office.json"), "exchange", "--text", "ID?"},
       2,
       {"2 USB devices have an interface of class 7 (printer): say which with -d VID:PID, --serial or --location"}},
      {{"--sample", "exchange", "--serial", "OST0001", "--location", "0x14100000", "00"},
       2,
       {"--serial and --location exclude each other"}},
      {{"--sample", "exchange", "--serial", "OST0001", "--text", "A", "41"}, 2, {"--text"}},
      {{"--sample", "exchange", "--serial", "OST0001", "--format", "octal", "41"}, 2, {"octal"}},
      {{"--sample", "watch", "--product", "0101"}, 2, {"--vendor"}},
      {{"--sample", "reset", "--product", "0101"}, 2, {"--vendor"}},
  });
}

TEST(ToolUsage, SecondsThatAreNoTimeToWaitAreRefused) {
  // The bus named cannot be made, so a value let through ends the run at once with exit code 7
  // instead of watching or reading for ever.
  const std::string noBus = dataFile("no-such-file.json");
  std::vector<FailureCase> cases;
  // The values fall into kinds: words a floating-point parser may accept (nan, inf), negative
  // numbers, 86401, which is one second more than a day, 1e400, which overflows a double, and
  // spellings with a stray character, a hex prefix, a plus sign, a leading blank or nothing at
  // all.
  for (const char *seconds : {"nan", "NaN", "-nan", "inf", "-inf", "infinity", "-1", "-0.5", "86401", "1e400", "1x",
                              "0x10", "+1", " 1", ""}) {
    // Both commands take --seconds, so each gets every value: 15 values for 2 commands make 30
    // runs.
    for (const char *command : {"read", "watch"}) {
      cases.push_back({{"--sim", noBus, command, "--vendor", "3a5c", "--product", "0101", "--seconds", seconds},
                       2,
                       {"--seconds", "is not a number of seconds"}});
    }
  }
  expectFailures(cases);
}

TEST(ToolHexInput, BadHexIsRefusedWithTheOffendingGroupNamed) {
  // The message must quote the group at fault, not the whole input: in "1b zz" the first group is
  // good and "zz" is the one named. A lone "," separates nothing, so it gets the same message as a
  // request without bytes. The last row sends the bytes of `read --send` through the same check.
  expectFailures({
      {{"--sample", "exchange", "--serial", "OST0001", "1g"}, 2, {"\"1g\"", "not a hex digit"}},
      {{"--sample", "exchange", "--serial", "OST0001", "1b4"}, 2, {"\"1b4\"", "odd number of digits"}},
      {{"--sample", "exchange", "--serial", "OST0001", "0x"}, 2, {"\"0x\"", "no digits"}},
      {{"--sample", "exchange", "--serial", "OST0001", "1b", "zz"}, 2, {"\"zz\""}},
      {{"--sample", "exchange", "--serial", "OST0001", ","}, 2, {"give the bytes to send"}},
      {{"--sample", "read", "--serial", "OST0001", "--send", "4g"}, 2, {"\"4g\""}},
  });
}

TEST(ToolHexInput, BadHexStopsTheToolBeforeItLooksForTheDevice) {
  const ScratchDirectory scratch;
  const std::string log = scratch.path("trace.log");
  const ToolResult result = runTool({"--sample", "--trace", log, "exchange", "--serial", "OST0001", "1b", "4"});
  // This run shows that the log does say "sending" when bytes go out: "1b" and "4" are two groups,
  // one byte each, hence 2 bytes. Without it, the missing word in the second log would prove
  // nothing.
  EXPECT_EQ(result.exitCode, 0) << describe(result);  // "4" alone is one byte: the good case first
  EXPECT_THAT(readFile(log), HasSubstr("sending 2 bytes"));
  // A log of its own, so that the "sending" of the good run cannot turn up in the text searched
  // below.
  const std::string badLog = scratch.path("bad.log");
  const ToolResult bad = runTool({"--sample", "--trace", badLog, "exchange", "--serial", "OST0001", "1b", "4x"});
  EXPECT_EQ(bad.exitCode, 2) << describe(bad);
  const std::string content = readFile(badLog);
  // Shows that the log was written at all; an empty log would pass the two checks that follow.
  EXPECT_THAT(content, HasSubstr("failed with exit code 2"));
  EXPECT_THAT(content, Not(HasSubstr("using the interface")));
  EXPECT_THAT(content, Not(HasSubstr("sending")));
}

TEST(ToolMissingDevice, SaysWhatWasLookedForAndExitsWithNothingFound) {
  // Exit code 3 covers more than an absent device: a device that is attached but lacks the pipe
  // needed, or has no serial number to print, ends the same way. Only the message tells these
  // apart, so each row checks its words.
  expectFailures({
      {{"--sample", "exchange", "--vendor", "3a5c", "--product", "0999", "00"},
       3,
       {"no interface of class 7 (printer) on a USB device 0x3a5c:0x0999 is attached"}},
      {{"--sample", "exchange", "--serial", "NOPE", "00"}, 3, {"serial number \"NOPE\""}},
      {{"--sample", "read", "--location", "0x20000000"}, 3, {"at USB location 0x20000000"}},
      // The library prepares no pipes for a vendor-specific interface other than number 0, although
      // `list -v` shows its endpoints: the message says so.
      {{"--sample", "read", "--serial", "OST0001", "--class", "255"},
       3,
       {"has no IN pipe to read from: interface 1 has 2 endpoints (`ostrel-usb list -v` shows them), but the "
        "library opens a vendor-specific interface other than number 0 without pipes"}},
      {{"--sim", dataFile("office.json"), "exchange", "--location", "0x14200000", "--class", "255", "00"},
       3,
       {"the interface of class 255 (vendor-specific) of 0x3a5c:0x0102 at location 0x14200000 has no OUT pipe to send "
        "the request on: interface 1 has 2 endpoints (`ostrel-usb list -v` shows them), but the library opens a "
        "vendor-specific interface other than number 0 without pipes"}},
      {{"--sample", "print", "--class", "255", dataFile("greeting.json")},
       3,
       {"has no OUT pipe to print to: interface 1 has 2 endpoints"}},
      {{"--sample", "reset", "--vendor", "3a5c", "--product", "0999"}, 3, {"no USB device 0x3a5c:0x0999"}},
      {{"--sample", "reset", "--vendor", "3a5c", "--product", "0101", "--serial", "NOPE"}, 3, {"\"NOPE\""}},
      {{"--sample", "serial", "--vendor", "3a5c", "--product", "0999"}, 3, {"no USB device 0x3a5c:0x0999 is attached"}},
      // A vendor ID of 0 is one to match, not "any vendor".
      {{"--sample", "list", "-d", "0000:"}, 3, {"no USB device matches"}},
      {{"--sim", dataFile("office.json"), "serial", "--vendor", "1d6b", "--product", "0003"},
       3,
       {"0x1d6b:0x0003 has no serial number"}},
  });
}

TEST(ToolMissingDevice, ListOfAnEmptyBusFindsNothing) {
  const ScratchDirectory scratch;
  const std::string empty = scratch.path("empty.json");
  // A well-formed file with an empty device list, so the run must end with 3 for nothing found and
  // not with 7 for a file that cannot be used.
  writeFile(empty, R"({"devices": []})");
  const ToolResult result = runTool({"--sim", empty, "list"});
  EXPECT_EQ(result.exitCode, 3) << describe(result);
  EXPECT_EQ(result.out, "");
  // Compared whole, so any further line in standard error fails the test.
  EXPECT_EQ(result.err, "ostrel-usb: no USB device matches\n");
}

TEST(ToolBusyDevice, ReportsThatAnotherProgramHoldsIt) {
  const std::string busy = dataFile("busy.json");
  // With --retries 0 the first refusal is final, which keeps these runs short. The three rows open
  // the device in different ways, and the message must say whether an interface or the whole
  // device could not be opened.
  expectFailures({
      {{"--sim", busy, "exchange", "--serial", "OST0001", "--retries", "0", "00"},
       4,
       {"another program holds the device", "kIOReturnExclusiveAccess", "0xe00002c5", "--retries"}},
      {{"--sim", busy, "read", "--vendor", "3a5c", "--product", "0101", "--retries", "0"},
       4,
       {"cannot open the interface of class 7 (printer)", "kIOReturnExclusiveAccess"}},
      {{"--sim", busy, "reset", "--vendor", "3a5c", "--product", "0101", "--retries", "0"},
       4,
       {"cannot open the USB device 0x3a5c:0x0101", "kIOReturnExclusiveAccess"}},
  });
}

// The hint of a held interface is the command's own: `status` has no --retries to suggest. With
// --json it is in "hint", and the message is the sentence alone.
TEST(ToolBusyDevice, TheHintSuggestsOnlyWhatTheCommandTakes) {
  const std::string busy = dataFile("busy.json");
  struct HintCase {
    std::vector<std::string> arguments;
    // Compared whole and not as a part, so a clause about --retries added to the hint of `status`
    // fails the test.
    std::string hint;
  };
  const HintCase cases[] = {
      {{"status", "--serial", "OST0001"}, "close the other program (`ostrel-usb doctor` names it)"},
      {{"soft-reset", "--serial", "OST0001"}, "close the other program (`ostrel-usb doctor` names it)"},
      {{"exchange", "--serial", "OST0001", "--retries", "0", "00"},
       "close the other program (`ostrel-usb doctor` names it), or wait longer for it with --retries"},
  };
  for (const HintCase &c : cases) {
    SCOPED_TRACE(c.arguments.front());
    // The options for the whole tool stand before the command's name, so they go in first and the
    // case's own arguments, which begin with the command, are appended.
    std::vector<std::string> arguments{"--sim", busy, "--json"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const ToolResult result = runTool(arguments);
    EXPECT_EQ(result.exitCode, 4) << describe(result);
    const nlohmann::json error = nlohmann::json::parse(result.err).at("error");
    EXPECT_EQ(error.at("hint"), c.hint);
    EXPECT_EQ(error.at("status"), "kIOReturnExclusiveAccess");
    EXPECT_THAT(error.at("message").get<std::string>(), Not(HasSubstr("Hint")));
    EXPECT_THAT(error.at("message").get<std::string>(), Not(HasSubstr("\n")));
  }
}

TEST(ToolBusyDevice, RetriesUntilTheOtherProgramLetsGo) {
  // Counterpart of the rows with --retries 0: one more try is allowed here, and the run must end
  // with an answer, which is the request's own text "hi" and a line break.
  const ToolResult result = runTool(
      {"--sim", dataFile("held-once.json"), "exchange", "--serial", "OST0001", "--retries", "1", "--text", "hi"});
  EXPECT_EQ(result.exitCode, 0) << describe(result);
  EXPECT_EQ(result.out, "hi\n");
}

TEST(ToolSilentDevice, NoAnswerIsATransferFailure) {
  // The message repeats the limit given on the command line, so --timeout 100 must come back as
  // "within 100 ms".
  expectFailures({{{"--sim", dataFile("silent.json"), "exchange", "--serial", "OST0001", "--timeout", "100", "00"},
                   6,
                   {"no answer from the interface of class 7 (printer)", "within 100 ms"}}});
}

TEST(ToolSimFile, MissingOrMalformedFilesAreRefusedClearly) {
  // Each message names the file once.
  for (const char *name : {"no-such-file.json", "malformed.json", "misspelt-key.json", ""}) {
    SCOPED_TRACE(name);
    const std::string file = dataFile(name);
    const ToolResult result = runTool({"--sim", file, "list"});
    EXPECT_EQ(result.exitCode, 7) << describe(result);
    const auto first = result.err.find(file);
    // Has to stop the test: npos plus the length of the name wraps round to a small offset, and
    // the next search would then begin near the start of the text.
    ASSERT_NE(first, std::string::npos) << result.err;
    // The search resumes just behind the first match, so finding nothing there means that the name
    // occurs exactly once.
    EXPECT_EQ(result.err.find(file, first + file.size()), std::string::npos) << result.err;
  }
  // The loop above checks the exit code and how often the file is named; these rows check the
  // reason given. For a wrong key that includes its place in the document, `devices[0]`.
  expectFailures({
      {{"--sim", dataFile("no-such-file.json"), "list"}, 7, {"cannot open", "no-such-file.json"}},
      {{"--sim", dataFile("malformed.json"), "list"}, 7, {"malformed.json", "parse error at line 3"}},
      {{"--sim", dataFile(""), "list"}, 7, {"it is a directory"}},
      {{"--sim", dataFile("."), "serial", "--vendor", "3a5c", "--product", "0101"}, 7, {"it is a directory"}},
      {{"--sim", dataFile("misspelt-key.json"), "exchange", "--serial", "X", "00"},
       7,
       {"devices[0]", "unknown key \"vendorID\""}},
  });
}

TEST(ToolTrace, RefusesAFileThatIsNotATraceLogAndLeavesItAlone) {
  const ScratchDirectory scratch;
  const std::string notes = scratch.path("notes.txt");
  writeFile(notes, "my notes\n");
  // Sets a known mode whatever the umask is, so that the check at the end can tell whether the
  // tool changed it.
  chmod(notes.c_str(), 0600);
  // The link leads to the notes, so a tool that wrote through it would change them, and the
  // comparison of their content below would show it.
  const std::string link = scratch.path("link.log");
  ASSERT_EQ(symlink(notes.c_str(), link.c_str()), 0);
  // An empty file with a second name: the library writes its log to a file of one name only, so
  // the trace would quietly go to standard error instead.
  const std::string twice = scratch.path("twice.log");
  writeFile(twice, "");
  ASSERT_EQ(::link(twice.c_str(), scratch.path("other-name.log").c_str()), 0);
  // These are usage errors (2), unlike an unusable --sim file (7). The directory "missing-dir" is
  // never made, so the last row fails on opening the log.
  expectFailures({
      {{"--sample", "--trace", notes, "list"}, 2, {"is not a trace log"}},
      {{"--sample", "--trace", link, "list"}, 2, {"symbolic link"}},
      {{"--sample", "--trace", twice, "list"}, 2, {"has 2 names (hard links)", "a plain file of a single name"}},
      {{"--sample", "--trace", scratch.path(""), "list"}, 2, {"not a regular file"}},
      {{"--sample", "--trace", scratch.path("missing-dir/trace.log"), "list"}, 2, {"cannot open"}},
  });
  EXPECT_EQ(readFile(notes), "my notes\n");
  // Still empty: the refusal came before anything was written to the file, under either of its
  // names.
  EXPECT_EQ(readFile(twice), "");
  struct stat info {};
  ASSERT_EQ(stat(notes.c_str(), &info), 0);
  // st_mode also holds the file type; the mask leaves the permission bits alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace ostrel::test
