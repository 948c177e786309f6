// Appending to a growable data object in 512-byte packets, as a read loop does: 8 MiB against
// 64 MiB. Geometric growth makes the cost linear in the bytes appended, so the time per byte
// stays the same and the time ratio stays near 8. Prints the ratio.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "OstrelUsbXface/platform/CoreFoundation.h"

namespace {

constexpr CFIndex kPacket = 512;

void appendInPackets(benchmark::State &state) {
  const auto total = static_cast<CFIndex>(state.range(0));
  std::vector<UInt8> packet(kPacket, 0x5A);
  for (auto _ : state) {
    CFMutableDataRef data = CFDataCreateMutable(kCFAllocatorDefault, 0);
    for (CFIndex appended = 0; appended < total; appended += kPacket) CFDataAppendBytes(data, packet.data(), kPacket);
    benchmark::DoNotOptimize(CFDataGetBytePtr(data));
    CFRelease(data);
  }
  state.SetBytesProcessed(state.iterations() * total);
}
BENCHMARK(appendInPackets)->Arg(8 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond);

// Keeps the time of one whole append of each size.
class TimeReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &run : runs) {
      if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
        seconds[run.benchmark_name()] = run.real_accumulated_time / static_cast<double>(run.iterations);
      }
    }
  }
  std::map<std::string, double> seconds;
};

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  TimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const double small = reporter.seconds["appendInPackets/8388608"];
  const double large = reporter.seconds["appendInPackets/67108864"];
  if (small > 0) std::printf("time ratio 64 MiB / 8 MiB: %.2f (8.00 is linear)\n", large / small);
  return 0;
}
