// The clock seam of the trace tests: time(2) and gettimeofday(2) as the library sees them.
#ifndef OSTREL_TEST_TRACE_CLOCKSEAM_H
#define OSTREL_TEST_TRACE_CLOCKSEAM_H

#include <ctime>

namespace ostrel::test {

// Until releaseClock, both clocks report this instant; otherwise they tell the real time.
void fixClock(std::time_t seconds, long microseconds = 0);
void releaseClock();

}  // namespace ostrel::test

#endif
