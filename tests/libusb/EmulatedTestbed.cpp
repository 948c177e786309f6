/*
 * Sets up and tears down the mock USB environment that the libusb tests run in, with two helpers
 * that wait for other threads or the run loop. A fixture's setup checks that the preload library
 * is loaded, makes the testbed, and then printers and hubs are added to it. The printers are owned
 * here and built on the testbed's raw pointer, so closing destroys them before dropping the
 * testbed.
 */
#include "EmulatedTestbed.h"

#include <dlfcn.h>
#include <umockdev.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "OstrelUsbXface/platform/CoreFoundation.h"

namespace ostrel::test {

// RTLD_NOLOAD loads nothing: dlopen gives a handle only when the library is already in the
// process. That handle is a reference of its own, hence the dlclose.
bool umockdevPreloaded() {
  void *preload = dlopen("libumockdev-preload.so.0", RTLD_NOW | RTLD_NOLOAD);
  if (!preload) return false;
  dlclose(preload);
  return true;
}

void finishOrDeclareDeadlock(std::future<void> &work, const char *what) {
  if (work.wait_for(kDeadlockBound) == std::future_status::ready) {
    // get() rethrows an exception the work ended with, so a failure there is not lost.
    work.get();
    return;
  }
  std::fprintf(stderr, "deadlock: %s did not finish within %lld s of the printer's removal\n", what,
               static_cast<long long>(kDeadlockBound.count()));
  std::fflush(stderr);
  std::abort();
}

bool runLoopUntil(const std::function<bool()> &done, double limitSeconds) {
  // A count of short runs would be a guess of how long delivery takes: each run that handles an
  // unrelated source ends early and uses one up. Only the clock bounds the wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(limitSeconds);
  // The condition is tested before the first run, so something already done costs no wait. Each
  // run lasts at most 0.1 s, so the clock is looked at again even when no source fires.
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.1, true);
  }
  return done();
}

void EmulatedTestbed::open() { testbed = umockdev_testbed_new(); }

void EmulatedTestbed::close() {
  printers.clear();
  if (testbed) g_object_unref(testbed);
  testbed = nullptr;
}

EmulatedPrinter &EmulatedTestbed::addPrinter(const sim::Device &device) {
  std::uint8_t address = device.deviceAddress;
  const auto bus = static_cast<std::uint8_t>(device.locationId >> 24);
  // Runs only for address 0. With addresses 1 and 2 taken on the bus, candidate 3 is the first one
  // free and ends the loop; the same address on another bus does not count as taken.
  for (std::uint8_t candidate = 1; address == 0; ++candidate) {
    const bool taken = std::any_of(printers.begin(), printers.end(), [&](const auto &printer) {
      return printer->kernel().busNumber == bus && printer->kernel().deviceAddress == candidate;
    });
    if (!taken) address = candidate;
  }
  return addPrinter(device, KernelSide::at(device.locationId, address));
}

EmulatedPrinter &EmulatedTestbed::addPrinter(const sim::Device &device, KernelSide kernel) {
  // The vector holds pointers, so the reference returned stays valid when later additions make it
  // grow; close() ends it.
  printers.push_back(std::make_unique<EmulatedPrinter>(testbed, device, std::move(kernel)));
  return *printers.back();
}

EmulatedPrinter &EmulatedTestbed::addPrinter(const PrinterDescription &description) {
  printers.push_back(std::make_unique<EmulatedPrinter>(testbed, description));
  return *printers.back();
}

void EmulatedTestbed::addHub(const std::string &sysName, std::uint8_t busNumber, std::uint8_t deviceAddress) {
  EmulatedPrinter::addHub(testbed, sysName, busNumber, deviceAddress);
}

void EmulatedTestbedTest::SetUp() {
  // The skip returns before open(). TearDown still runs then, and close() copes with a null
  // testbed.
  if (!umockdevPreloaded()) GTEST_SKIP() << "no mock environment: run under umockdev's preload (umockdev-wrapper)";
  open();
  ASSERT_TRUE(umockdev_in_mock_environment());
}

void EmulatedTestbedTest::TearDown() { close(); }

}  // namespace ostrel::test
