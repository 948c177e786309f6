// A scenario of the fault sweep: what one caller does with the library from its first call to
// its last release, the devices it does it with, and how it tells work done from a success
// reported for nothing.
#ifndef OSTREL_TEST_SWEEP_SCENARIO_H
#define OSTREL_TEST_SWEEP_SCENARIO_H

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "OstrelUsbXface/OstrelUsbXface.h"
#include "SweepRun.h"

namespace ostrel::test::sweep {

class Scenario {
 public:
  virtual ~Scenario() = default;
  // Attaches the devices and makes the caller's own objects (data, strings, arrays), before
  // any fault is armed.
  virtual void prepare(sim::SimulatedBus &bus) = 0;
  // The caller's steps, each reported to the run, ending with every object released. Runs with
  // the fault armed. A careful caller: it goes on only while its steps report success, and it
  // always closes what it opened and releases what it made.
  virtual void play(Run &run) = 0;
};

struct ScenarioRow {
  std::string name;
  std::function<std::unique_ptr<Scenario>()> make;
};

// For the names of the test cases.
inline void PrintTo(const ScenarioRow &row, std::ostream *out) { *out << row.name; }

std::vector<ScenarioRow> interfaceScenarios();
std::vector<ScenarioRow> deviceScenarios();

}  // namespace ostrel::test::sweep

#endif
