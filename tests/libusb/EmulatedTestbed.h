// A umockdev testbed holding emulated printers, for tests of the libusb bus. Every libusb context
// of a test lives within the testbed's lifetime: the testbed is made first and destroyed last. A
// program started without umockdev's preload has no mock environment: its tests report
// themselves skipped.
#ifndef OSTREL_TEST_LIBUSB_EMULATEDTESTBED_H
#define OSTREL_TEST_LIBUSB_EMULATEDTESTBED_H

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "EmulatedPrinter.h"

namespace ostrel::test {

// True when umockdev's preload library is part of this process.
bool umockdevPreloaded();

// How long work racing a printer's removal may take before the threads are taken to wait for
// each other.
constexpr auto kDeadlockBound = std::chrono::seconds(60);

// Waits for work on another thread that must end. If it has not within the bound, the threads
// wait for each other: the program ends with a message, since they could never be joined.
void finishOrDeclareDeadlock(std::future<void> &work, const char *what);

// Runs the current thread's run loop until `done` says so. The limit, in real time, only guards
// against a hang: a loaded machine may take long to deliver.
bool runLoopUntil(const std::function<bool()> &done, double limitSeconds = 120);

// The testbed and its printers, which go before it.
class EmulatedTestbed {
 public:
  EmulatedTestbed() = default;
  ~EmulatedTestbed() { close(); }
  EmulatedTestbed(const EmulatedTestbed &) = delete;
  EmulatedTestbed &operator=(const EmulatedTestbed &) = delete;

  // Makes the testbed; the process must be in umockdev's mock environment.
  void open();
  void close();

  // Adds a printer to the testbed; add it before libusb starts for a printer present at start.
  // A printer described as the simulator describes one sits where its location ID puts it, at its
  // device address (or, for 0, the lowest one no printer of the testbed on that bus has).
  EmulatedPrinter &addPrinter(const sim::Device &device);
  EmulatedPrinter &addPrinter(const sim::Device &device, KernelSide kernel);
  EmulatedPrinter &addPrinter(const PrinterDescription &description = {});
  void addHub(const std::string &sysName, std::uint8_t busNumber, std::uint8_t deviceAddress);

  UMockdevTestbed *testbed = nullptr;
  std::vector<std::unique_ptr<EmulatedPrinter>> printers;
};

class EmulatedTestbedTest : public ::testing::Test, protected EmulatedTestbed {
 protected:
  void SetUp() override;
  void TearDown() override;
};

}  // namespace ostrel::test

#endif
