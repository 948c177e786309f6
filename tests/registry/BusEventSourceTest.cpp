// The bus's own event source (libusb's descriptors) keeps company with the registry's sources:
// it is in every run loop and mode that holds one of them, and leaves with the last of them.
#include <gtest/gtest.h>

#include <string>

#include "RegistryFixture.h"

namespace ostrel::test {
namespace {

// How many sources the current run loop holds in the mode, read from its description.
int sourcesIn(const std::string &mode) {
  CFStringRef description = CFCopyDescription(CFRunLoopGetCurrent());
  char text[4096] = {};
  CFStringGetCString(description, text, sizeof text, kCFStringEncodingUTF8);
  CFRelease(description);
  const std::string shown = text;
  const std::size_t at = shown.find(mode + " : ");
  if (at == std::string::npos) return 0;
  return std::stoi(shown.substr(at + mode.size() + 3));
}

class BusEventSourceTest : public RegistryTest {
 protected:
  void SetUp() override {
    RegistryTest::SetUp();
    // The libusb bus is the one with an event source; without libusb here there is nothing to see.
    if (platform::useLibusbBus() != kIOReturnSuccess) GTEST_SKIP() << "libusb could not start";
  }
};

TEST_F(BusEventSourceTest, FollowsTheRegistrySourcesPerRunLoopAndMode) {
  const std::string defaultMode = "kCFRunLoopDefaultMode";
  const std::string otherMode = "OstrelOtherMode";
  IONotificationPortRef first = IONotificationPortCreate(kIOMasterPortDefault);
  IONotificationPortRef second = IONotificationPortCreate(kIOMasterPortDefault);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  CFRunLoopRef loop = CFRunLoopGetCurrent();
  CFRunLoopSourceRef firstSource = IONotificationPortGetRunLoopSource(first);
  CFRunLoopSourceRef secondSource = IONotificationPortGetRunLoopSource(second);

  CFRunLoopAddSource(loop, firstSource, kCFRunLoopDefaultMode);
  EXPECT_EQ(sourcesIn(defaultMode), 2) << "the port's source and the bus's";
  CFRunLoopAddSource(loop, secondSource, kCFRunLoopDefaultMode);
  EXPECT_EQ(sourcesIn(defaultMode), 3) << "the bus's source is there once";
  CFRunLoopAddSource(loop, secondSource, CFSTR("OstrelOtherMode"));
  EXPECT_EQ(sourcesIn(otherMode), 2);

  CFRunLoopRemoveSource(loop, firstSource, kCFRunLoopDefaultMode);
  EXPECT_EQ(sourcesIn(defaultMode), 2) << "another registry source still needs it";
  // Destroying the port takes its source out of both modes, and the bus's with it.
  IONotificationPortDestroy(second);
  EXPECT_EQ(sourcesIn(defaultMode), 0);
  EXPECT_EQ(sourcesIn(otherMode), 0);
  IONotificationPortDestroy(first);
}

}  // namespace
}  // namespace ostrel::test
