// A fixture that puts a fresh simulated bus under the registry for every test, with the call log
// on and no faults, and helpers to read the log.
#ifndef OSTREL_TEST_SIMULATORFIXTURE_H
#define OSTREL_TEST_SIMULATORFIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "OstrelUsbXface/platform/PlatformControl.h"
#include "OstrelUsbXface/platform/SimulatedBus.h"

namespace ostrel::test {

// Seconds that sleep(3) was asked for since the program started (see SleepSeam.cpp).
extern unsigned long sleptSeconds;

// Identity of the standard test printer.
constexpr UInt16 kVendor = 0x3A5C;
constexpr UInt16 kProduct = 0x0101;
constexpr UInt32 kLocation = 0x14100000;
constexpr std::uint8_t kOut = 0x01;  // bulk OUT, pipe 1 of the printer interface
constexpr std::uint8_t kIn = 0x82;   // bulk IN, pipe 2

// A printer: interface 0 of class 7 with bulk OUT 0x01 and bulk IN 0x82 (64 bytes each), serial
// "OST0001", product "Ostrel Desk Printer", manufacturer "Ostrel".
sim::Device printer(UInt16 productId = kProduct, UInt32 locationId = kLocation);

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
