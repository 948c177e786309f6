#include "EmulatedBusFixture.h"

#include "OstrelUsbXface/platform/CoreFoundation.h"
#include "bus/LibusbStart.h"

namespace ostrel::test {

void RecordingListener::deviceArrived(platform::DeviceId device) {
  {
    std::lock_guard lock(mutex_);
    arrived_.push_back(device);
  }
  told_.notify_all();
}

void RecordingListener::deviceLeft(platform::DeviceId device) {
  {
    std::lock_guard lock(mutex_);
    left_.push_back(device);
  }
  told_.notify_all();
}

bool RecordingListener::waitForArrivals(std::size_t count, std::chrono::seconds bound) const {
  std::unique_lock lock(mutex_);
  return told_.wait_for(lock, bound, [&] { return arrived_.size() >= count; });
}

bool RecordingListener::waitForDepartures(std::size_t count, std::chrono::seconds bound) const {
  std::unique_lock lock(mutex_);
  return told_.wait_for(lock, bound, [&] { return left_.size() >= count; });
}

std::vector<platform::DeviceId> RecordingListener::arrived() const {
  std::lock_guard lock(mutex_);
  return arrived_;
}

std::vector<platform::DeviceId> RecordingListener::left() const {
  std::lock_guard lock(mutex_);
  return left_;
}

void EmulatedBusTest::TearDown() {
  if (bus) {
    if (CFRunLoopSourceRef source = bus->eventSource())
      CFRunLoopRemoveSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
    bus->setListener(nullptr);
  }
  bus.reset();  // libusb_exit: no libusb context outlives the testbed
  EmulatedTestbedTest::TearDown();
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

}  // namespace ostrel::test
