// The mode-change seam of the trace tests: counts the program's permission changes.
#ifndef OSTREL_TEST_TRACE_MODECHANGESEAM_H
#define OSTREL_TEST_TRACE_MODECHANGESEAM_H

namespace ostrel::test {

// Calls of chmod, fchmod and fchmodat since the program started.
unsigned modeChanges();
// Of those, the calls that name a file by its path (chmod and fchmodat).
unsigned pathModeChanges();

}  // namespace ostrel::test

#endif
