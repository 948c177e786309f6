// A fixture that puts a fresh simulated bus under the registry for every test, with the call log
// on and no faults, and helpers to read the log. The devices it attaches are most often the
// standard test printer (TestPrinter.h).
#ifndef OSTREL_TEST_SIMULATORFIXTURE_H
#define OSTREL_TEST_SIMULATORFIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "OstrelUsbXface/platform/PlatformControl.h"
#include "OstrelUsbXface/platform/SimulatedBus.h"
#include "TestPrinter.h"

namespace ostrel::test {

// Seconds that sleep(3) was asked for since the program started (see SleepSeam.cpp).
extern unsigned long sleptSeconds;

// The registry's services of that class, in its order; each is the caller's to release.
std::vector<io_service_t> matchingServices(const char *className);

// Each kind of platform object has as many live ones as at `start`: a test that ends here gave
// back everything it made.
void expectSameLiveObjects(const platform::LiveObjects &start);

class SimulatorTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Calls in the log with that name, in order.
  std::vector<platform::PlatformCall> calls(const std::string &name) const;
  std::size_t count(const std::string &name) const { return calls(name).size(); }
  // Names of all logged calls, in order.
  std::vector<std::string> names() const;

  std::shared_ptr<sim::SimulatedBus> bus;
  unsigned long sleptAtStart = 0;
  unsigned long slept() const { return sleptSeconds - sleptAtStart; }
};

}  // namespace ostrel::test

#endif
