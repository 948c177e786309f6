// Counts the heap allocations of the whole process: the bench programs link a malloc of their own
// (AllocationCounter.cpp) that counts every malloc, calloc and realloc before handing it to the C
// library. operator new comes through malloc, so it is counted too.
#ifndef OSTREL_BENCH_ALLOCATIONCOUNTER_H
#define OSTREL_BENCH_ALLOCATIONCOUNTER_H

#include <cstdint>

namespace ostrel::bench {

// Allocations made so far by any thread.
std::uint64_t allocationsSoFar();

// Adds up the allocations made between start() and stop(), over any number of such spans.
class AllocationTally {
 public:
  void start() { startedAt_ = allocationsSoFar(); }
  void stop() { total_ += allocationsSoFar() - startedAt_; }
  std::uint64_t total() const { return total_; }

 private:
  std::uint64_t startedAt_ = 0;
  std::uint64_t total_ = 0;
};

}  // namespace ostrel::bench

#endif
