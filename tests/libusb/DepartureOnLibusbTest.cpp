// A printer pulled out on the libusb bus while the library waits for it: a timed read, a budgeted
// read and an asynchronous read end saying the device is gone, and a terminated notification
// reports the departure. The printer is pulled from another thread once the read is in flight.
#include <atomic>
#include <chrono>
#include <thread>

#include "EmulatedLibraryFixture.h"

namespace ostrel::test {
namespace {

// Far longer than any test runs: a read that ends was ended by the departure.
constexpr UInt32 kLongWaitMs = 600000;

class DepartureOnLibusbTest : public EmulatedLibraryTest {
 protected:
  void SetUp() override {
    EmulatedLibraryTest::SetUp();
    if (IsSkipped()) return;
    emulated = &addPrinter();
    printer = openPrinter();
    ASSERT_NE(printer.get(), nullptr);
  }
  void TearDown() override {
    if (unplugger.joinable()) unplugger.join();
    printer.reset();
    EmulatedLibraryTest::TearDown();
  }

  // Pulls the printer out as soon as a read is in flight; the clock only guards against a hang.
  void unplugWhenAReadIsInFlight() {
    unplugger = std::thread([this] {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
      while (emulated->urbsInFlight() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
      emulated->unplug();
    });
  }

  EmulatedPrinter *emulated = nullptr;
  Owned<UsbInterfaceHandle> printer;
  std::thread unplugger;
};

TEST_F(DepartureOnLibusbTest, ATimedReadEndsWithNoDevice) {
  unplugWhenAReadIsInFlight();
  const Owned<CFMutableDataRef> data = mutableData();
  EXPECT_EQ(UsbInterfaceReadTO(printer, data, kLongWaitMs, 0), kIOReturnNoDevice);
  EXPECT_EQ(CFDataGetLength(data), 0);
}

TEST_F(DepartureOnLibusbTest, ABudgetedReadKeepsWhatCameBeforeTheDeparture) {
  // A full packet: more may follow. It is the first read's whatever moment the printer leaves,
  // since it waits in the printer before any read is in flight.
  emulated->queueIn(kBulkIn, Bytes(kBulkPacketSize, 0x42));
  unplugWhenAReadIsInFlight();
  const Owned<CFMutableDataRef> data = mutableData();
  const CFIndex length = UsbInterfaceRead(printer, data, kLongWaitMs, 0);
  EXPECT_EQ(length, static_cast<CFIndex>(kBulkPacketSize));
  EXPECT_EQ(printer->GetStatus(), kIOReturnNoDevice);
}

struct Outcome {
  std::atomic<int> calls{0};
  std::atomic<IOReturn> status{kIOReturnSuccess};
};

void completed(void *refCon, IOReturn status, void *) {
  auto *outcome = static_cast<Outcome *>(refCon);
  outcome->status = status;
  ++outcome->calls;
}

TEST_F(DepartureOnLibusbTest, AnAsynchronousReadCompletesWithNoDevice) {
  UInt8 buffer[64] = {};
  Outcome outcome;
  ASSERT_EQ(UsbInterfaceRegisterAsyncReadCallback(printer, completed, buffer, &outcome), kIOReturnSuccess);
  unplugWhenAReadIsInFlight();
  ASSERT_TRUE(runLoopUntil([&] { return outcome.calls > 0; }));
  EXPECT_EQ(outcome.calls, 1);
  EXPECT_EQ(outcome.status, kIOReturnNoDevice);
}

struct Departures {
  int services = 0;
  long location = -1;
};

void departed(void *refCon, io_iterator_t iterator) {
  auto *departures = static_cast<Departures *>(refCon);
  while (io_service_t service = IOIteratorNext(iterator)) {
    ++departures->services;
    if (CFTypeRef value = IORegistryEntryCreateCFProperty(service, CFSTR("locationID"), kCFAllocatorDefault, 0)) {
      SInt32 location = 0;
      CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt32Type, &location);
      departures->location = location;
      CFRelease(value);
    }
    IOObjectRelease(service);
  }
}

TEST_F(DepartureOnLibusbTest, ATerminatedNotificationReportsThePrinterThatLeft) {
  IONotificationPortRef port = IONotificationPortCreate(kIOMasterPortDefault);
  ASSERT_NE(port, nullptr);
  CFRunLoopAddSource(CFRunLoopGetCurrent(), IONotificationPortGetRunLoopSource(port), kCFRunLoopDefaultMode);
  Departures departures;
  io_iterator_t iterator = 0;
  ASSERT_EQ(IOServiceAddMatchingNotification(port, kIOTerminatedNotification, IOServiceMatching(kIOUSBDeviceClassName),
                                             departed, &departures, &iterator),
            kIOReturnSuccess);
  departed(&departures, iterator);  // nothing has left yet; the drain arms it
  EXPECT_EQ(departures.services, 0);
  emulated->unplug();
  EXPECT_TRUE(runLoopUntil([&] { return departures.services > 0; }));
  EXPECT_EQ(departures.services, 1);
  EXPECT_EQ(departures.location, 0x01200000);
  IOObjectRelease(iterator);
  IONotificationPortDestroy(port);
}

}  // namespace
}  // namespace ostrel::test
