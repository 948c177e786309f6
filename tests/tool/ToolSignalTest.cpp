// Ending `watch` and `read` from outside: Ctrl-C, SIGTERM and a closed terminal (SIGHUP) each end
// the command as its own end would, with the summary, exit code 0 and a closed trace log.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "ToolRun.h"

namespace ostrel::test {
namespace {

using ::testing::HasSubstr;

struct LongCommand {
  const char *name;
  std::vector<std::string> arguments;  // runs until it is ended from outside
  // What shows that the command is under way, with its signal handling in place: read prints
  // the answer it received only from its run loop; watch prints this line once it watches.
  std::string readyOut;
  std::string readyErr;
  std::string summary;
};

const LongCommand kWatch{"watch",
                         {"--sample", "watch", "--vendor", "3a5c", "--product", "0101", "--seconds", "0"},
                         "",
                         "watching for USB device 0x3a5c:0x0101",
                         "0 arrivals\n"};
const LongCommand kRead{"read",
                        {"--sample", "read", "--serial", "OST0001", "--send-text", "STATUS?", "--seconds", "0"},
                        "READY\n",
                        "",
                        "read 5 bytes in 1 packet\n"};

struct SignalCase {
  LongCommand command;
  int signal;
  std::string signalName;
};

void PrintTo(const SignalCase &c, std::ostream *out) { *out << c.command.name << " ended by " << c.signalName; }

std::string caseName(const ::testing::TestParamInfo<SignalCase> &info) {
  return std::string(info.param.command.name) + "_" + info.param.signalName;
}

// Starts the command with a trace log and waits until it is under way.
class LongCommandRun {
 public:
  LongCommandRun(const LongCommand &command, const std::vector<int> &ignoredSignals = {})
      : log_(scratch_.path("trace.log")), tool_(withTrace(command.arguments, log_), ignoredSignals) {
    ready_ = command.readyOut.empty() ? tool_.waitForError(command.readyErr) : tool_.waitForOutput(command.readyOut);
  }
  bool ready() const { return ready_; }
  RunningTool &tool() { return tool_; }
  std::string log() const { return readFile(log_); }

 private:
  static std::vector<std::string> withTrace(std::vector<std::string> arguments, const std::string &log) {
    arguments.insert(arguments.begin(), {"--trace", log});
    return arguments;
  }

  ScratchDirectory scratch_;
  std::string log_;
  RunningTool tool_;
  bool ready_ = false;
};

class ToolSignalTest : public ::testing::TestWithParam<SignalCase> {};

TEST_P(ToolSignalTest, EndsTheCommandWithItsSummaryAndAClosedTraceLog) {
  const SignalCase &c = GetParam();
  LongCommandRun run(c.command);
  ASSERT_TRUE(run.ready()) << describe(run.tool().finish());
  ASSERT_TRUE(run.tool().signal(c.signal));
  const ToolResult result = run.tool().finish();
  EXPECT_EQ(result.exitCode, 0) << describe(result);
  EXPECT_THAT(result.err, HasSubstr(c.command.summary));
  EXPECT_FALSE(sanitizerReported(result)) << describe(result);
  const std::string log = run.log();
  EXPECT_THAT(log, HasSubstr("ended by " + c.signalName));
  EXPECT_THAT(log, HasSubstr("exit code 0"));
  EXPECT_THAT(log, HasSubstr("##### STOP LOG : "));
}

INSTANTIATE_TEST_SUITE_P(Signals, ToolSignalTest,
                         ::testing::Values(SignalCase{kWatch, SIGINT, "SIGINT"}, SignalCase{kWatch, SIGTERM, "SIGTERM"},
                                           SignalCase{kWatch, SIGHUP, "SIGHUP"}, SignalCase{kRead, SIGINT, "SIGINT"},
                                           SignalCase{kRead, SIGTERM, "SIGTERM"}, SignalCase{kRead, SIGHUP, "SIGHUP"}),
                         caseName);

// The signals a process ignores and catches, as the kernel keeps them for it.
struct SignalDispositions {
  std::uint64_t ignored = 0;
  std::uint64_t caught = 0;
  static bool has(std::uint64_t set, int number) { return ((set >> (number - 1)) & 1U) != 0; }
};

SignalDispositions dispositionsOf(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  SignalDispositions dispositions;
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("SigIgn:", 0) == 0) dispositions.ignored = std::stoull(line.substr(7), nullptr, 16);
    if (line.rfind("SigCgt:", 0) == 0) dispositions.caught = std::stoull(line.substr(7), nullptr, 16);
  }
  return dispositions;
}

// Under nohup a closed terminal must not end the command: a hang-up ignored when the tool
// started stays ignored while it waits, while the other signals are still caught.
TEST(ToolSignalIgnored, AHangUpIgnoredAtTheStartStaysIgnored) {
  for (const LongCommand &command : {kWatch, kRead}) {
    SCOPED_TRACE(command.name);
    for (const bool ignoredAtStart : {false, true}) {
      SCOPED_TRACE(ignoredAtStart ? "ignored at the start" : "default at the start");
      LongCommandRun run(command, ignoredAtStart ? std::vector<int>{SIGHUP} : std::vector<int>{});
      ASSERT_TRUE(run.ready()) << describe(run.tool().finish());
      const SignalDispositions now = dispositionsOf(run.tool().pid());
      EXPECT_EQ(SignalDispositions::has(now.ignored, SIGHUP), ignoredAtStart);
      EXPECT_EQ(SignalDispositions::has(now.caught, SIGHUP), !ignoredAtStart);
      EXPECT_TRUE(SignalDispositions::has(now.caught, SIGTERM));
      ASSERT_TRUE(run.tool().signal(SIGTERM));
      const ToolResult result = run.tool().finish();
      EXPECT_EQ(result.exitCode, 0) << describe(result);
      EXPECT_THAT(result.err, HasSubstr(command.summary));
      EXPECT_THAT(run.log(), HasSubstr("ended by SIGTERM"));
    }
  }
}

}  // namespace
}  // namespace ostrel::test
