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

// Departures of devices told through a terminated notification on this thread's run loop.
class DepartureWatch {
 public:
  DepartureWatch() : port_(IONotificationPortCreate(kIOMasterPortDefault)) {
    CFRunLoopAddSource(CFRunLoopGetCurrent(), IONotificationPortGetRunLoopSource(port_), kCFRunLoopDefaultMode);
    armed_ =
        IOServiceAddMatchingNotification(port_, kIOTerminatedNotification, IOServiceMatching(kIOUSBDeviceClassName),
                                         departed, &departures, &iterator_) == kIOReturnSuccess;
    departed(&departures, iterator_);  // nothing has left yet; the drain arms it
  }
  ~DepartureWatch() {
    IOObjectRelease(iterator_);
    IONotificationPortDestroy(port_);
  }
  DepartureWatch(const DepartureWatch &) = delete;
  DepartureWatch &operator=(const DepartureWatch &) = delete;

  bool armed() const { return armed_; }
  Departures departures;

 private:
  IONotificationPortRef port_;
  io_iterator_t iterator_ = 0;
  bool armed_ = false;
};

TEST_F(DepartureOnLibusbTest, ATerminatedNotificationReportsThePrinterThatLeft) {
  DepartureWatch watch;
  ASSERT_TRUE(watch.armed());
  EXPECT_EQ(watch.departures.services, 0);
  emulated->unplug();
  EXPECT_TRUE(runLoopUntil([&] { return watch.departures.services > 0; }));
  EXPECT_EQ(watch.departures.services, 1);
  EXPECT_EQ(watch.departures.location, 0x01200000);
}

void drainArrivals(void *, io_iterator_t iterator) {
  while (io_service_t service = IOIteratorNext(iterator)) IOObjectRelease(service);
}

// The arrival monitor's source, the bus's and the interface's share the loop: a caller that runs
// it one source at a time still gets the read's end and the departure.
TEST_F(DepartureOnLibusbTest, BesideAnArrivalMonitorTheReadEndsAndTheDepartureIsTold) {
  ASSERT_EQ(UsbMonitorMonitorDevice(kVendor, kProduct, drainArrivals, nullptr), 1);
  DepartureWatch watch;
  ASSERT_TRUE(watch.armed());
  UInt8 buffer[64] = {};
  Outcome outcome;
  ASSERT_EQ(UsbInterfaceRegisterAsyncReadCallback(printer, completed, buffer, &outcome), kIOReturnSuccess);
  unplugWhenAReadIsInFlight();
  EXPECT_TRUE(runLoopUntil([&] { return outcome.calls > 0 && watch.departures.services > 0; }));
  EXPECT_EQ(outcome.calls, 1);
  EXPECT_EQ(outcome.status, kIOReturnNoDevice);
  EXPECT_EQ(watch.departures.services, 1);
  UsbMonitorDestroyNotification();
}

}  // namespace
}  // namespace ostrel::test
