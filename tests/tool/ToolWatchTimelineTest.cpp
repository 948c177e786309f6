// watch on a simulated printer that comes and goes by its timeline, without hardware: the
// arrival and the departure, each once the test has seen the one before.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "ToolRun.h"

namespace ostrel::test {
namespace {

using ::testing::HasSubstr;

TEST(ToolWatchTimelineTest, WatchShowsAPrinterOfATimelineArriveAndLeave) {
  // mkdtemp replaces the six X in the buffer it is given, so the pattern must be a writable
  // string, and folder is taken from it only afterwards.
  std::string pattern = (std::filesystem::temp_directory_path() / "ostrel-watch-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path folder = pattern;
  const std::string description = (folder / "printer.json").string();
  // The temporary stream closes at the end of this statement, so the description is complete
  // before the tool starts.
  std::ofstream(description) << R"({"realTime": true, "devices": [{"vendorId": "0x3A5C", "productId": "0x0101",
      "locationId": "0x14100000", "serialNumber": "OST0001", "interfaces": [{"endpoints": [{"address": 1}]}],
      "timeline": [{"whenFileExists": ")"
                             << (folder / "plug").string() << R"(", "event": "arrive"},
                   {"whenFileExists": ")"
                             << (folder / "unplug").string() << R"(", "event": "leave"}]}]})";
  // One arrival and one departure end the watch; the 60 seconds only bound a run in which an event
  // never comes.
  RunningTool watch(
      {"--sim", description, "watch", "-d", "3a5c:0101", "--arrivals", "1", "--departures", "1", "--seconds", "60"});
  // Creating the plug file before this message could make the printer count as already present
  // instead of arriving.
  ASSERT_TRUE(watch.waitForError("watching for USB device 0x3a5c:0x0101"));
  std::ofstream(folder / "plug").put('\n');
  ASSERT_TRUE(watch.waitForOutput("arrived: "));
  std::ofstream(folder / "unplug").put('\n');
  const ToolResult result = watch.finish();
  // The folder goes only after the tool has finished, since its timeline depends on files in
  // there, and before the ASSERT below, which could return early.
  std::filesystem::remove_all(folder);
  ASSERT_EQ(result.exitCode, 0) << describe(result);
  EXPECT_EQ(result.out,
            "arrived: USB device 0x3a5c:0x0101 at location 0x14100000, serial number OST0001\n"
            "left: USB device 0x3a5c:0x0101 at location 0x14100000, serial number OST0001\n");
  EXPECT_THAT(result.err, HasSubstr("1 arrival\n"));
  EXPECT_FALSE(sanitizerReported(result)) << describe(result);
}

}  // namespace
}  // namespace ostrel::test
