// Successes for work not done (and states left behind) that the sweep finds in today's library.
// Two lists: the faults whose mends are under way, and the faults found by this sweep that await
// a decision. Each entry covers the findings of one step, with that finding's text, when one of
// the named calls was failed (no call named: any). When the mends have landed, the entries go.
#ifndef OSTREL_TEST_SWEEP_KNOWNFAULTS_H
#define OSTREL_TEST_SWEEP_KNOWNFAULTS_H

#include <string>
#include <vector>

#include "SweepRun.h"

namespace ostrel::test::sweep {

struct KnownFault {
  std::string scenario;  // empty: every scenario that has the step
  std::string step;
  std::string finding;
  std::vector<std::string> operations;
  std::string meaning;  // what the mend makes true, in words
};

// Mends under way: the library does what it was asked to do, and the result is one of these.
extern const std::vector<KnownFault> kPendingMends;
// Found by the sweep, not yet taken up: the lead decides whether and how each is mended.
extern const std::vector<KnownFault> kUnfiledFindings;

// The known fault that covers the finding of that run, or NULL.
const KnownFault *knownFaultFor(const std::string &scenario, const Fault &fault, const Finding &finding);

}  // namespace ostrel::test::sweep

#endif
