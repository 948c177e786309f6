// Completions delivered per second through the run loop: the library's re-arming data read on
// the simulated bus, beside a bare version-0 source signalled and performed in a loop. Prints
// both rates and their ratio.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "RateReporter.h"
#include "OstrelUsbXface/OstrelUsbXface.h"
#include "OstrelUsbXface/platform/SimulatedBus.h"

namespace {

constexpr UInt16 kVendor = 0x3A5C;
constexpr UInt16 kProduct = 0x0101;
constexpr std::uint8_t kIn = 0x82;
constexpr int kBatch = 10000;  // completions per timed iteration

// The completion routine writes its two lines to standard error at every completion; they go to
// /dev/null while the benchmarks run, so that the report stays readable. Writing them is part of
// what is measured.
class QuietStderr {
 public:
  QuietStderr() : saved_(dup(2)) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    close(null);
  }
  ~QuietStderr() {
    fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
  }

 private:
  int saved_;
};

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
  printer.interfaceClass = 7;
  printer.endpoints = {{0x01, kUSBBulk, 64, 0}, {kIn, kUSBBulk, 64, 0}};
  device.interfaces = {printer};
  const ostrel::sim::DeviceId id = bus->attach(device);
  OstrelUsbInterface object(kVendor, kProduct, 7);
  object.Open();
  CFMutableDataRef data = CFDataCreateMutable(kCFAllocatorDefault, 0);
  Counter counter;
  object.RegisterAsyncReadCallback(&counted, data, &counter);

  const ostrel::sim::Packet packet(8, 0x5A);  // short: every completion reaches the callback
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < kBatch; ++i) bus->queueIn(id, kIn, packet);
    const long target = counter.delivered + kBatch;
    state.ResumeTiming();
    while (counter.delivered < target) CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1.0, true);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  object.DisarmAsyncReadCallback();
  object.Close();
  CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, false);
  CFRelease(data);
}

void performed(void *info) { ++static_cast<Counter *>(info)->delivered; }

void BareSource(benchmark::State &state) {
  Counter counter;
  CFRunLoopSourceContext context{};
  context.info = &counter;
  context.perform = &performed;
  CFRunLoopSourceRef source = CFRunLoopSourceCreate(kCFAllocatorDefault, 0, &context);
  CFRunLoopAddSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      CFRunLoopSourceSignal(source);
      CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1.0, true);
    }
  }
  if (counter.delivered != state.iterations() * kBatch) state.SkipWithError("a signal was not performed");
  state.SetItemsProcessed(state.iterations() * kBatch);
  CFRunLoopRemoveSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
  CFRelease(source);
}

BENCHMARK(LibraryCompletions)->Unit(benchmark::kMillisecond);
BENCHMARK(BareSource)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  RateReporter reporter;
  {
    QuietStderr quiet;
    benchmark::RunSpecifiedBenchmarks(&reporter);
  }
  benchmark::Shutdown();
  const double library = reporter.rates["LibraryCompletions/items_per_second"];
  const double bare = reporter.rates["BareSource/items_per_second"];
  std::printf("completions through the library's data read: %.0f per second\n", library);
  std::printf("bare version-0 source signalled and performed: %.0f per second\n", bare);
  if (bare > 0) std::printf("ratio library / bare source: %.3f\n", library / bare);
  return 0;
}
