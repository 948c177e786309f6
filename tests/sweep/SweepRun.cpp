/*
 * Keeps the record of one played scenario: what each step claimed is stored first, and a claimed
 * success is then checked with faults paused, so that the check's own platform calls neither fail
 * nor count. The first success for work not done sets a flag that ends judging for the rest of the
 * run, since later steps would only repeat the same cause. Steps are still recorded after that.
 */
#include "SweepRun.h"

#include <cstdio>

namespace ostrel::test::sweep {

std::string Fault::describe() const {
  if (operation.empty()) return "no fault";
  char status_[16];
  std::snprintf(status_, sizeof status_, "0x%08X", static_cast<unsigned>(status));
  const std::string which = nth == 0 ? "every call" : "call #" + std::to_string(nth);
  return operation + " " + which + " -> " + status_;
}

bool Run::failsRecoverably(std::string_view operation) const {
  return fails(operation) && (fault_.status == kIOUSBTransactionTimeout || fault_.status == kIOUSBPipeStalled);
}

bool Run::report(std::string_view step, bool success, const std::function<Verdict()> &check) {
  steps_.emplace_back(std::string(step), success);
  if (!success) return false;
  if (misled_) return true;
  Verdict verdict;
  {
    FaultsPaused paused;
    verdict = check();
  }
  switch (verdict.kind) {
    case Verdict::Kind::Done:
      return true;
    case Verdict::Kind::Defined:
      defined_.push_back(std::string(step) + ": " + verdict.why);
      return true;
    case Verdict::Kind::NotDone:
      findings_.push_back({std::string(step), "reported success, but " + verdict.why});
      misled_ = true;
      // True although the work was not done: a caller has only the reported success to go by, so
      // the scenario plays on.
      return true;
  }
  return true;
}

void Run::expect(std::string_view step, const std::function<bool()> &holds, std::string_view what) {
  if (misled_) return;
  bool held;
  {
    FaultsPaused paused;
    held = holds();
  }
  if (!held) findings_.push_back({std::string(step), std::string(what)});
}

void serveRunLoop() {
  // Bounded, so that a source that signals itself for ever cannot hang the sweep.
  for (int served = 0; served < 1000; ++served) {
    if (CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, true) != kCFRunLoopRunHandledSource) return;
  }
}

}  // namespace ostrel::test::sweep
