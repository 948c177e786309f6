// These definitions take the place of the C library's time and gettimeofday in the test program
// (the program's own symbols come first), so a test can fix the instant that the trace log
// prints and compare whole lines byte for byte.
#include "ClockSeam.h"

#include <sys/time.h>

#include <atomic>

namespace {

std::atomic<bool> fixed{false};
std::atomic<std::time_t> fixedSeconds{0};
std::atomic<long> fixedMicroseconds{0};

timespec now() {
  timespec instant{};
  if (fixed.load()) {
    instant.tv_sec = fixedSeconds.load();
    instant.tv_nsec = fixedMicroseconds.load() * 1000;
  } else {
    clock_gettime(CLOCK_REALTIME, &instant);
  }
  return instant;
}

}  // namespace

namespace ostrel::test {

void fixClock(std::time_t seconds, long microseconds) {
  fixedSeconds = seconds;
  fixedMicroseconds = microseconds;
  fixed = true;
}

void releaseClock() { fixed = false; }

}  // namespace ostrel::test

extern "C" __attribute__((visibility("default"))) time_t time(time_t *result) noexcept {
  const time_t seconds = now().tv_sec;
  if (result != nullptr) *result = seconds;
  return seconds;
}

extern "C" __attribute__((visibility("default"))) int gettimeofday(timeval *result, void *) noexcept {
  const timespec instant = now();
  result->tv_sec = instant.tv_sec;
  result->tv_usec = instant.tv_nsec / 1000;
  return 0;
}
