// A console reporter that also keeps every counter of every run, so that a benchmark's main can
// set the figures of two runs side by side and print their ratio.
#ifndef OSTREL_BENCH_RATEREPORTER_H
#define OSTREL_BENCH_RATEREPORTER_H

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

class RateReporter : public benchmark::ConsoleReporter {
 public:
  // Colours only for a terminal: a report sent to a file stays plain text.
  RateReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &run : runs) {
      for (const auto &[name, counter] : run.counters) rates[run.benchmark_name() + "/" + name] = counter.value;
      if (run.run_type == Run::RT_Aggregate) {
        aggregateTimes[run.benchmark_name()] = run.GetAdjustedRealTime();
      }
    }
  }

  // The median of a counter over a benchmark's repetitions ("items_per_second", "allocations").
  double median(const std::string &benchmark, const std::string &counter) const {
    for (const auto &[key, value] : rates) {
      if (key.rfind(benchmark + "/", 0) == 0 && key.find("_median/" + counter) != std::string::npos) return value;
    }
    return 0;
  }
  double medianRate(const std::string &benchmark) const { return median(benchmark, "items_per_second"); }
  // The least and the most of a counter over the repetitions.
  double least(const std::string &benchmark, const std::string &counter) const {
    return aggregate(benchmark, "_min/" + counter);
  }
  double most(const std::string &benchmark, const std::string &counter) const {
    return aggregate(benchmark, "_max/" + counter);
  }

  // The real time of an aggregate ("median", "min", "max") of a benchmark's repetitions, in its unit.
  double time(const std::string &benchmark, const std::string &aggregate) const {
    for (const auto &[key, value] : aggregateTimes) {
      const std::string suffix = "_" + aggregate;
      if (key.rfind(benchmark + "/", 0) == 0 && key.size() > suffix.size() &&
          key.compare(key.size() - suffix.size(), suffix.size(), suffix) == 0) {
        return value;
      }
    }
    return 0;
  }

  // "<benchmark name>/<counter name>" -> value
  std::map<std::string, double> rates;
  // "<benchmark name>_<aggregate>" -> real time in the benchmark's unit
  std::map<std::string, double> aggregateTimes;

 private:
  double aggregate(const std::string &benchmark, const std::string &suffix) const {
    for (const auto &[key, value] : rates) {
      if (key.rfind(benchmark + "/", 0) == 0 && key.find(suffix) != std::string::npos) return value;
    }
    return 0;
  }
};

#endif
