// Waiting, on any thread, for a state that another thread brings about. Header-only, so that
// every test program can use it whatever it links.
#ifndef OSTREL_TEST_EVENTUALLY_H
#define OSTREL_TEST_EVENTUALLY_H

#include <chrono>
#include <functional>
#include <thread>

namespace ostrel::test {

// Whether `holds` says so, asked until it does. The limit, in real time, only guards against a
// hang.
inline bool eventually(const std::function<bool()> &holds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!holds() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  return holds();
}

}  // namespace ostrel::test

#endif
