// What the sweep relies on in fault injection: the count of the calls that a fault could fail,
// and pausing the injector.
#include <gtest/gtest.h>

#include "InterfaceFixture.h"

namespace ostrel::test {
namespace {

// Counting and armed faults are switched through free functions and do not go away with the
// fixture, so each test hands them back here.
class FaultPointTest : public InterfaceTest {
 protected:
  void TearDown() override {
    // Runs after a failed ASSERT too, which matters for the first test: it leaves its body early
    // when an assertion stops it.
    platform::setFaultPointCountingEnabled(false);
    platform::clearFaultPoints();
    InterfaceTest::TearDown();
  }
};

TEST_F(FaultPointTest, CountsEachOperationInTheOrderOfItsFirstCall) {
  attachPrinter();
  platform::setFaultPointCountingEnabled(true);
  UsbInterfaceHandle handle = CreateUsbInterface(kVendor, kProduct, 7);
  CFMutableDataRef data = CFDataCreateMutable(kCFAllocatorDefault, 0);
  // Counting ends before the two releases, so their IOObjectRelease calls reach the log but not
  // the count.
  platform::setFaultPointCountingEnabled(false);
  CFRelease(data);
  ReleaseUsbInterface(handle);

  const std::vector<platform::FaultPoint> points = platform::faultPoints();
  // An ASSERT, because points[0], points[1] and back() below would read outside a shorter list.
  ASSERT_GE(points.size(), 3u);
  EXPECT_EQ(points[0].operation, "IOServiceMatching");
  EXPECT_EQ(points[0].calls, 1u);
  EXPECT_EQ(points[1].operation, "IOServiceGetMatchingServices");
  EXPECT_EQ(points.back().operation, "CFDataCreateMutable") << "calls the log leaves out are counted too";
  // The log and the count agree on the calls the log holds.
  for (const auto &point : points) {
    if (point.operation != "CFDataCreateMutable") {
      EXPECT_EQ(count(point.operation), point.calls) << point.operation;
    }
  }
  // Nothing is counted while counting is off (the releases above).
  EXPECT_GT(count("IOObjectRelease"), 0u);
  for (const auto &point : points) EXPECT_NE(point.operation, "IOObjectRelease");

  platform::clearFaultPoints();
  EXPECT_TRUE(platform::faultPoints().empty());
}

TEST_F(FaultPointTest, APausedInjectorFailsNothingAndCountsNothing) {
  attachPrinter();
  platform::setFaultPointCountingEnabled(true);
  // Only calls made outside a pause advance nth(2). The first view is built at pause depth two and
  // the second at depth one, so neither counts; the third makes call 1 and passes, the fourth
  // makes call 2 and fails.
  platform::injectFault("IOServiceGetMatchingServices", kIOReturnIOError, platform::FaultSchedule::nth(2));
  platform::pauseFaults();
  platform::pauseFaults();  // pauses nest
  InterfaceView first(kVendor, kProduct, 7);
  platform::resumeFaults();
  InterfaceView second(kVendor, kProduct, 7);
  platform::resumeFaults();
  InterfaceView third(kVendor, kProduct, 7);
  InterfaceView fourth(kVendor, kProduct, 7);

  EXPECT_NE(first.mInterface, nullptr);
  EXPECT_NE(second.mInterface, nullptr);
  EXPECT_NE(third.mInterface, nullptr) << "paused calls do not count against the schedule";
  EXPECT_EQ(fourth.mInterface, nullptr);
  EXPECT_EQ(fourth.mStatus, kIOReturnIOError);
  for (const auto &point : platform::faultPoints()) {
    if (point.operation == "IOServiceGetMatchingServices") {
      // The two are the searches of the third and fourth views.
      EXPECT_EQ(point.calls, 2u);
    }
  }
}

TEST_F(FaultPointTest, AResumeWithoutAPauseLeavesTheInjectorArmed) {
  attachPrinter();
  // The unmatched resume comes before the fault is set, and the search after it must still meet
  // that fault.
  platform::resumeFaults();
  platform::injectFault("IOServiceGetMatchingServices", kIOReturnIOError);
  InterfaceView searching(kVendor, kProduct, 7);
  EXPECT_EQ(searching.mStatus, kIOReturnIOError);
}

}  // namespace
}  // namespace ostrel::test
