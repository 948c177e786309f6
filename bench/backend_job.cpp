// A 64 MiB job through the print server's backend (ostrelusb, the release build) into the
// built-in sample printer, as the print server runs a job with its file argument, beside `cat` of
// the same file into /dev/null: both are whole processes, started, reading the file and exiting,
// interleaved in one run. The sample printer echoes every write on its IN pipe, which the
// backend's back channel reads; a second printer of 512-byte packets that sends nothing back
// shows the backend's own cost, and the same printer on the simulated bus that keeps time (a
// high-speed bus's bandwidth and round trips) what the backend makes of a real bus. Prints the
// median rates and their ratios. OSTREL_BENCH_BACKEND names another build of the backend to
// measure (an older one, for a before and after).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "Interleaved.h"
#include "RateReporter.h"

extern char **environ;

namespace {

constexpr std::size_t kJobBytes = 64u << 20;

const std::string &jobFile() {
  static const std::string path = [] {
    char name[] = "/tmp/ostrel-bench-job-XXXXXX";
    const int fd = mkstemp(name);
    std::vector<char> block(1 << 20);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 31 + 7);
    for (std::size_t written = 0; written < kJobBytes; written += block.size())
      if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) std::abort();
    ::close(fd);
    return std::string(name);
  }();
  return path;
}

// A printer of 512-byte bulk packets that answers nothing, described in a simulator file whose
// document opens with `busKeys`.
std::string printerFile(const std::string &busKeys) {
  char name[] = "/tmp/ostrel-bench-printer-XXXXXX";
  const int fd = mkstemp(name);
  const std::string json = "{" + busKeys + R"(, "devices": [{"vendorId": "0x3A5C", "productId": "0x0101",
      "manufacturer": "Ostrel", "product": "Ostrel Desk Printer", "serialNumber": "OST0001",
      "interfaces": [{"endpoints": [{"address": "0x01", "maxPacketSize": 512},
                                    {"address": "0x82", "maxPacketSize": 512}]}]}]})";
  if (::write(fd, json.data(), json.size()) != static_cast<ssize_t>(json.size())) std::abort();
  ::close(fd);
  return std::string(name);
}

const std::string &quietPrinter() {
  static const std::string path = printerFile(R"("realTime": true)");
  return path;
}

const std::string &printerOnTheTimedBus() {
  static const std::string path = printerFile(R"("format": 3, "realTime": true, "timing": {})");
  return path;
}

const char *backendPath() {
  const char *other = std::getenv("OSTREL_BENCH_BACKEND");
  return other != nullptr && *other != '\0' ? other : OSTREL_BACKEND_PATH;
}

// Runs the program to its end with its output thrown away; its exit status. arguments[0] is its
// argv[0], which for a backend is the device URI.
int run(const char *program, const std::vector<std::string> &arguments, const std::vector<std::string> &environment) {
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&files, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char *> argv;
  for (const std::string &argument : arguments) argv.push_back(const_cast<char *>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<char *> envp;
  for (char **variable = environ; *variable != nullptr; ++variable) envp.push_back(*variable);
  for (const std::string &variable : environment) envp.push_back(const_cast<char *>(variable.c_str()));
  envp.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program, &files, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&files);
  if (spawned != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void finish(benchmark::State &state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kJobBytes));
}

void jobThroughTheBackend(benchmark::State &state, const std::string &simulator) {
  const std::string uri = "ostrelusb://Ostrel/Desk%20Printer?serial=OST0001";
  for (auto _ : state) {
    if (run(backendPath(), {uri, "1", "bench", "job", "1", "", jobFile()},
            {"DEVICE_URI=" + uri, "OSTREL_USB_SIMULATOR=" + simulator}) != 0) {
      state.SkipWithError("the backend failed");
      break;
    }
  }
  finish(state);
}

void JobThroughTheBackend(benchmark::State &state) { jobThroughTheBackend(state, "sample"); }
void JobIntoAQuietPrinter(benchmark::State &state) { jobThroughTheBackend(state, quietPrinter()); }
void JobIntoAPrinterOnTheTimedBus(benchmark::State &state) { jobThroughTheBackend(state, printerOnTheTimedBus()); }

void CatOfTheSameFile(benchmark::State &state) {
  for (auto _ : state) {
    if (run("/bin/cat", {"cat", jobFile()}, {}) != 0) {
      state.SkipWithError("cat failed");
      break;
    }
  }
  finish(state);
}

void settings(benchmark::internal::Benchmark *bench) {
  bench->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true);
  ostrel::bench::addRangeStatistics(bench);
}
BENCHMARK(JobThroughTheBackend)->Apply(settings);
BENCHMARK(JobIntoAQuietPrinter)->Apply(settings);
BENCHMARK(JobIntoAPrinterOnTheTimedBus)->Apply(settings);
BENCHMARK(CatOfTheSameFile)->Apply(settings);

}  // namespace

int main(int argc, char **argv) {
  ostrel::bench::initializeInterleaved(argc, argv);
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  ::unlink(jobFile().c_str());
  ::unlink(quietPrinter().c_str());
  ::unlink(printerOnTheTimedBus().c_str());
  const double mib = 1 << 20;
  const double backend = reporter.median("JobThroughTheBackend", "bytes_per_second");
  const double quiet = reporter.median("JobIntoAQuietPrinter", "bytes_per_second");
  const double timed = reporter.median("JobIntoAPrinterOnTheTimedBus", "bytes_per_second");
  const double cat = reporter.median("CatOfTheSameFile", "bytes_per_second");
  std::printf("\nA 64 MiB job (median of 5 interleaved runs, each a whole process)\n");
  std::printf("  through the backend into the sample printer %7.0f MiB/s (min %.0f, max %.0f)\n", backend / mib,
              reporter.least("JobThroughTheBackend", "bytes_per_second") / mib,
              reporter.most("JobThroughTheBackend", "bytes_per_second") / mib);
  std::printf("  through the backend into a printer that answers nothing %7.0f MiB/s\n", quiet / mib);
  std::printf("  through the backend into that printer on the bus that keeps time %7.0f MiB/s\n", timed / mib);
  std::printf("  cat of the same file into /dev/null         %7.0f MiB/s\n", cat / mib);
  std::printf("  share of cat: sample printer %.3f, quiet printer %.3f, on the timed bus %.3f\n",
              cat > 0 ? backend / cat : 0.0, cat > 0 ? quiet / cat : 0.0, cat > 0 ? timed / cat : 0.0);
  return 0;
}
