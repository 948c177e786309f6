// `print` on simulated printers: a file or standard input goes out, nothing extra is said in a
// pipe, JSON tells how much went out, and a printer that takes nothing ends the job with its
// status and the byte count. (The libusb tests follow the bytes into an emulated printer.)
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ToolRun.h"

namespace ostrel::test {
namespace {

using ::testing::HasSubstr;

// A job of `size` bytes that is no text, so that nothing in it can pass for a line of output.
std::string job(std::size_t size) {
  std::string bytes(size, '\0');
  // Since 7 and 256 share no factor, the bytes run through all 256 values before repeating: 3, 10,
  // 17 and so on, up to 255 at i = 36 and then 262 & 0xFF = 6. The job therefore holds NULs, line
  // breaks and bytes above 127.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + 3) & 0xFF);
  return bytes;
}

// Gives each test a job file of its own in a scratch directory. Tests that print from standard
// input build the same bytes with job(kSize).
class ToolPrintTest : public ::testing::Test {
 protected:
  void SetUp() override { writeFile(file, job(kSize)); }

  // Some expected messages spell this size out as 100000, so they have to change along with it.
  static constexpr std::size_t kSize = 100000;
  // Must stay declared before `file`, whose initializer calls scratch.path(): members are
  // initialized in the order of their declaration.
  ScratchDirectory scratch;
  std::string file = scratch.path("job.pcl");
};

// One run names its printer by serial number and reads a file; the other names none and reads
// standard input through "-". Both output streams must stay empty, so that a script sees text just
// when something is wrong.
TEST_F(ToolPrintTest, SendsAFileOrStandardInputAndSaysNothingInAPipe) {
  const ToolResult fromFile = runTool({"--sample", "print", "--serial", "OST0001", file});
  EXPECT_EQ(fromFile.exitCode, 0) << describe(fromFile);
  EXPECT_EQ(fromFile.out, "");
  EXPECT_EQ(fromFile.err, "");
  const ToolResult fromInput = runToolWithInput({"--sample", "print", "-"}, job(kSize));
  EXPECT_EQ(fromInput.exitCode, 0) << describe(fromInput);
  EXPECT_EQ(fromInput.out, "");
  EXPECT_EQ(fromInput.err, "");
  EXPECT_FALSE(sanitizerReported(fromInput)) << describe(fromInput);
}

TEST_F(ToolPrintTest, JsonTellsHowMuchWentOutToWhichInterface) {
  const ToolResult result = runToolWithInput({"--sample", "--json", "print", "-d", "3a5c:0101", "-"}, job(kSize));
  ASSERT_EQ(result.exitCode, 0) << describe(result);
  const auto document = nlohmann::ordered_json::parse(result.out);
  std::vector<std::string> keys;
  for (const auto &member : document.items()) keys.push_back(member.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"vendorId", "vendorIdHex", "productId", "productIdHex", "locationId",
                                      "locationIdHex", "interfaceClass", "bytesSent", "seconds", "bytesPerSecond"}));
  EXPECT_EQ(document.at("bytesSent"), kSize);
  EXPECT_EQ(document.at("locationIdHex"), "0x14100000");
  EXPECT_EQ(result.err, "");
}

TEST_F(ToolPrintTest, VerboseSaysHowMuchWentOut) {
  const ToolResult result = runTool({"--sample", "print", "-v", file});
  ASSERT_EQ(result.exitCode, 0) << describe(result);
  // The expected text stops after "in " because the time that follows differs from run to run.
  EXPECT_THAT(result.err, HasSubstr("ostrel-usb: sent 100000 bytes to the interface of class 7 (printer) of "
                                    "0x3a5c:0x0101 at location 0x14100000 in "));
}

struct RefusalCase {
  const char *serial;  // of a printer in exchanges.json whose OUT pipe stalls, or that takes nothing
  const char *status;
  std::string saying;
};

TEST_F(ToolPrintTest, APrinterThatTakesNoDataEndsTheJobWithItsStatusAndTheByteCount) {
  const std::vector<RefusalCase> cases{
      {"OUT-STALL", "kIOUSBPipeStalled", "the printer refused the data"},
      {"GONE-QUIET", "kIOUSBTransactionTimeout", "the printer took no data for 300 ms: it may be out of paper"},
  };
  for (const RefusalCase &c : cases) {
    SCOPED_TRACE(c.serial);
    const std::vector<std::string> arguments{
        "--sim", dataFile("exchanges.json"), "print", "--serial", c.serial, "--timeout", "300", file};
    const ToolResult text = runTool(arguments);
    EXPECT_EQ(text.exitCode, 6) << describe(text);
    EXPECT_EQ(text.out, "");
    EXPECT_THAT(text.err, HasSubstr("ostrel-usb: printing to the interface of class 7 (printer) of 0x3a5c:0x0301"));
    EXPECT_THAT(text.err, HasSubstr("stopped after 0 of 100000 bytes: "));
    EXPECT_THAT(text.err, HasSubstr(std::string("(") + c.status + ", "));
    EXPECT_THAT(text.err, HasSubstr("Hint: " + c.saying));

    std::vector<std::string> json = arguments;
    json.emplace_back("--json");
    const ToolResult result = runTool(json);
    EXPECT_EQ(result.exitCode, 6) << describe(result);
    const nlohmann::json error = nlohmann::json::parse(result.err).at("error");
    EXPECT_EQ(error.at("status"), c.status);
    EXPECT_EQ(error.at("exitCode"), 6);
    EXPECT_EQ(error.at("bytesSent"), 0);
    EXPECT_EQ(error.at("bytesTotal"), kSize);
  }
}

// The sample printer echoes what it is sent; with nobody reading the echo it fills up, as a
// printer's buffer does, and stops taking data: an endless job stops there instead of filling
// the machine's memory.
TEST_F(ToolPrintTest, TheSamplePrinterFullOfUnreadEchoStopsTakingData) {
  const std::size_t large = 2 * 1024 * 1024;
  writeFile(file, job(large));
  const ToolResult result = runTool({"--sample", "--json", "print", "--timeout", "100", file});
  EXPECT_EQ(result.exitCode, 6) << describe(result);
  const nlohmann::json error = nlohmann::json::parse(result.err).at("error");
  EXPECT_EQ(error.at("status"), "kIOUSBTransactionTimeout");
  EXPECT_EQ(error.at("bytesSent"), 1024 * 1024);
  EXPECT_EQ(error.at("bytesTotal"), large);
}

TEST_F(ToolPrintTest, PrintsToTheOnlyPrinterButDoesNotGuessAmongSeveral) {
  const ToolResult only = runTool({"--sample", "print", file});
  EXPECT_EQ(only.exitCode, 0) << describe(only);
  const ToolResult several = runTool({"--sim", dataFile("office.json"), "print", file});
  EXPECT_EQ(several.exitCode, 2) << describe(several);
  EXPECT_THAT(several.err, HasSubstr("2 USB devices have an interface of class 7 (printer): say which with -d VID:PID, "
                                     "--serial or --location"));
  EXPECT_THAT(several.err, HasSubstr("Hint: `ostrel-usb list --class 7` shows them"));
}

// An empty job is no error, but no one means to print nothing: a warning says so.
TEST_F(ToolPrintTest, AnEmptyJobWarns) {
  const std::string empty = scratch.path("empty.pcl");
  writeFile(empty, "");
  const ToolResult result = runTool({"--sample", "print", empty});
  EXPECT_EQ(result.exitCode, 0) << describe(result);
  EXPECT_EQ(result.err, "ostrel-usb: warning: \"" + empty +
                            "\" is empty: nothing was sent to the interface of class 7 (printer) of 0x3a5c:0x0101 at "
                            "location 0x14100000\n");
  const ToolResult fromInput = runToolWithInput({"--sample", "print", "-"}, "");
  EXPECT_THAT(fromInput.err, HasSubstr("warning: standard input is empty: nothing was sent"));
  EXPECT_EQ(runTool({"--sample", "-q", "print", empty}).err, "");
}

// The exit codes split the cases: 2 where the arguments or the file are at fault, 3 where no
// usable interface is found. scratch.path("") names the scratch directory itself, which exists but
// cannot be printed.
TEST_F(ToolPrintTest, NothingGoesOutWhenThereIsNothingToPrintOrNoWayToPrintIt) {
  const struct {
    std::vector<std::string> arguments;
    int exitCode;
    std::string saying;
  } cases[] = {
      {{"--sample", "print", scratch.path("missing.pcl")}, 2, "cannot open \"" + scratch.path("missing.pcl") + "\""},
      {{"--sample", "print", scratch.path("")}, 2, "it is a directory"},
      {{"--sample", "print"}, 2, "FILE is required"},
      {{"--sample", "print", file, file}, 2, "unexpected argument"},
      // The library prepares no pipes for a vendor-specific interface other than number 0.
      {{"--sample", "print", "--class", "255", file}, 3, "has no OUT pipe to print to"},
      {{"--sample", "print", "--serial", "NOPE", file}, 3, "serial number \"NOPE\""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const ToolResult result = runTool(c.arguments);
    EXPECT_EQ(result.exitCode, c.exitCode) << describe(result);
    // Standard output stays empty in every case, so the reason is looked for on standard error.
    EXPECT_EQ(result.out, "");
    EXPECT_THAT(result.err, HasSubstr(c.saying));
  }
}

}  // namespace
}  // namespace ostrel::test
