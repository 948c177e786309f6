// The arrival monitor: the first call made at once, later arrivals through the run loop, the
// platform's filtering by vendor and product, the half-installed state, and clean-up.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "DeviceTestSupport.h"

namespace ostrel::test {
namespace {

constexpr CFTimeInterval kRunSeconds = 0.2;

// What one callback saw: its refCon, its iterator, and the product IDs the iterator yielded.
struct Arrival {
  void *refCon;
  io_iterator_t iterator;
  std::vector<SInt32> products;
};

std::vector<Arrival> arrivals;

// Drains the iterator, as a callback must for the notification to stay armed.
void recordArrival(void *refCon, io_iterator_t iterator) {
  Arrival arrival{refCon, iterator, {}};
  while (io_service_t service = IOIteratorNext(iterator)) {
    SInt32 product = -1;
    if (CFTypeRef value = IORegistryEntryCreateCFProperty(service, CFSTR("idProduct"), kCFAllocatorDefault, 0)) {
      CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt32Type, &product);
      CFRelease(value);
    }
    arrival.products.push_back(product);
    IOObjectRelease(service);
  }
  arrivals.push_back(arrival);
}

class MonitorTest : public SimulatorTest {
 protected:
  void SetUp() override {
    SimulatorTest::SetUp();
    arrivals.clear();
    start = platform::liveObjects();
  }
  void TearDown() override {
    UsbMonitorDestroyNotification();
    expectIdle();
    const platform::LiveObjects now = platform::liveObjects();
    EXPECT_EQ(now.ioObjects, start.ioObjects);
    EXPECT_EQ(now.cfObjects, start.cfObjects);
    SimulatorTest::TearDown();
  }
  static void expectIdle() {
    EXPECT_EQ(OstrelUsbMonitor::gNotifyPort, nullptr);
    EXPECT_EQ(OstrelUsbMonitor::gRunLoopSource, nullptr);
    EXPECT_EQ(OstrelUsbMonitor::gNotifIter, 0u);
  }
  // Runs the run loop until one source has been handled or the time is up.
  static CFRunLoopRunResult runOnce() { return CFRunLoopRunInMode(kCFRunLoopDefaultMode, kRunSeconds, true); }

  platform::LiveObjects start;
  int tag = 0;
};

TEST_F(MonitorTest, DevicePresentBeforeIsReportedAtOnceWithNullRefCon) {
  bus->attach(testPrinter());
  ASSERT_EQ(UsbMonitorMonitorDevice(kVendor, kProduct, recordArrival, &tag), 1);
  ASSERT_EQ(arrivals.size(), 1u);
  EXPECT_EQ(arrivals[0].refCon, nullptr);
  EXPECT_EQ(arrivals[0].iterator, OstrelUsbMonitor::gNotifIter);
  EXPECT_NE(OstrelUsbMonitor::gNotifIter, 0u);
  EXPECT_EQ(arrivals[0].products, std::vector<SInt32>{kProduct});
  EXPECT_NE(OstrelUsbMonitor::gNotifyPort, nullptr);
  EXPECT_NE(OstrelUsbMonitor::gRunLoopSource, nullptr);
}

TEST_F(MonitorTest, NoDevicePresentStillCallsOnceWithEmptyIterator) {
  ASSERT_EQ(UsbMonitorMonitorDevice(kVendor, kProduct, recordArrival, &tag), 1);
  ASSERT_EQ(arrivals.size(), 1u);
  EXPECT_EQ(arrivals[0].refCon, nullptr);
  EXPECT_TRUE(arrivals[0].products.empty());
  EXPECT_EQ(runOnce(), kCFRunLoopRunTimedOut);
  EXPECT_EQ(arrivals.size(), 1u);
}

// Which devices reach the callback. The monitor puts both IDs into the dictionary as they are:
// 0 is a value, not "any".
struct ArrivalCase {
  const char *name;
  UInt16 vendorId;
  UInt16 productId;
  std::vector<std::pair<UInt16, UInt16>> present;
  std::pair<UInt16, UInt16> attachedLater;
  std::size_t presentReported;
  bool laterReported;
};

class ArrivalTest : public MonitorTest, public ::testing::WithParamInterface<ArrivalCase> {};

TEST_P(ArrivalTest, PlatformFiltersByVendorAndProduct) {
  const ArrivalCase &row = GetParam();
  unsigned n = 0;
  for (auto [vendor, product] : row.present) bus->attach(deviceWith(vendor, product, locationFor(n++), "P"));
  ASSERT_EQ(UsbMonitorMonitorDevice(row.vendorId, row.productId, recordArrival, &tag), 1);
  ASSERT_EQ(arrivals.size(), 1u);
  EXPECT_EQ(arrivals[0].products.size(), row.presentReported);

  bus->attach(deviceWith(row.attachedLater.first, row.attachedLater.second, locationFor(n++), "L"));
  const CFRunLoopRunResult result = runOnce();
  if (row.laterReported) {
    EXPECT_EQ(result, kCFRunLoopRunHandledSource);
    ASSERT_EQ(arrivals.size(), 2u);
    EXPECT_EQ(arrivals[1].refCon, &tag);
    EXPECT_EQ(arrivals[1].iterator, OstrelUsbMonitor::gNotifIter);
    EXPECT_EQ(arrivals[1].products, std::vector<SInt32>{row.attachedLater.second});
  } else {
    EXPECT_EQ(arrivals.size(), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ArrivalTest,
    ::testing::Values(ArrivalCase{"Later", kVendor, kProduct, {}, {kVendor, kProduct}, 0, true},
                      ArrivalCase{"OtherProduct", kVendor, kProduct, {{kVendor, 0x0202}}, {kVendor, 0x0202}, 0, false},
                      ArrivalCase{"OtherVendor", kVendor, kProduct, {}, {0x1111, kProduct}, 0, false},
                      ArrivalCase{"VendorZeroIsAValue", 0, kProduct, {{kVendor, kProduct}}, {0, kProduct}, 0, true},
                      ArrivalCase{"ProductZeroIsAValue", kVendor, 0, {{kVendor, kProduct}}, {kVendor, 0}, 0, true},
                      ArrivalCase{"PresentAndLater",
                                  kVendor,
                                  kProduct,
                                  {{kVendor, kProduct}, {kVendor, 0x0202}},
                                  {kVendor, kProduct},
                                  1,
                                  true}),
    [](const auto &row) { return std::string(row.param.name); });

TEST_F(MonitorTest, DeviceAttachedFromAnotherThreadArrivesThroughTheRunLoop) {
  ASSERT_EQ(UsbMonitorMonitorDevice(kVendor, kProduct, recordArrival, &tag), 1);
  std::thread attacher([this] { bus->attach(testPrinter()); });
  attacher.join();
  EXPECT_EQ(runOnce(), kCFRunLoopRunHandledSource);
  ASSERT_EQ(arrivals.size(), 2u);
  EXPECT_EQ(arrivals[1].refCon, &tag);
  EXPECT_EQ(arrivals[1].products, std::vector<SInt32>{kProduct});
}

TEST_F(MonitorTest, FailedNotificationLeavesHalfInstalledUntilDestroyed) {
  platform::injectFault("IOServiceAddMatchingNotification", kIOReturnNoResources);
  EXPECT_EQ(UsbMonitorMonitorDevice(kVendor, kProduct, recordArrival, &tag), 0);
  EXPECT_TRUE(arrivals.empty());
  EXPECT_NE(OstrelUsbMonitor::gNotifyPort, nullptr);
  EXPECT_NE(OstrelUsbMonitor::gRunLoopSource, nullptr);
  EXPECT_EQ(OstrelUsbMonitor::gNotifIter, 0u);
  bus->attach(testPrinter());
  runOnce();
  EXPECT_TRUE(arrivals.empty());

  platform::clearCallLog();
  UsbMonitorDestroyNotification();
  EXPECT_EQ(names(), std::vector<std::string>{"IONotificationPortDestroy"});
  expectIdle();
  // The source left the run loop with the port: the mode is empty again.
  EXPECT_EQ(runOnce(), kCFRunLoopRunFinished);
}

// A port without a run-loop source could never deliver an arrival: that is a failed install,
// not a monitor that silently reports nothing.
TEST_F(MonitorTest, PortWithoutRunLoopSourceIsAFailedInstall) {
  platform::injectFault("IONotificationPortGetRunLoopSource", kIOReturnNoMemory);
  EXPECT_EQ(UsbMonitorMonitorDevice(kVendor, kProduct, recordArrival, &tag), 0);
  platform::clearFaults();
  EXPECT_TRUE(arrivals.empty());
  EXPECT_EQ(count("IOServiceAddMatchingNotification"), 0u);
  EXPECT_NE(OstrelUsbMonitor::gNotifyPort, nullptr);
  EXPECT_EQ(OstrelUsbMonitor::gNotifIter, 0u);
  // TearDown destroys the half-installed port and finds every object given back, the dictionary
  // that no notification consumed included.
}

// Without a port nothing is installed, and the dictionary and its two numbers are given back.
TEST_F(MonitorTest, NoPortReturnsFalseAndLeavesNothing) {
  platform::injectFault("IONotificationPortCreate", kIOReturnNoResources);
  EXPECT_EQ(UsbMonitorMonitorDevice(kVendor, kProduct, recordArrival, &tag), 0);
  EXPECT_TRUE(arrivals.empty());
  expectIdle();
  EXPECT_EQ(platform::liveObjects().cfObjects, start.cfObjects);
  EXPECT_EQ(count("IOServiceAddMatchingNotification"), 0u);
  EXPECT_EQ(runOnce(), kCFRunLoopRunFinished);
}

TEST_F(MonitorTest, NoDictionaryOrNumberReturnsFalseAndTouchesNothing) {
  for (const char *operation : {"IOServiceMatching", "CFNumberCreate"}) {
    SCOPED_TRACE(operation);
    platform::clearCallLog();
    platform::injectFault(operation, kIOReturnNoMemory);
    EXPECT_EQ(UsbMonitorMonitorDevice(kVendor, kProduct, recordArrival, &tag), 0);
    platform::clearFaults();
    EXPECT_EQ(count("IONotificationPortCreate"), 0u);
    expectIdle();
    EXPECT_EQ(platform::liveObjects().cfObjects, start.cfObjects);
  }
}

TEST_F(MonitorTest, InstallAndDestroyGiveEverythingBack) {
  bus->attach(testPrinter());
  ASSERT_EQ(UsbMonitorMonitorDevice(kVendor, kProduct, recordArrival, &tag), 1);
  platform::clearCallLog();
  UsbMonitorDestroyNotification();
  EXPECT_EQ(names(), (std::vector<std::string>{"IONotificationPortDestroy", "IOObjectRelease"}));
  expectIdle();
  EXPECT_EQ(platform::liveObjects().ioObjects, start.ioObjects);
  EXPECT_EQ(platform::liveObjects().cfObjects, start.cfObjects);
  // Nothing arrives any more.
  bus->attach(testPrinter(0x0101, 0x14200000));
  EXPECT_EQ(runOnce(), kCFRunLoopRunFinished);
  EXPECT_EQ(arrivals.size(), 1u);
}

TEST_F(MonitorTest, DestroyWithoutMonitorAndTwiceDoesNothing) {
  UsbMonitorDestroyNotification();
  EXPECT_TRUE(names().empty());
  expectIdle();
  ASSERT_EQ(UsbMonitorMonitorDevice(kVendor, kProduct, recordArrival, &tag), 1);
  UsbMonitorDestroyNotification();
  platform::clearCallLog();
  UsbMonitorDestroyNotification();
  EXPECT_TRUE(names().empty());
  expectIdle();
}

// ---- more than one notification ----

constexpr UInt16 kSecondProduct = 0x0202;

// Runs the run loop until the callbacks have seen `wanted` arrivals in all, or a run finds
// nothing more to handle.
void runUntilArrivals(std::size_t wanted) {
  while (arrivals.size() < wanted) {
    if (CFRunLoopRunInMode(kCFRunLoopDefaultMode, kRunSeconds, true) != kCFRunLoopRunHandledSource) return;
  }
}

// Callers that monitor two products without destroying in between: both notifications deliver,
// the statics name the latest, and one DestroyNotification ends both and gives everything back.
TEST_F(MonitorTest, SecondMonitorKeepsBothWorkingAndDestroyEndsBoth) {
  int secondTag = 0;
  ASSERT_EQ(UsbMonitorMonitorDevice(kVendor, kProduct, recordArrival, &tag), 1);
  const io_iterator_t firstIterator = OstrelUsbMonitor::gNotifIter;
  const IONotificationPortRef firstPort = OstrelUsbMonitor::gNotifyPort;
  ASSERT_EQ(UsbMonitorMonitorDevice(kVendor, kSecondProduct, recordArrival, &secondTag), 1);
  ASSERT_EQ(arrivals.size(), 2u);
  EXPECT_NE(OstrelUsbMonitor::gNotifIter, firstIterator);
  EXPECT_NE(OstrelUsbMonitor::gNotifyPort, firstPort);
  EXPECT_EQ(arrivals[1].iterator, OstrelUsbMonitor::gNotifIter);

  bus->attach(deviceWith(kVendor, kProduct, locationFor(0), "P"));
  bus->attach(deviceWith(kVendor, kSecondProduct, locationFor(1), "Q"));
  runUntilArrivals(4);
  ASSERT_EQ(arrivals.size(), 4u);
  std::vector<std::pair<void *, std::vector<SInt32>>> later;
  for (std::size_t k = 2; k < arrivals.size(); ++k) later.emplace_back(arrivals[k].refCon, arrivals[k].products);
  std::sort(later.begin(), later.end());
  std::vector<std::pair<void *, std::vector<SInt32>>> expected = {{&tag, {kProduct}}, {&secondTag, {kSecondProduct}}};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(later, expected);

  platform::clearCallLog();
  UsbMonitorDestroyNotification();
  // The latest first, as for a single notification, then the earlier one.
  EXPECT_EQ(names(), (std::vector<std::string>{"IONotificationPortDestroy", "IOObjectRelease",
                                               "IONotificationPortDestroy", "IOObjectRelease"}));
  expectIdle();
  EXPECT_EQ(platform::liveObjects().ioObjects, start.ioObjects);
  EXPECT_EQ(platform::liveObjects().cfObjects, start.cfObjects);
  // Neither delivers any more: no source is left in the run loop.
  bus->attach(deviceWith(kVendor, kProduct, locationFor(2), "R"));
  bus->attach(deviceWith(kVendor, kSecondProduct, locationFor(3), "S"));
  EXPECT_EQ(runOnce(), kCFRunLoopRunFinished);
  EXPECT_EQ(arrivals.size(), 4u);

  // A later monitor starts afresh: a destroy ends it alone.
  ASSERT_EQ(UsbMonitorMonitorDevice(kVendor, kProduct, recordArrival, &tag), 1);
  platform::clearCallLog();
  UsbMonitorDestroyNotification();
  EXPECT_EQ(names(), (std::vector<std::string>{"IONotificationPortDestroy", "IOObjectRelease"}));
}

// Whatever state the first monitor was left in, and however the second one ends, the first keeps
// delivering if it was installed, and one destroy ends everything.
TEST_F(MonitorTest, EarlierNotificationSurvivesAFailedSecondAndDestroyEndsAll) {
  struct Row {
    const char *name;
    const char *firstFault;   // nullptr: the first installs
    const char *secondFault;  // nullptr: the second installs
  };
  const std::vector<Row> rows = {
      {"second without a port", nullptr, "IONotificationPortCreate"},
      {"second half installed", nullptr, "IOServiceAddMatchingNotification"},
      {"first half installed", "IOServiceAddMatchingNotification", nullptr},
      {"both half installed", "IOServiceAddMatchingNotification", "IOServiceAddMatchingNotification"}};
  unsigned n = 0;
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    arrivals.clear();
    int secondTag = 0;
    if (row.firstFault != nullptr) platform::injectFault(row.firstFault, kIOReturnNoResources);
    EXPECT_EQ(UsbMonitorMonitorDevice(kVendor, kProduct, recordArrival, &tag), row.firstFault == nullptr ? 1 : 0);
    platform::clearFaults();
    if (row.secondFault != nullptr) platform::injectFault(row.secondFault, kIOReturnNoResources);
    EXPECT_EQ(UsbMonitorMonitorDevice(kVendor, kSecondProduct, recordArrival, &secondTag),
              row.secondFault == nullptr ? 1 : 0);
    platform::clearFaults();

    const std::size_t initial = arrivals.size();
    bus->attach(deviceWith(kVendor, kProduct, locationFor(n++), "P"));
    bus->attach(deviceWith(kVendor, kSecondProduct, locationFor(n++), "Q"));
    const std::size_t installed = (row.firstFault == nullptr ? 1 : 0) + (row.secondFault == nullptr ? 1 : 0);
    runUntilArrivals(initial + installed);
    EXPECT_EQ(arrivals.size(), initial + installed);
    for (std::size_t k = initial; k < arrivals.size(); ++k) {
      EXPECT_EQ(arrivals[k].refCon,
                arrivals[k].products == std::vector<SInt32>{kProduct} ? static_cast<void *>(&tag) : &secondTag);
    }

    UsbMonitorDestroyNotification();
    expectIdle();
    EXPECT_EQ(platform::liveObjects().cfObjects, start.cfObjects);
    EXPECT_EQ(platform::liveObjects().ioObjects, start.ioObjects);
    EXPECT_EQ(runOnce(), kCFRunLoopRunFinished) << "a source was left in the run loop";
  }
}

}  // namespace
}  // namespace ostrel::test
