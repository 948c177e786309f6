/*
 * Delivers in small steps until the condition holds or time runs out, then checks it once more.
 */
#include "BusUnderTest.h"

namespace ostrel::test {

bool BusUnderTest::deliverUntil(const std::function<bool()> &done, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < deadline) deliverSome();
  return done();
}

}  // namespace ostrel::test
