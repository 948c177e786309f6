// Starts a bench program whose sides run alternately: every benchmark is repeated, and the
// repetitions of all of them are run in a random interleaved order in this one process, so that
// a side and its bound see the same state of a busy machine. Minimum and maximum are reported
// beside the median.
#ifndef OSTREL_BENCH_INTERLEAVED_H
#define OSTREL_BENCH_INTERLEAVED_H

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace ostrel::bench {

inline void initializeInterleaved(int argc, char **argv) {
  static std::string interleave = "--benchmark_enable_random_interleaving=true";
  static std::vector<char *> arguments;
  arguments.assign(argv, argv + argc);
  arguments.insert(arguments.begin() + 1, interleave.data());
  int count = static_cast<int>(arguments.size());
  benchmark::Initialize(&count, arguments.data());
}

// The repetitions' statistics: the median, and the least and the most.
inline void addRangeStatistics(benchmark::internal::Benchmark *bench) {
  bench->ComputeStatistics("min", [](const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); })
      ->ComputeStatistics("max", [](const std::vector<double> &v) { return *std::max_element(v.begin(), v.end()); });
}

}  // namespace ostrel::bench

#endif
