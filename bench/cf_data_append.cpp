// Appending to a growable data object in 512-byte packets, as a read loop does, beside the
// machine's bound for the same bytes: memcpy of the same packets into a fresh block of the final
// size. 8 MiB and 64 MiB, interleaved in one process. Geometric growth makes the cost linear in
// the bytes appended and realloc lets a large block grow without copying, so the share of the
// bound stays high. Prints it, the allocations per append and, as a second line, the time ratio
// 64 MiB / 8 MiB.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "AllocationCounter.h"
#include "Interleaved.h"
#include "OstrelUsbXface/platform/CoreFoundation.h"
#include "OwnProcess.h"
#include "RateReporter.h"

namespace {

using ostrel::bench::AllocationTally;

constexpr CFIndex kPacket = 512;

void finish(benchmark::State &state, CFIndex total, const AllocationTally &tally) {
  state.SetBytesProcessed(state.iterations() * total);
  state.counters["allocations"] =
      static_cast<double>(tally.total()) / static_cast<double>(state.iterations() * (total / kPacket));
}

void AppendInPackets(benchmark::State &state) {
  const auto total = static_cast<CFIndex>(state.range(0));
  std::vector<UInt8> packet(kPacket, 0x5A);
  AllocationTally tally;
  for (auto _ : state) {
    tally.start();
    CFMutableDataRef data = CFDataCreateMutable(kCFAllocatorDefault, 0);
    for (CFIndex appended = 0; appended < total; appended += kPacket) CFDataAppendBytes(data, packet.data(), kPacket);
    benchmark::DoNotOptimize(CFDataGetBytePtr(data));
    tally.stop();
    state.PauseTiming();
    CFRelease(data);
    state.ResumeTiming();
  }
  finish(state, total, tally);
}

// The bound, in a process of its own (OwnProcess.h), by glibc's memcpy.
template <CFIndex total>
ostrel::bench::BoundRun copyIntoFreshBlock() {
  static const std::vector<UInt8> packet(kPacket, 0x5A);
  const ostrel::bench::CopyFunction copy = ostrel::bench::glibcMemcpy();
  AllocationTally tally;
  tally.start();
  const auto start = std::chrono::steady_clock::now();
  auto *block = static_cast<UInt8 *>(std::malloc(static_cast<std::size_t>(total)));
  for (CFIndex at = 0; at < total; at += kPacket) copy(block + at, packet.data(), kPacket);
  benchmark::DoNotOptimize(block);
  benchmark::ClobberMemory();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  tally.stop();
  std::free(block);
  return {seconds, static_cast<double>(tally.total())};
}

const std::map<std::string, ostrel::bench::Bound> kBounds{
    {"8388608", copyIntoFreshBlock<8 << 20>},
    {"67108864", copyIntoFreshBlock<64 << 20>},
};

void MemcpyIntoFreshBlock(benchmark::State &state) {
  const auto total = static_cast<CFIndex>(state.range(0));
  ostrel::bench::measureInOwnProcess(state, std::to_string(total), static_cast<double>(total / kPacket));
  state.SetBytesProcessed(state.iterations() * total);
}

void sizes(benchmark::internal::Benchmark *bench) {
  bench->Arg(8 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();
  bench->Repetitions(5)->ReportAggregatesOnly(true);
  ostrel::bench::addRangeStatistics(bench);
}
void boundSizes(benchmark::internal::Benchmark *bench) {
  bench->Arg(8 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond)->UseManualTime();
  bench->Repetitions(5)->ReportAggregatesOnly(true);
  ostrel::bench::addRangeStatistics(bench);
}
BENCHMARK(AppendInPackets)->Apply(sizes);
BENCHMARK(MemcpyIntoFreshBlock)->Apply(boundSizes);

}  // namespace

int main(int argc, char **argv) {
  if (ostrel::bench::runAsOwnProcess(argc, argv, kBounds)) return 0;
  ostrel::bench::initializeInterleaved(argc, argv);
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::printf("\nAppending in 512-byte packets (median of 5 interleaved repetitions)\n");
  for (const char *size : {"8388608", "67108864"}) {
    const std::string append = std::string("AppendInPackets/") + size;
    const std::string bound = std::string("MemcpyIntoFreshBlock/") + size;
    const double mib = 1 << 20;
    const double rate = reporter.median(append, "bytes_per_second");
    const double bound_rate = reporter.median(bound, "bytes_per_second");
    std::printf(
        "  %8s bytes: append %7.0f MiB/s, bound (memcpy into a fresh block) %7.0f MiB/s, share %.2f, "
        "%.4f allocations per append\n",
        size, rate / mib, bound_rate / mib, bound_rate > 0 ? rate / bound_rate : 0.0,
        reporter.median(append, "allocations"));
  }
  const double small = reporter.time("AppendInPackets/8388608", "median");
  const double large = reporter.time("AppendInPackets/67108864", "median");
  // Blocks below the C library's mapping threshold come back from memory it touched before, so
  // the smaller size can be far cheaper per byte than the larger without any growth being slow.
  if (small > 0) {
    std::printf("second line: time ratio 64 MiB / 8 MiB: %.2f (8.00 is linear in fresh memory)\n", large / small);
  }
  return 0;
}
