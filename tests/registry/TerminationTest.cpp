// Terminated notifications: devices that leave, reported through the port's run-loop source once
// the notification's iterator has been drained, with the services still telling who left.
#include <gtest/gtest.h>

#include <thread>

#include "RegistryFixture.h"

namespace ostrel::test {
namespace {

// Both helpers work on the fixture's single `iterator`, so a test can hold one departure watch at
// a time, and drain() makes sense only after watchDepartures().
class TerminationTest : public NotificationPortTest {
 protected:
  IOReturn watchDepartures(const char *className = kIOUSBDeviceClassName, SInt32 product = kProduct) {
    return IOServiceAddMatchingNotification(port, kIOTerminatedNotification, matching(className, kVendor, product),
                                            &notified, &refCon, &iterator);
  }
  // The location ID of each service the iterator still holds; the last step arms the notification.
  std::vector<long> drain() {
    std::vector<long> locations;
    while (io_service_t service = IOIteratorNext(iterator)) {
      locations.push_back(numberProperty(service, "locationID"));
      IOObjectRelease(service);
    }
    return locations;
  }
};

TEST_F(TerminationTest, TheIteratorStartsEmptyAndADepartureCallsBackWithTheServiceThatLeft) {
  const sim::DeviceId first = bus->attach(testPrinter(kProduct, 0x14100000));
  bus->attach(testPrinter(kProduct, 0x14200000));
  ASSERT_EQ(watchDepartures(), kIOReturnSuccess);
  // More than a check: this drain arms the notification, and without it the departure below would
  // not call back.
  EXPECT_TRUE(drain().empty()) << "nothing has left yet";

  bus->detach(first);
  // The detach itself must not run the callback; it waits until this thread runs its loop.
  EXPECT_TRUE(notices.empty()) << "called back outside the run loop";
  runOnce();
  ASSERT_EQ(notices.size(), 1u);
  // The address of the fixture's member serves as a unique token, showing that the context pointer
  // is passed through unchanged.
  EXPECT_EQ(notices[0].refCon, &refCon);
  EXPECT_EQ(notices[0].iterator, iterator);

  // Taken by hand because the handle is still needed; drain() would release it after reading the
  // location.
  const io_service_t gone = IOIteratorNext(iterator);
  ASSERT_NE(gone, 0u);
  // Who left can still be told from the service; talking to it cannot.
  EXPECT_EQ(numberProperty(gone, "locationID"), 0x14100000);
  EXPECT_EQ(numberProperty(gone, kUSBProductID), kProduct);
  CFStringRef serial = static_cast<CFStringRef>(
      IORegistryEntryCreateCFProperty(gone, CFSTR("USB Serial Number"), kCFAllocatorDefault, 0));
  ASSERT_NE(serial, nullptr);
  EXPECT_EQ(CFStringCompare(serial, CFSTR("OST0001"), 0), kCFCompareEqualTo);
  CFRelease(serial);
  IOCFPlugInInterface **plugIn = nullptr;
  SInt32 score = 0;
  EXPECT_EQ(
      IOCreatePlugInInterfaceForService(gone, kIOUSBDeviceUserClientTypeID, kIOCFPlugInInterfaceID, &plugIn, &score),
      kIOReturnNoDevice);
  EXPECT_EQ(plugIn, nullptr);
  IOObjectRelease(gone);
  // Only the first device left, so nothing follows it; 0x14200000 is still attached.
  EXPECT_EQ(IOIteratorNext(iterator), 0u);
}

TEST_F(TerminationTest, DeparturesBeforeTheDrainAreHeldAndCallBackOnlyAfterIt) {
  const sim::DeviceId first = bus->attach(testPrinter(kProduct, 0x14100000));
  const sim::DeviceId second = bus->attach(testPrinter(kProduct, 0x14200000));
  const sim::DeviceId third = bus->attach(testPrinter(kProduct, 0x14300000));
  ASSERT_EQ(watchDepartures(), kIOReturnSuccess);
  bus->detach(first);  // not armed yet
  runOnce();
  EXPECT_TRUE(notices.empty());
  // The early departure made no callback, yet it was kept in the iterator. Reading it out also
  // arms the notification for the next step.
  EXPECT_EQ(drain(), std::vector<long>{0x14100000});

  bus->detach(second);
  runOnce();
  ASSERT_EQ(notices.size(), 1u);
  // Delivered, so disarmed until the next drain: a later departure waits in the iterator.
  bus->detach(third);
  runOnce();
  // Still the one notice for the second device. The iterator has gathered both departures by now,
  // and the drain returns them in the order they happened.
  EXPECT_EQ(notices.size(), 1u);
  EXPECT_EQ(drain(), (std::vector<long>{0x14200000, 0x14300000}));
}

TEST_F(TerminationTest, ArrivalsAndOtherDevicesLeavingAreNotReported) {
  // Product 0x0202 keeps this device outside the dictionary, which asks for kProduct.
  const sim::DeviceId other = bus->attach(testPrinter(0x0202, 0x14100000));
  ASSERT_EQ(watchDepartures(), kIOReturnSuccess);
  // Arms the watch, so the silence below comes from the matching and not from a notification that
  // was never armed.
  drain();
  bus->attach(testPrinter(kProduct, 0x14200000));
  bus->detach(other);
  runOnce();
  EXPECT_TRUE(notices.empty());
  // No callback alone would not be enough: a service that did not match could still have been put
  // into the iterator.
  EXPECT_TRUE(drain().empty());
}

TEST_F(TerminationTest, InterfaceServicesLeaveWithTheirDevice) {
  sim::Device twoInterfaces = testPrinter();
  sim::Interface vendorSpecific;
  vendorSpecific.number = 1;
  vendorSpecific.interfaceClass = 255;
  vendorSpecific.endpoints = {{0x03, kUSBBulk, 64, 0}, {0x84, kUSBBulk, 64, 0}};
  twoInterfaces.interfaces.push_back(vendorSpecific);
  const sim::DeviceId device = bus->attach(twoInterfaces);
  ASSERT_EQ(watchDepartures(kIOUSBInterfaceClassName), kIOReturnSuccess);
  drain();
  bus->detach(device);
  runOnce();
  // Two services leave with one detach, but they share a single callback; the loop below finds
  // both in the iterator.
  ASSERT_EQ(notices.size(), 1u);
  std::vector<long> numbers;
  // Not drain(), because both interfaces belong to the same device and only their numbers tell
  // them apart.
  while (io_service_t service = IOIteratorNext(iterator)) {
    numbers.push_back(numberProperty(service, "bInterfaceNumber"));
    IOObjectRelease(service);
  }
  EXPECT_EQ(numbers, (std::vector<long>{0, 1}));
}

TEST_F(TerminationTest, ADepartureOnAnotherThreadIsDeliveredOnTheWatchingThread) {
  const sim::DeviceId device = bus->attach(testPrinter());
  ASSERT_EQ(watchDepartures(), kIOReturnSuccess);
  drain();
  std::thread unplugger([this, device] { bus->detach(device); });
  // Returns as soon as the callback ran; the long limit only guards against a hang.
  EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 60, true), kCFRunLoopRunHandledSource);
  // Has to be reached on every path, since destroying a thread that is still joinable ends the
  // program; that is why the run-loop check above is non-fatal.
  unplugger.join();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].thread, std::this_thread::get_id());
  EXPECT_EQ(drain(), std::vector<long>{kLocation});
}

TEST_F(TerminationTest, ReleasingTheIteratorEndsTheNotification) {
  const sim::DeviceId device = bus->attach(testPrinter());
  ASSERT_EQ(watchDepartures(), kIOReturnSuccess);
  drain();
  IOObjectRelease(iterator);
  // Reset so that TearDown does not release the same iterator a second time.
  iterator = 0;
  bus->detach(device);
  runOnce();
  EXPECT_TRUE(notices.empty());
}

TEST_F(TerminationTest, ArrivalAndDepartureNotificationsShareAPort) {
  io_iterator_t arrivals = 0;
  // Static so that the lambda can use it without a capture; a capturing lambda would not convert
  // to the C callback type. The assignment below resets it when the test is repeated in one
  // process.
  static int arrivalsSeen = 0;
  arrivalsSeen = 0;
  ASSERT_EQ(IOServiceAddMatchingNotification(
                port, kIOFirstMatchNotification, matching(kIOUSBDeviceClassName, kVendor, kProduct),
                [](void *, io_iterator_t arrived) {
                  // Unlike notified(), this callback drains its iterator, which arms the arrival
                  // notification again at once.
                  ++arrivalsSeen;
                  while (io_service_t service = IOIteratorNext(arrived)) IOObjectRelease(service);
                },
                nullptr, &arrivals),
            kIOReturnSuccess);
  while (io_service_t service = IOIteratorNext(arrivals)) IOObjectRelease(service);
  // Both watches are armed before the device appears, each with its own iterator on the same port,
  // so a mix-up would show in the wrong counter.
  ASSERT_EQ(watchDepartures(), kIOReturnSuccess);
  drain();

  const sim::DeviceId device = bus->attach(testPrinter());
  runOnce();
  EXPECT_EQ(arrivalsSeen, 1);
  EXPECT_TRUE(notices.empty());
  bus->detach(device);
  runOnce();
  // The counters move one at a time: the arrival gives 1 and no notices, the departure leaves 1
  // and adds one notice.
  EXPECT_EQ(arrivalsSeen, 1);
  EXPECT_EQ(notices.size(), 1u);
  EXPECT_EQ(drain(), std::vector<long>{kLocation});
  // A local iterator that the fixture does not know of, so it has to be released here, before
  // TearDown counts io objects.
  IOObjectRelease(arrivals);
}

}  // namespace
}  // namespace ostrel::test
