/*
 * Holds the table of findings that the sweep already knows and the lookup that matches a new
 * finding against it. An entry is tied to a scenario, a step, the exact text of the finding and
 * the calls whose failure leads to it. The lookup goes through the two lists in order and returns
 * the first entry that fits in all four. The texts must equal those the scenarios produce, letter
 * for letter, or a known finding counts as new.
 */
#include "KnownFaults.h"

#include <algorithm>

namespace ostrel::test::sweep {

namespace {

// The calls whose failure leaves a search with nothing found while the stored status is still
// success: no matching dictionary, or an iterator that yields nothing.
const std::vector<std::string> kNothingFound{"IOServiceMatching", "IOIteratorNext"};
// The calls of an open after the claim.
const std::vector<std::string> kAfterTheClaim{"GetInterfaceClass", "GetNumEndpoints", "GetPipeProperties",
                                              "ClearPipeStallBothEnds"};

}  // namespace

// The call lists are copied into the entries, so they must stay defined above this table in the
// same file to be initialised first.
const std::vector<KnownFault> kPendingMends = {
    {"", "open", "a failed open left the interface claimed", kAfterTheClaim,
     "a failed open closes what it opened before it returns the failure"},
    {"Exchange", "exchange", "the exchange left the interface claimed", kAfterTheClaim,
     "a failed open closes what it opened, so an exchange whose open failed leaves nothing claimed"},
    {"", "open", "reported success, but the interface is not claimed", kNothingFound,
     "an open with no current interface returns kIOReturnNoDevice, not the success a search left"},
    {"ControllerReset", "open device", "reported success, but there is no current device", kNothingFound,
     "opening a device object with no current device returns kIOReturnNoDevice"},
    {"Exchange", "exchange", "reported success, but the request never reached the device",
     {"WritePipeTO", "GetPipeProperties"},
     "an exchange whose write failed returns the write's failure (a write without an OUT pipe included)"},
    {"Write", "write", "reported success, but nothing reached the device", {"WritePipeTO"},
     "a write that timed out or stalled returns the transfer's failure even when the stall clearing succeeded"},
};

// Consulted after the pending list, so an entry that stood in both would be found there first.
const std::vector<KnownFault> kUnfiledFindings = {
    {"Find", "find", "reported success, but the interface is another's", {"GetDeviceVendor"},
     "a search passes over an interface whose vendor, product or class cannot be read, instead of comparing "
     "the value the previous interface left"},
    {"AsyncWrite", "write asynchronously", "reported success, but no write was submitted", {"GetPipeProperties"},
     "an asynchronous write that cannot be submitted (no current interface, no OUT pipe) stores a failure, as "
     "the synchronous write does, instead of leaving the earlier success for the caller to read"},
};

// The pointer leads into one of the two lists; the caller does not free it. For example, a failed
// WritePipeTO in "Write" whose step "write" reported success with nothing at the device gives the
// last pending entry, while the same finding under a failed ReadPipeTO gives null.
const KnownFault *knownFaultFor(const std::string &scenario, const Fault &fault, const Finding &finding) {
  for (const std::vector<KnownFault> *list : {&kPendingMends, &kUnfiledFindings}) {
    for (const KnownFault &known : *list) {
      // An empty list of calls is a wildcard, as an empty scenario is; step and finding have none
      // and must always match.
      const bool anyCall = known.operations.empty();
      const bool named = std::find(known.operations.begin(), known.operations.end(), fault.operation) !=
                         known.operations.end();
      if ((known.scenario.empty() || known.scenario == scenario) && known.step == finding.step &&
          known.finding == finding.what && (anyCall || named)) {
        return &known;
      }
    }
  }
  return nullptr;
}

}  // namespace ostrel::test::sweep
