#include "EmulatedBusFixture.h"

#include <dlfcn.h>
#include <umockdev.h>

#include "OstrelUsbXface/platform/CoreFoundation.h"

namespace ostrel::test {

bool umockdevPreloaded() {
  void *preload = dlopen("libumockdev-preload.so.0", RTLD_NOW | RTLD_NOLOAD);
  if (!preload) return false;
  dlclose(preload);
  return true;
}

void RecordingListener::deviceArrived(platform::DeviceId device) {
  std::lock_guard lock(mutex_);
  arrived_.push_back(device);
}

void RecordingListener::deviceLeft(platform::DeviceId device) {
  std::lock_guard lock(mutex_);
  left_.push_back(device);
}

std::vector<platform::DeviceId> RecordingListener::arrived() const {
  std::lock_guard lock(mutex_);
  return arrived_;
}

std::vector<platform::DeviceId> RecordingListener::left() const {
  std::lock_guard lock(mutex_);
  return left_;
}

void EmulatedBusTest::SetUp() {
  if (!umockdevPreloaded()) GTEST_SKIP() << "no mock environment: run under umockdev's preload (umockdev-wrapper)";
  testbed = umockdev_testbed_new();
  ASSERT_TRUE(umockdev_in_mock_environment());
}

void EmulatedBusTest::TearDown() {
  if (bus) {
    if (CFRunLoopSourceRef source = bus->eventSource())
      CFRunLoopRemoveSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
    bus->setListener(nullptr);
  }
  bus.reset();  // libusb_exit: no libusb context outlives the testbed
  printers.clear();
  if (testbed) g_object_unref(testbed);
}

EmulatedPrinter &EmulatedBusTest::addPrinter(PrinterDescription description) {
  printers.push_back(std::make_unique<EmulatedPrinter>(testbed, std::move(description)));
  return *printers.back();
}

void EmulatedBusTest::addHub(const std::string &sysName, std::uint8_t busNumber, std::uint8_t deviceAddress) {
  EmulatedPrinter::addHub(testbed, sysName, busNumber, deviceAddress);
}

void EmulatedBusTest::startBus() {
  IOReturn status = kIOReturnError;
  bus = platform::makeLibusbBus(&status);
  ASSERT_EQ(status, kIOReturnSuccess);
  ASSERT_NE(bus, nullptr);
  bus->setListener(&listener);
  CFRunLoopSourceRef source = bus->eventSource();
  ASSERT_NE(source, nullptr);
  CFRunLoopAddSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
}

platform::DeviceId EmulatedBusTest::onlyDevice() {
  const auto ids = bus->devices();
  EXPECT_EQ(ids.size(), 1u);
  return ids.empty() ? 0 : ids.front();
}

bool EmulatedBusTest::runLoopUntil(const std::function<bool()> &done, int rounds) {
  for (int i = 0; i < rounds && !done(); ++i) CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.02, true);
  return done();
}

}  // namespace ostrel::test
