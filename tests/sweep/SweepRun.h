// One run of a scenario in the fault sweep: the fault it injects, and what the caller's steps
// reported beside what they really did.
#ifndef OSTREL_TEST_SWEEP_SWEEPRUN_H
#define OSTREL_TEST_SWEEP_SWEEPRUN_H

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "OstrelUsbXface/platform/PlatformControl.h"
#include "OstrelUsbXface/platform/SimulatedBus.h"

namespace ostrel::test::sweep {

// The platform call a run makes fail: the nth call of the operation (0: every call) returns
// status. A run without an operation is the clean run.
struct Fault {
  std::string operation;
  IOReturn status = kIOReturnSuccess;
  unsigned nth = 0;
  std::string describe() const;
};

// What the check of a step that reported success found.
struct Verdict {
  enum class Kind { Done, Defined, NotDone };
  Kind kind = Kind::Done;
  std::string why;  // the defined result's reason, or what was not done
};
inline Verdict done() { return {Verdict::Kind::Done, {}}; }
// A success that the documented behaviour gives although the work was not done; `why` says
// which behaviour and why callers get it.
inline Verdict defined(std::string why) { return {Verdict::Kind::Defined, std::move(why)}; }
inline Verdict notDone(std::string what) { return {Verdict::Kind::NotDone, std::move(what)}; }

// A step that reported success for work not done, or left a state behind that its result denies.
struct Finding {
  std::string step;
  std::string what;
};

// While alive, no fault fires and nothing is counted as a fault point: the test looks at what
// a run left, or makes platform calls of its own (a callback draining its iterator).
class FaultsPaused {
 public:
  FaultsPaused() { platform::pauseFaults(); }
  ~FaultsPaused() { platform::resumeFaults(); }
  FaultsPaused(const FaultsPaused &) = delete;
  FaultsPaused &operator=(const FaultsPaused &) = delete;
};

class Run {
 public:
  Run(std::shared_ptr<sim::SimulatedBus> bus, Fault fault) : bus_(std::move(bus)), fault_(std::move(fault)) {}

  sim::SimulatedBus &bus() const { return *bus_; }
  const Fault &fault() const { return fault_; }
  bool clean() const { return fault_.operation.empty(); }
  // This run fails calls of that operation (with that status).
  bool fails(std::string_view operation) const { return fault_.operation == operation; }
  bool fails(std::string_view operation, IOReturn status) const { return fails(operation) && fault_.status == status; }
  // This run fails a transfer of that operation with a status that stall recovery clears.
  bool failsRecoverably(std::string_view operation) const;

  // A step of the caller and whether it reported success. On success, `check` (run with faults
  // paused) says whether the work was done. Returns whether a careful caller goes on: the step
  // reported success, and that success was true or defined. After a success for work not done
  // the run's later steps are not judged (the caller has been misled), only played.
  bool report(std::string_view step, bool success, const std::function<Verdict()> &check);
  // A state that must hold after the step, whatever it reported (checked with faults paused).
  void expect(std::string_view step, const std::function<bool()> &holds, std::string_view what);

  const std::vector<Finding> &findings() const { return findings_; }
  const std::vector<std::string> &definedResults() const { return defined_; }
  // Steps in the order played, with whether each reported success.
  const std::vector<std::pair<std::string, bool>> &steps() const { return steps_; }

 private:
  std::shared_ptr<sim::SimulatedBus> bus_;
  Fault fault_;
  bool misled_ = false;
  std::vector<Finding> findings_;
  std::vector<std::string> defined_;
  std::vector<std::pair<std::string, bool>> steps_;
};

// Serves what is pending on this thread's run loop in the default mode until nothing is: the
// simulated bus signals a completion or an arrival as it happens, so nothing is waited for.
void serveRunLoop();

}  // namespace ostrel::test::sweep

#endif
