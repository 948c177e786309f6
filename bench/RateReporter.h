// A console reporter that also keeps every counter of every run, so that a benchmark's main can
// set the rates of two runs side by side and print their ratio.
#ifndef OSTREL_BENCH_RATEREPORTER_H
#define OSTREL_BENCH_RATEREPORTER_H

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

class RateReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &run : runs) {
      for (const auto &[name, counter] : run.counters) rates[run.benchmark_name() + "/" + name] = counter.value;
    }
  }

  // The median rate of a benchmark's repetitions.
  double medianRate(const std::string &benchmark) const {
    for (const auto &[key, value] : rates) {
      if (key.rfind(benchmark + "/", 0) == 0 && key.find("_median/items_per_second") != std::string::npos) return value;
    }
    return 0;
  }

  // "<benchmark name>/<counter name>" -> value
  std::map<std::string, double> rates;
};

#endif
