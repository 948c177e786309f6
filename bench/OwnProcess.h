// The machine's bound for a copy, measured fairly: glibc's memcpy called through a pointer the
// compiler cannot see through (a copy of a constant size is otherwise inlined as `rep movsq`,
// which runs at about half of glibc's speed here and made the library "beat" its bound), in a
// process of its own (this program run again), whose heap no earlier free has left pages in to
// flatter a "fresh" block. The side of the library runs interleaved with it in the first process.
#ifndef OSTREL_BENCH_OWNPROCESS_H
#define OSTREL_BENCH_OWNPROCESS_H

#include <benchmark/benchmark.h>

#include <cstddef>
#include <functional>
#include <map>
#include <string>

namespace ostrel::bench {

// glibc's memcpy, through a volatile pointer.
using CopyFunction = void *(*)(void *, const void *, std::size_t);
CopyFunction glibcMemcpy();

// A bound: measures its work once, in the process it runs in, and says how long the work took
// and how many allocations it made.
struct BoundRun {
  double seconds = 0;
  double allocations = 0;
};
using Bound = std::function<BoundRun()>;

// In main, first: when this program was run again for a bound (--own-process=NAME), runs that
// bound, prints its figures for the first process and returns true; main then returns 0.
bool runAsOwnProcess(int argc, char **argv, const std::map<std::string, Bound> &bounds);

// In a benchmark (with UseManualTime): each iteration runs the named bound in a process of its own
// and takes its time; the "allocations" counter is the child's per `transfers`.
void measureInOwnProcess(benchmark::State &state, const std::string &name, double transfers);

}  // namespace ostrel::bench

#endif
