// Matching notifications: the first snapshot, arming on drain, arrivals from any thread, and the
// end of a notification (its iterator released, its port destroyed).
#include <gtest/gtest.h>

#include <thread>

#include "RegistryFixture.h"

namespace ostrel::test {
namespace {

class NotificationTest : public NotificationPortTest {
 protected:
  static CFMutableDictionaryRef matching(SInt32 vendor, SInt32 product) {
    return NotificationPortTest::matching(kIOUSBDeviceClassName, vendor, product);
  }
  IOReturn watch(SInt32 product = kProduct) {
    return IOServiceAddMatchingNotification(port, kIOFirstMatchNotification, matching(kVendor, product), &notified,
                                            &refCon, &iterator);
  }
  // The idProduct of each service the iterator still holds; the last step arms the notification.
  std::vector<long> drain() {
    std::vector<long> products;
    while (io_service_t service = IOIteratorNext(iterator)) {
      products.push_back(numberProperty(service, kUSBProductID));
      IOObjectRelease(service);
    }
    return products;
  }
};

TEST_F(NotificationTest, TheIteratorFirstHoldsTheMatchesAttachedNow) {
  bus->attach(testPrinter(kProduct, 0x14100000));
  bus->attach(testPrinter(0x0202, 0x14200000));
  ASSERT_EQ(watch(), kIOReturnSuccess);
  EXPECT_EQ(drain(), std::vector<long>{kProduct});
}

TEST_F(NotificationTest, ArrivalsCallBackOnlyOnceTheIteratorWasDrained) {
  ASSERT_EQ(watch(), kIOReturnSuccess);
  bus->attach(testPrinter(kProduct, 0x14100000));  // not armed yet: no callback, but the iterator learns of it
  runOnce();
  EXPECT_TRUE(notices.empty());
  EXPECT_EQ(drain(), std::vector<long>{kProduct});

  bus->attach(testPrinter(kProduct, 0x14200000));
  EXPECT_TRUE(notices.empty()) << "called back outside the run loop";
  runOnce();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].refCon, &refCon);
  EXPECT_EQ(notices[0].iterator, iterator);

  // Delivered, so disarmed until the next drain.
  bus->attach(testPrinter(kProduct, 0x14300000));
  runOnce();
  EXPECT_EQ(notices.size(), 1u);
  EXPECT_EQ(drain().size(), 2u);
  bus->attach(testPrinter(kProduct, 0x14400000));
  runOnce();
  EXPECT_EQ(notices.size(), 2u);
}

// A device that arrives while the first drain is under way is handed out by that drain, and never
// again by a callback: the watcher reports it once, as present.
TEST_F(NotificationTest, AnArrivalDuringTheFirstDrainIsHandedOutOnceByIt) {
  bus->attach(testPrinter(kProduct, 0x14100000));
  ASSERT_EQ(watch(), kIOReturnSuccess);
  const io_service_t present = IOIteratorNext(iterator);
  ASSERT_NE(present, 0u);
  IOObjectRelease(present);
  bus->attach(testPrinter(kProduct, 0x14200000));  // between two steps of the drain
  EXPECT_EQ(drain(), std::vector<long>{kProduct}) << "the drain hands out the newcomer";
  runOnce();
  EXPECT_TRUE(notices.empty()) << "and no callback hands it out a second time";

  bus->attach(testPrinter(kProduct, 0x14300000));  // after the drain: an arrival, once
  runOnce();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(drain(), std::vector<long>{kProduct});
  runOnce();
  EXPECT_EQ(notices.size(), 1u);
}

TEST_F(NotificationTest, DevicesThatDoNotMatchAreNotReported) {
  ASSERT_EQ(watch(), kIOReturnSuccess);
  drain();
  bus->attach(testPrinter(0x0202, 0x14100000));
  runOnce();
  EXPECT_TRUE(notices.empty());
  EXPECT_TRUE(drain().empty());
}

TEST_F(NotificationTest, AnArrivalOnAnotherThreadIsDeliveredOnTheWatchingThread) {
  ASSERT_EQ(watch(), kIOReturnSuccess);
  drain();
  std::thread plugger([this] { bus->attach(testPrinter()); });
  // Returns as soon as the callback ran; the long limit only guards against a hang.
  EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 60, true), kCFRunLoopRunHandledSource);
  plugger.join();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].thread, std::this_thread::get_id());
  EXPECT_EQ(drain(), std::vector<long>{kProduct});
}

TEST_F(NotificationTest, ReleasingTheIteratorEndsTheNotification) {
  ASSERT_EQ(watch(), kIOReturnSuccess);
  drain();
  bus->attach(testPrinter(kProduct, 0x14100000));  // queued for delivery
  IOObjectRelease(iterator);
  iterator = 0;
  runOnce();
  bus->attach(testPrinter(kProduct, 0x14200000));
  runOnce();
  EXPECT_TRUE(notices.empty());
}

TEST_F(NotificationTest, DestroyingThePortTakesItsSourceOutOfTheRunLoop) {
  CFRetain(source);
  ASSERT_EQ(watch(), kIOReturnSuccess);
  drain();
  IONotificationPortDestroy(port);
  port = nullptr;
  EXPECT_FALSE(CFRunLoopSourceIsValid(source));
  EXPECT_FALSE(CFRunLoopContainsSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode));
  bus->attach(testPrinter());
  runOnce();
  EXPECT_TRUE(notices.empty());
  CFRelease(source);
}

TEST_F(NotificationTest, TypesOtherThanFirstMatchAndTerminatedAreUnsupported) {
  const std::size_t before = platform::liveObjects().cfObjects;
  EXPECT_EQ(IOServiceAddMatchingNotification(port, "IOServiceMatched", matching(kVendor, kProduct), &notified, &refCon,
                                             &iterator),
            kIOReturnUnsupported);
  EXPECT_EQ(iterator, 0u);
  EXPECT_EQ(platform::liveObjects().cfObjects, before) << "the dictionary was not consumed";
}

}  // namespace
}  // namespace ostrel::test
