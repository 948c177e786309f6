// Every scenario, run once clean to learn which platform calls it makes and how often, then
// again for each of those calls failing the first time, the k-th time, the last time and every
// time. After each run: nothing crashed (the sanitizers watch), every platform object came
// back, and no step reported success for work it did not do, unless that success is the
// documented result (each such case is named where the scenario checks it).
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <sstream>

#include "Scenario.h"

namespace ostrel::test::sweep {
namespace {

// Calls of an operation failed one at a time, from the first up to this one, then the last.
constexpr unsigned kEachCallUpTo = 16;

// Operations the sweep does not fail, with the reason.
const std::map<std::string, std::string> kNotSwept = {
    {"IOObjectRelease", "a release that fails keeps its object alive: that is the platform's leak, not the library's"},
};

// The statuses each call fails with: any failure, and for transfers and opening also the ones
// the library treats apart (stall recovery, another client holding the device).
std::vector<IOReturn> statusesFor(const std::string &operation) {
  if (operation == "ReadPipeTO") return {kIOReturnIOError, kIOUSBTransactionTimeout, kIOReturnNotResponding};
  if (operation == "WritePipeTO" || operation == "ReadPipeAsync" || operation == "WritePipeAsync") {
    return {kIOReturnIOError, kIOUSBTransactionTimeout};
  }
  if (operation == "USBInterfaceOpen") return {kIOReturnIOError, kIOReturnExclusiveAccess};
  return {kIOReturnIOError};
}

// Which call fails (0: every call), for an operation made `calls` times in the clean run.
std::vector<unsigned> schedulesFor(unsigned calls) {
  std::vector<unsigned> nths;
  for (unsigned k = 1; k <= std::min(calls, kEachCallUpTo); ++k) nths.push_back(k);
  if (calls > kEachCallUpTo) nths.push_back(calls);
  nths.push_back(0);
  return nths;
}

struct Outcome {
  Run run;
  platform::LiveObjects before;
  platform::LiveObjects after;
  std::vector<platform::FaultPoint> points;
};

// One run on a fresh bus. The live objects are counted with an empty bus in place before and
// after, so that only what the run made and kept shows.
Outcome playOnce(const ScenarioRow &row, const Fault &fault) {
  sim::useSimulatedBus(std::make_shared<sim::SimulatedBus>());
  const platform::LiveObjects before = platform::liveObjects();
  auto bus = std::make_shared<sim::SimulatedBus>();
  sim::useSimulatedBus(bus);
  Outcome outcome{Run(bus, fault), before, {}, {}};
  {
    std::unique_ptr<Scenario> scenario = row.make();
    scenario->prepare(*bus);
    platform::clearFaultPoints();
    platform::setFaultPointCountingEnabled(true);
    if (!fault.operation.empty()) {
      platform::injectFault(
          fault.operation, fault.status,
          fault.nth == 0 ? platform::FaultSchedule::always() : platform::FaultSchedule::nth(fault.nth));
    }
    // The library's own diagnostic lines (a refused reset, each asynchronous completion).
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    scenario->play(outcome.run);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    platform::clearFaults();
    platform::setFaultPointCountingEnabled(false);
    outcome.points = platform::faultPoints();
  }
  bus.reset();
  sim::useSimulatedBus(std::make_shared<sim::SimulatedBus>());
  outcome.after = platform::liveObjects();
  return outcome;
}

void expectNothingLeftAlive(const Outcome &outcome) {
  EXPECT_EQ(outcome.after.ioObjects, outcome.before.ioObjects) << "io objects left alive";
  EXPECT_EQ(outcome.after.plugIns, outcome.before.plugIns) << "plug-ins left alive";
  EXPECT_EQ(outcome.after.userClients, outcome.before.userClients) << "user clients left alive";
  EXPECT_EQ(outcome.after.cfObjects, outcome.before.cfObjects) << "CoreFoundation objects left alive";
}

std::vector<ScenarioRow> allScenarios() {
  std::vector<ScenarioRow> rows = interfaceScenarios();
  for (ScenarioRow &row : deviceScenarios()) rows.push_back(std::move(row));
  return rows;
}

class ScenarioSweepTest : public ::testing::TestWithParam<ScenarioRow> {
 protected:
  void TearDown() override {
    platform::clearFaults();
    platform::setFaultPointCountingEnabled(false);
  }
};

TEST_P(ScenarioSweepTest, NoFailingCallLeavesAnObjectOrASuccessForWorkNotDone) {
  const ScenarioRow &row = GetParam();

  const Outcome clean = playOnce(row, Fault{});
  {
    SCOPED_TRACE("the clean run");
    expectNothingLeftAlive(clean);
    for (const Finding &finding : clean.run.findings()) ADD_FAILURE() << finding.step << ": " << finding.what;
    for (const auto &[step, succeeded] : clean.run.steps()) EXPECT_TRUE(succeeded) << step << " failed";
    EXPECT_TRUE(clean.run.definedResults().empty());
    ASSERT_FALSE(clean.points.empty()) << "the scenario makes no platform call";
  }

  unsigned calls = 0;
  unsigned schedules = 0;
  unsigned runs = 0;
  std::map<std::string, unsigned> definedSeen;
  for (const platform::FaultPoint &point : clean.points) {
    if (kNotSwept.count(point.operation) != 0) continue;
    ++calls;
    schedules += static_cast<unsigned>(schedulesFor(point.calls).size());
    for (const IOReturn status : statusesFor(point.operation)) {
      for (const unsigned nth : schedulesFor(point.calls)) {
        const Fault fault{point.operation, status, nth};
        SCOPED_TRACE(fault.describe());
        const Outcome outcome = playOnce(row, fault);
        ++runs;
        expectNothingLeftAlive(outcome);
        for (const std::string &reason : outcome.run.definedResults()) ++definedSeen[reason];
        for (const Finding &finding : outcome.run.findings()) {
          ADD_FAILURE() << "finding | " << row.name << " | " << fault.describe() << " | " << finding.step << ": "
                        << finding.what;
        }
      }
    }
  }

  std::ostringstream summary;
  summary << "[ sweep    ] " << row.name << ": " << calls << " platform operations, failed on " << schedules
          << " schedules in all (an operation's k-th call for each k up to " << kEachCallUpTo
          << ", its last, every call), with 1 to 3 statuses each: " << runs << " runs\n"
          << "[ calls    ]";
  for (const platform::FaultPoint &point : clean.points) summary << " " << point.operation << " x" << point.calls;
  summary << "\n";
  for (const auto &[reason, count] : definedSeen) summary << "[ defined  ] " << count << "x " << reason << "\n";
  std::cout << summary.str();
  RecordProperty("operations", static_cast<int>(calls));
  RecordProperty("schedules", static_cast<int>(schedules));
  RecordProperty("runs", static_cast<int>(runs));
}

INSTANTIATE_TEST_SUITE_P(EveryScenario, ScenarioSweepTest, ::testing::ValuesIn(allScenarios()),
                         [](const ::testing::TestParamInfo<ScenarioRow> &row) { return row.param.name; });

}  // namespace
}  // namespace ostrel::test::sweep
