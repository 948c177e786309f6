// How long `ostrel-usb --sample list` takes from exec to exit, beside `lsusb` listing this
// machine's devices (goal: at most 1.2 times as long), each started with posix_spawn and waited
// for, interleaved in this one process. Prints also what the dynamic loader reports for each
// (LD_DEBUG=statistics: symbol relocations, relative relocations), where much of the difference
// would come back if the tool loaded the C++ runtime as a shared library: libstdc++.so binds some
// 1,750 of its own symbols at every start.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <cstdio>
#include <string>
#include <vector>

#include "Interleaved.h"
#include "RateReporter.h"

extern char **environ;

namespace {

const char *const kTool = OSTREL_TOOL_PATH;
const char *const kLsusb = "/usr/bin/lsusb";
constexpr int kRepetitions = 3;
constexpr double kGoal = 1.2;

// Runs the program to its end with its output thrown away; false when it could not, or when it
// failed and `mustSucceed` (lsusb exits with 1 on a machine that has no USB bus to list).
bool runOnce(const std::vector<std::string> &command, bool mustSucceed) {
  std::vector<char *> arguments;
  for (const std::string &word : command) arguments.push_back(const_cast<char *>(word.c_str()));
  arguments.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  const int spawned = posix_spawn(&child, arguments[0], &actions, nullptr, arguments.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  return spawned == 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         (!mustSucceed || WEXITSTATUS(status) == 0);
}

void startEach(benchmark::State &state, const std::vector<std::string> &command, bool mustSucceed) {
  for (auto _ : state) {
    if (!runOnce(command, mustSucceed)) {
      state.SkipWithError("the program did not run");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void ToolSampleList(benchmark::State &state) { startEach(state, {kTool, "--sample", "list"}, true); }
void Lsusb(benchmark::State &state) { startEach(state, {kLsusb}, false); }

void configure(benchmark::internal::Benchmark *bench) {
  bench->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(kRepetitions)->ReportAggregatesOnly(true);
  ostrel::bench::addRangeStatistics(bench);
}
BENCHMARK(ToolSampleList)->Apply(configure);
BENCHMARK(Lsusb)->Apply(configure);

// The loader's figures for one start: "number of relocations" and "number of relative relocations".
void printLoaderStatistics(const char *label, const std::vector<std::string> &command) {
  std::string line = "LD_DEBUG=statistics " + command[0];
  for (std::size_t i = 1; i < command.size(); ++i) line += " " + command[i];
  line += " 2>&1 >/dev/null";
  FILE *pipe = ::popen(line.c_str(), "r");
  if (pipe == nullptr) return;
  long relocations = -1, relative = -1;
  char text[512];
  while (std::fgets(text, sizeof text, pipe) != nullptr) {
    const std::string found(text);
    long value = 0;
    const auto colon = found.rfind(':');
    if (colon == std::string::npos || std::sscanf(found.c_str() + colon + 1, "%ld", &value) != 1) continue;
    if (found.find("final number of relocations:") != std::string::npos) relocations = value;
    if (found.find("number of relative relocations:") != std::string::npos) relative = value;
  }
  ::pclose(pipe);
  std::printf("  %-28s %ld symbol relocations, %ld relative relocations\n", label, relocations, relative);
}

}  // namespace

int main(int argc, char **argv) {
  if (::access(kLsusb, X_OK) != 0) {
    std::printf(
        "lsusb is not installed (scripts/install-deps.sh --bench installs usbutils): no bound to compare with\n");
    return 0;
  }
  ostrel::bench::initializeInterleaved(argc, argv);
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const double tool = reporter.time("ToolSampleList", "median");
  const double bound = reporter.time("Lsusb", "median");
  std::printf("\nStartup, exec to exit (median of %d interleaved repetitions)\n", kRepetitions);
  std::printf("  %-28s %7.0f us (min %.0f, max %.0f)\n", "ostrel-usb --sample list", tool,
              reporter.time("ToolSampleList", "min"), reporter.time("ToolSampleList", "max"));
  std::printf("  %-28s %7.0f us (min %.0f, max %.0f)\n", "bound: lsusb", bound, reporter.time("Lsusb", "min"),
              reporter.time("Lsusb", "max"));
  if (bound > 0) {
    const double ratio = tool / bound;
    std::printf("  %-28s %.2f (goal at most %.1f: %s)\n", "tool / lsusb", ratio, kGoal,
                ratio <= kGoal ? "met" : "NOT met");
  }
  std::printf("second lines\n");
  printLoaderStatistics("ostrel-usb --sample list", {kTool, "--sample", "list"});
  printLoaderStatistics("lsusb", {kLsusb});
  return 0;
}
