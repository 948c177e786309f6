// Completions delivered through the run loop against what the machine can do with the same
// mandated work. The library's re-arming data read on the simulated bus writes two lines to
// standard error at every completion and its event source is signalled and performed once; the
// bound is a plain loop doing just that (two writes into the same sink, one signal and one
// perform), and a second line compares with a bare version-0 source of the platform doing the
// same writes. Standard error goes to a regular file, as a caller's log would. All sides run
// interleaved in this one process. Prints the rates, the share of the bound and the allocations
// per completion.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "AllocationCounter.h"
#include "Interleaved.h"
#include "OstrelUsbXface/OstrelUsbXface.h"
#include "OstrelUsbXface/platform/SimulatedBus.h"
#include "RateReporter.h"

namespace {

using ostrel::bench::AllocationTally;

constexpr UInt16 kVendor = 0x3A5C;
constexpr UInt16 kProduct = 0x0101;
constexpr std::uint8_t kIn = 0x82;
constexpr int kBatch = 10000;  // completions per timed iteration
constexpr int kRepetitions = 5;

// The two lines the library's completion routine writes, of the same lengths.
constexpr char kFirstLine[] = "Zib inside AsyncReadCompleted\n\n";
constexpr char kSecondLine[] = "Zib inside AsyncReadCompleted -- after delete bytes\n\n";

// Standard error goes to a regular file for as long as this lives; emptied between iterations
// (with the clock stopped) so that it never grows large. The report goes to standard output.
class StderrToFile {
 public:
  StderrToFile() : saved_(dup(2)) {
    char name[] = "/tmp/ostrel-bench-stderr-XXXXXX";
    const int file = mkstemp(name);
    if (file < 0) return;
    unlink(name);
    fcntl(file, F_SETFL, O_APPEND);
    dup2(file, 2);
    close(file);
  }
  ~StderrToFile() {
    fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
  }
  StderrToFile(const StderrToFile &) = delete;
  StderrToFile &operator=(const StderrToFile &) = delete;

  static void empty() { [[maybe_unused]] int ignored = ftruncate(2, 0); }

 private:
  int saved_;
};

void writeBothLines() {
  fwrite(kFirstLine, 1, sizeof kFirstLine - 1, stderr);
  fwrite(kSecondLine, 1, sizeof kSecondLine - 1, stderr);
}

void finish(benchmark::State &state, const AllocationTally &tally) {
  const auto completions = static_cast<double>(state.iterations() * kBatch);
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.counters["allocations"] = static_cast<double>(tally.total()) / completions;
}

struct Counter {
  long delivered = 0;
};

void counted(IOReturn, CFMutableDataRef, void *refCon) { ++static_cast<Counter *>(refCon)->delivered; }

void LibraryCompletions(benchmark::State &state) {
  auto bus = std::make_shared<ostrel::sim::SimulatedBus>();
  ostrel::sim::useSimulatedBus(bus);
  ostrel::sim::Device device;
  device.vendorId = kVendor;
  device.productId = kProduct;
  ostrel::sim::Interface printer;
  printer.interfaceClass = kUSBPrintingInterfaceClass;
  printer.endpoints = {{0x01, kUSBBulk, 64, 0}, {kIn, kUSBBulk, 64, 0}};
  device.interfaces = {printer};
  const ostrel::sim::DeviceId id = bus->attach(device);
  OstrelUsbInterface object(kVendor, kProduct, kUSBPrintingInterfaceClass);
  object.Open();
  CFMutableDataRef data = CFDataCreateMutable(kCFAllocatorDefault, 0);
  Counter counter;
  object.RegisterAsyncReadCallback(&counted, data, &counter);

  const ostrel::sim::Packet packet(8, 0x5A);  // short: every completion reaches the callback
  AllocationTally tally;
  for (auto _ : state) {
    state.PauseTiming();
    StderrToFile::empty();
    for (int i = 0; i < kBatch; ++i) bus->queueIn(id, kIn, packet);
    const long target = counter.delivered + kBatch;
    state.ResumeTiming();
    tally.start();
    while (counter.delivered < target) CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1.0, true);
    tally.stop();
  }
  finish(state, tally);
  object.DisarmAsyncReadCallback();
  object.Close();
  CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, false);
  CFRelease(data);
}

// The bound: the mandated work and nothing else.
void BareLoop(benchmark::State &state) {
  std::atomic<bool> signalled{false};
  Counter counter;
  void (*perform)(Counter &) = [](Counter &c) {
    writeBothLines();
    ++c.delivered;
  };
  benchmark::DoNotOptimize(perform);
  AllocationTally tally;
  for (auto _ : state) {
    state.PauseTiming();
    StderrToFile::empty();
    state.ResumeTiming();
    tally.start();
    for (int i = 0; i < kBatch; ++i) {
      signalled.store(true, std::memory_order_release);
      if (signalled.exchange(false, std::memory_order_acq_rel)) perform(counter);
    }
    tally.stop();
  }
  if (counter.delivered != state.iterations() * kBatch) state.SkipWithError("a signal was not performed");
  finish(state, tally);
}

void performed(void *info) {
  writeBothLines();
  ++static_cast<Counter *>(info)->delivered;
}

// Second line: the platform's own version-0 source, signalled and performed with the same writes.
void PlatformSource(benchmark::State &state) {
  Counter counter;
  CFRunLoopSourceContext context{};
  context.info = &counter;
  context.perform = &performed;
  CFRunLoopSourceRef source = CFRunLoopSourceCreate(kCFAllocatorDefault, 0, &context);
  CFRunLoopAddSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
  AllocationTally tally;
  for (auto _ : state) {
    state.PauseTiming();
    StderrToFile::empty();
    state.ResumeTiming();
    tally.start();
    for (int i = 0; i < kBatch; ++i) {
      CFRunLoopSourceSignal(source);
      CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1.0, true);
    }
    tally.stop();
  }
  if (counter.delivered != state.iterations() * kBatch) state.SkipWithError("a signal was not performed");
  finish(state, tally);
  CFRunLoopRemoveSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
  CFRelease(source);
}

void side(benchmark::internal::Benchmark *bench) {
  bench->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(kRepetitions)->ReportAggregatesOnly(true);
  ostrel::bench::addRangeStatistics(bench);
}

BENCHMARK(LibraryCompletions)->Apply(side);
BENCHMARK(BareLoop)->Apply(side);
BENCHMARK(PlatformSource)->Apply(side);

void printRate(const RateReporter &reporter, const char *label, const std::string &name) {
  std::printf("  %-48s %9.0f per second (min %.0f, max %.0f)  %.2f allocations per completion\n", label,
              reporter.medianRate(name), reporter.least(name, "items_per_second"),
              reporter.most(name, "items_per_second"), reporter.median(name, "allocations"));
}

}  // namespace

int main(int argc, char **argv) {
  ostrel::bench::initializeInterleaved(argc, argv);
  RateReporter reporter;
  {
    StderrToFile toFile;
    benchmark::RunSpecifiedBenchmarks(&reporter);
  }
  benchmark::Shutdown();

  const double library = reporter.medianRate("LibraryCompletions");
  const double bare = reporter.medianRate("BareLoop");
  const double platform = reporter.medianRate("PlatformSource");
  std::printf("\nCompletions, standard error to a regular file (median of %d interleaved repetitions)\n", kRepetitions);
  printRate(reporter, "through the library's data read", "LibraryCompletions");
  printRate(reporter, "bound: two writes, one signal, one perform", "BareLoop");
  if (bare > 0) {
    const double share = library / bare;
    std::printf("  %-48s %.3f (goal at least 0.80: %s)\n", "library / bound", share, share >= 0.8 ? "met" : "NOT met");
  }
  const double allocations = reporter.median("LibraryCompletions", "allocations");
  std::printf("  %-48s %.2f (goal at most 3: %s)\n", "allocations per completion", allocations,
              allocations <= 3 ? "met" : "NOT met");
  std::printf("second lines\n");
  printRate(reporter, "a platform source with the same writes", "PlatformSource");
  if (platform > 0) std::printf("  %-48s %.3f\n", "ratio library / platform source", library / platform);
  return 0;
}
