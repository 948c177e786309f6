/*
 * Builds a mock USB environment for each test, takes it down again, and bounds the waits of tests
 * that depend on other threads or on the run loop. SetUp makes the testbed on which addPrinter and
 * addHub then place devices; TearDown destroys the printers before it drops the testbed they were
 * built on. The waits end by the clock: runLoopUntil reports the outcome to its caller, while an
 * overdue thread ends the process.
 */
#include "EmulatedTestbed.h"

#include <dlfcn.h>
#include <umockdev.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "OstrelUsbXface/platform/CoreFoundation.h"

namespace ostrel::test {

bool umockdevPreloaded() {
  // RTLD_NOLOAD yields a handle only if the library is already loaded; dlclose then gives back
  // that extra reference.
  void *preload = dlopen("libumockdev-preload.so.0", RTLD_NOW | RTLD_NOLOAD);
  if (!preload) return false;
  dlclose(preload);
  return true;
}

void finishOrDeclareDeadlock(std::future<void> &work, const char *what) {
  if (work.wait_for(kDeadlockBound) == std::future_status::ready) {
    // Rethrows here whatever exception ended the work.
    work.get();
    return;
  }
  std::fprintf(stderr, "deadlock: %s did not finish within %lld s of the printer's removal\n", what,
               static_cast<long long>(kDeadlockBound.count()));
  std::fflush(stderr);
  std::abort();
}

void EmulatedTestbedTest::SetUp() {
  if (!umockdevPreloaded()) GTEST_SKIP() << "no mock environment: run under umockdev's preload (umockdev-wrapper)";
  testbed = umockdev_testbed_new();
  ASSERT_TRUE(umockdev_in_mock_environment());
}

void EmulatedTestbedTest::TearDown() {
  printers.clear();
  if (testbed) g_object_unref(testbed);
}

EmulatedPrinter &EmulatedTestbedTest::addPrinter(PrinterDescription description) {
  printers.push_back(std::make_unique<EmulatedPrinter>(testbed, std::move(description)));
  return *printers.back();
}

void EmulatedTestbedTest::addHub(const std::string &sysName, std::uint8_t busNumber, std::uint8_t deviceAddress) {
  EmulatedPrinter::addHub(testbed, sysName, busNumber, deviceAddress);
}

bool EmulatedTestbedTest::runLoopUntil(const std::function<bool()> &done, double limitSeconds) {
  // A count of short runs would be a guess of how long delivery takes: each run that handles an
  // unrelated source ends early and uses one up. Only the clock bounds the wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(limitSeconds);
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.1, true);
  }
  return done();
}

}  // namespace ostrel::test
