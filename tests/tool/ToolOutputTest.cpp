// Standard output that cannot take the results: every output path of the tool, on a full disk
// (/dev/full) and on a pipe whose reader has gone (`| head -c0`). A write error is said and ends
// the run with 1; a closed pipe ends it quietly with 141, as a shell reports a command that
// SIGPIPE ended. Commands that run on (read, watch) stop at the first result they cannot show.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ToolRun.h"

namespace ostrel::test {
namespace {

using ::testing::HasSubstr;

class ToolOutputTest : public ::testing::Test {
 protected:
  ToolOutputTest() { writeFile(job, "a job"); }

  // Every command that writes results, the help and the version, as a person types them on the
  // sample printer. Those that run on would otherwise go on for a minute.
  std::vector<std::vector<std::string>> outputPaths() const {
    return {
        {"--version"},
        {"--help"},
        {"list", "--help"},
        {"list"},
        {"list", "--json"},
        {"list", "-v"},
        {"serial", "-d", "3a5c:0101"},
        {"exchange", "--serial", "OST0001", "--text", "ID?"},
        {"exchange", "--serial", "OST0001", "--json", "49", "44", "3f"},
        {"print", "--serial", "OST0001", "--json", job},
        {"read", "--serial", "OST0001", "--send-text", "ID?", "--seconds", "60"},
        {"watch", "-d", "3a5c:0101", "--seconds", "60"},
        {"reset", "-d", "3a5c:0101"},
        {"device-id", "--serial", "OST0001"},
        {"device-id", "--serial", "OST0001", "--json"},
        {"status", "--serial", "OST0001"},
        {"soft-reset", "--serial", "OST0001"},
        {"record", "--serial", "OST0001", "-o", "-"},
        {"doctor"},
        {"doctor", "--json"},
    };
  }

  static std::vector<std::string> onTheSample(const std::vector<std::string> &arguments) {
    std::vector<std::string> all{"--sample"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return all;
  }

  ScratchDirectory scratch;
  std::string job = scratch.path("job.txt");
};

TEST_F(ToolOutputTest, AFullDiskIsSaidAndEndsTheRunWithOne) {
  for (const std::vector<std::string> &arguments : outputPaths()) {
    SCOPED_TRACE(::testing::PrintToString(arguments));
    const ToolResult result = runTool(onTheSample(arguments), ToolStart{.outputFile = "/dev/full"});
    EXPECT_EQ(result.exitCode, 1) << describe(result);
    if (std::find(arguments.begin(), arguments.end(), "--json") == arguments.end()) {
      EXPECT_EQ(result.err, "ostrel-usb: cannot write to standard output: No space left on device\n");
    } else {
      EXPECT_EQ(nlohmann::json::parse(result.err).at("error").at("message"),
                "cannot write to standard output: No space left on device");
    }
  }
}

TEST_F(ToolOutputTest, AClosedPipeEndsTheRunQuietly) {
  for (const std::vector<std::string> &arguments : outputPaths()) {
    SCOPED_TRACE(::testing::PrintToString(arguments));
    const ToolResult result = runTool(onTheSample(arguments), ToolStart{.closedOutput = true});
    EXPECT_EQ(result.signal, 0) << describe(result);
    EXPECT_EQ(result.exitCode, 141) << describe(result);
    EXPECT_EQ(result.err, "");
  }
}

TEST_F(ToolOutputTest, AWriteErrorIsAJsonErrorWithJson) {
  const ToolResult result = runTool({"--sample", "list", "--json=compact"}, ToolStart{.outputFile = "/dev/full"});
  EXPECT_EQ(result.exitCode, 1) << describe(result);
  EXPECT_EQ(result.err,
            "{\"error\":{\"message\":\"cannot write to standard output: No space left on device\",\"status\":null,"
            "\"statusCode\":null,\"statusCodeHex\":null,\"exitCode\":1,\"hint\":null}}\n");
}

// Reading and watching stop at the first result they cannot show, rather than when their time is
// up: the trace log says why they ended.
TEST_F(ToolOutputTest, ReadingAndWatchingStopWhenTheirResultsCannotBeShown) {
  const std::vector<std::vector<std::string>> runningOn{
      {"read", "--serial", "OST0001", "--send-text", "ID?", "--seconds", "600"},
      {"watch", "-d", "3a5c:0101", "--seconds", "600"},
  };
  for (const std::vector<std::string> &arguments : runningOn) {
    for (const bool full : {true, false}) {
      SCOPED_TRACE(arguments.front() + (full ? " to /dev/full" : " to a closed pipe"));
      const std::string log = scratch.path(arguments.front() + (full ? "-full.log" : "-pipe.log"));
      std::vector<std::string> traced{"--trace", log};
      traced.insert(traced.end(), arguments.begin(), arguments.end());
      const ToolResult result =
          runTool(onTheSample(traced), full ? ToolStart{.outputFile = "/dev/full"} : ToolStart{.closedOutput = true});
      EXPECT_EQ(result.exitCode, full ? 1 : 141) << describe(result);
      EXPECT_THAT(readFile(log), HasSubstr("standard output lost: stopping"));
    }
  }
}

}  // namespace
}  // namespace ostrel::test
