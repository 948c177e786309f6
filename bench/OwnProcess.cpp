/*
 * Measures a bound in a child process and brings its figures back as text through a pipe.
 * measureInOwnProcess starts this program again with the option and a name; there runAsOwnProcess
 * runs that bound and prints seconds and allocations. The parent parses from the start of the
 * output, so main must print nothing before that call.
 */
#include "OwnProcess.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

extern char **environ;

namespace ostrel::bench {
namespace {

constexpr const char *kOption = "--own-process=";

void *(*volatile copyThroughPointer)(void *, const void *, std::size_t) = std::memcpy;

// The program run again with the option; what it printed, or nothing when it failed.
std::string runAgain(const std::string &name) {
  int out[2];
  if (::pipe(out) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string program = "/proc/self/exe";
  std::string option = kOption + name;
  std::vector<char *> arguments{program.data(), option.data(), nullptr};
  pid_t child = 0;
  const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, arguments.data(), environ);
  // The parent must close its write end before reading, or the loop below would never see the end
  // of the output.
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  char chunk[256];
  // Reads to the end before waiting, so a child is never stuck on a full pipe.
  for (ssize_t got; spawned == 0 && (got = ::read(out[0], chunk, sizeof chunk)) > 0;) text.append(chunk, got);
  ::close(out[0]);
  int status = 0;
  if (spawned != 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return {};
  return text;
}

}  // namespace

CopyFunction glibcMemcpy() { return copyThroughPointer; }

bool runAsOwnProcess(int argc, char **argv, const std::map<std::string, Bound> &bounds) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], kOption, std::strlen(kOption)) != 0) continue;
    const auto bound = bounds.find(argv[i] + std::strlen(kOption));
    // The exit status makes runAgain return an empty string, which the parent reports as a failed
    // bound.
    if (bound == bounds.end()) std::exit(2);
    const BoundRun run = bound->second();
    std::printf("%.9f %.0f\n", run.seconds, run.allocations);
    return true;
  }
  return false;
}

void measureInOwnProcess(benchmark::State &state, const std::string &name, double transfers) {
  double allocations = 0;
  for (auto _ : state) {
    BoundRun run;
    if (std::sscanf(runAgain(name).c_str(), "%lf %lf", &run.seconds, &run.allocations) != 2) {
      state.SkipWithError("the bound's own process failed");
      break;
    }
    state.SetIterationTime(run.seconds);
    allocations += run.allocations;
  }
  // The mean per transfer: 3 iterations of 10 allocations with 5 transfers give 30 / (3 * 5) = 2.
  state.counters["allocations"] = allocations / (static_cast<double>(state.iterations()) * transfers);
}

}  // namespace ostrel::bench
