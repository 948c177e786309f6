// What every fuzz target defines, and the check its properties use. libFuzzer calls the entry
// points in the fuzz build; ReplayMain.cpp calls them for each kept input in every test build.
#ifndef OSTREL_FUZZ_FUZZTARGET_H
#define OSTREL_FUZZ_FUZZTARGET_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);
// Optional: runs once before the first input.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv);

namespace ostrel::fuzz {

// A property that must hold for every input. Its failure is a crash to libFuzzer, which keeps the
// input; the message says which property broke.
inline void require(bool holds, const char *property) {
  if (holds) return;
  std::fprintf(stderr, "fuzz property broken: %s\n", property);
  std::abort();
}

}  // namespace ostrel::fuzz

#endif
