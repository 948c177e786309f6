// The library, unchanged, on the libusb bus: the registry's default bus installed over printers
// emulated with umockdev. What a driver does with a real printer, end to end.
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "EmulatedLibraryFixture.h"
#include "OstrelUsbXface/platform/BusSelection.h"
#include "OstrelUsbXface/platform/PlatformControl.h"

namespace ostrel::test {
namespace {

using LibraryOnLibusbTest = EmulatedLibraryTest;

// Two printers differ in product and location: one is found by its identity, then the same handle
// is pointed at the other by location alone.
TEST_F(LibraryOnLibusbTest, FindsTheInterfaceByIdentityAndByLocation) {
  // The hub must exist before the printer behind it, whose port path 1-1.4 runs through it.
  addHub("1-1", 1, 9);
  addPrinter(testPrinterWithStatusEndpoint(), {.busNumber = 1, .deviceAddress = 2, .sysName = "1-1.4"});
  addPrinter(testPrinterWithStatusEndpoint(0x0102, 0x01300000));
  const Owned<UsbInterfaceHandle> printer = findPrinter();
  ASSERT_NE(printer.get(), nullptr);
  UInt32 location = 0;
  // Bus 1 fills the top byte, then each port takes a nibble: port 1 and port 4 give 0x01140000.
  EXPECT_EQ(UsbInterfaceGetLocationID(printer, &location), 0x01140000u);
  UInt16 product = 0;
  EXPECT_EQ(UsbInterfaceGetProductId(printer, &product), kProduct);

  IOUSBInterfaceInterface190 **other = nullptr;
  ASSERT_NE(UsbInterfaceGetInterfaceHandleWithLocationID(printer, &other, 0x01300000), nullptr);
  // Asked through the first handle, not through `other`: the lookup by location has moved the
  // handle itself to the second printer.
  EXPECT_EQ(UsbInterfaceGetProductId(printer, &product), 0x0102);
  EXPECT_EQ(UsbInterfaceGetLocationID(printer, &location), 0x01300000u);
}

// Finding nothing means no printer, or no USB at all: a testbed without any device has no
// /dev/bus/usb, as a container given none of the host's devices, and the bus says so.
TEST_F(LibraryOnLibusbTest, TheBusTellsAMachineWithoutUsbFromOneWithoutThePrinter) {
  useLibusb();
  char why[256] = "";
  EXPECT_EQ(OstrelBusGetReach(why, sizeof why), kOstrelBusNoUsbOnThisMachine);
  EXPECT_STREQ(why,
               "there is no /dev/bus/usb: no USB controller, or a container or virtual machine without the host's "
               "USB devices");
  const Owned<UsbInterfaceHandle> nothing(CreateUsbInterface(0, 0, 0));
  EXPECT_EQ(UsbInterfaceFindInterface(nothing, kVendor, kProduct, kUSBPrintingInterfaceClass), 0);

  addPrinter(testPrinterWithStatusEndpoint(0x0999));  // another printer: the one asked for is not there
  // Installed again now that the testbed has a device, so that the reach is judged afresh.
  useLibusb();
  // When devices can be reached, the bus leaves the caller's text alone; the known content makes
  // any write to it show.
  char untouched[16] = "untouched";
  EXPECT_EQ(OstrelBusGetReach(untouched, sizeof untouched), kOstrelBusReachesDevices);
  EXPECT_STREQ(untouched, "untouched");
  const Owned<UsbInterfaceHandle> search(CreateUsbInterface(0, 0, 0));
  EXPECT_EQ(UsbInterfaceFindInterface(search, kVendor, kProduct, kUSBPrintingInterfaceClass), 0);
  EXPECT_EQ(UsbInterfaceFindInterface(search, kVendor, 0x0999, kUSBPrintingInterfaceClass), 1);
}

TEST_F(LibraryOnLibusbTest, SendDataAndReturnResponse) {
  EmulatedPrinter &emulated = addPrinter();
  // The answer is made from the bytes received, so it also proves that the request arrived whole.
  // At 10 bytes it is shorter than a 64-byte packet, which ends the read.
  emulated.setResponder([](const Bytes &received) {
    std::string answer = "OK:" + std::string(received.begin(), received.end());
    return std::vector<Bytes>{Bytes(answer.begin(), answer.end())};
  });
  // The interface is found but not opened: the exchange below opens it for itself, and closes it.
  const Owned<UsbInterfaceHandle> printer = findPrinter();
  ASSERT_NE(printer.get(), nullptr);
  const Owned<CFDataRef> request = cfData("STATUS?");
  const Owned<CFMutableDataRef> response = mutableData();
  EXPECT_EQ(UsbInterfaceSendDataAndReturnResponse(printer, request, response, 3, 5000), kIOReturnSuccess);
  EXPECT_EQ(textOf(response), "OK:STATUS?");
  EXPECT_EQ(emulated.writes(), std::vector<Bytes>{Bytes({'S', 'T', 'A', 'T', 'U', 'S', '?'})});
  // Closed again afterwards: the interface is free for others.
  EXPECT_TRUE(emulated.claimedInterfaces().empty());
}

TEST_F(LibraryOnLibusbTest, OpeningAnInterfaceHeldElsewhereIsExclusiveAccess) {
  EmulatedPrinter &emulated = addPrinter();
  emulated.holdInterfaceElsewhere(true);
  const Owned<UsbInterfaceHandle> printer = findPrinter();
  ASSERT_NE(printer.get(), nullptr);
  EXPECT_EQ(UsbInterfaceOpen(printer), kIOReturnExclusiveAccess);
  // The refused open leaves the handle usable: once the other holder lets go, the same handle
  // opens.
  emulated.holdInterfaceElsewhere(false);
  EXPECT_EQ(UsbInterfaceOpen(printer), kIOReturnSuccess);
  EXPECT_EQ(UsbInterfaceClose(printer), kIOReturnSuccess);
}

TEST_F(LibraryOnLibusbTest, ThePrinterDriverIsDetachedOnOpenAndGivenBackOnClose) {
  EmulatedPrinter &emulated = addPrinter();
  emulated.bindKernelDriver("usblp");
  const Owned<UsbInterfaceHandle> printer = openPrinter();
  ASSERT_NE(printer.get(), nullptr);
  // A bound kernel driver blocks a claim, so the detach has to come before the open can succeed.
  EXPECT_EQ(emulated.driverEvents(), std::vector<std::string>{"detach"});
  EXPECT_EQ(emulated.boundDriver(), "");
  ASSERT_EQ(UsbInterfaceClose(printer), kIOReturnSuccess);
  EXPECT_EQ(emulated.driverEvents(), (std::vector<std::string>{"detach", "attach"}));
  EXPECT_EQ(emulated.boundDriver(), "usblp");
}

TEST_F(LibraryOnLibusbTest, AStalledReadIsRecoveredByClearingTheHalt) {
  EmulatedPrinter &emulated = addPrinter();
  const Owned<UsbInterfaceHandle> printer = openPrinter();
  ASSERT_NE(printer.get(), nullptr);
  // Opening may clear halts of its own, so the checks below count from here and not from zero.
  const std::size_t clearedAtOpen = emulated.clearedHalts().size();
  emulated.stall(kBulkIn);
  const Owned<CFMutableDataRef> data = mutableData();
  // The stall is cleared at both ends and the clearing's status stands for the read's.
  EXPECT_EQ(UsbInterfaceReadTO(printer, data, 1000, 1000), kIOReturnSuccess);
  EXPECT_EQ(CFDataGetLength(data), 0);
  ASSERT_EQ(emulated.clearedHalts().size(), clearedAtOpen + 1);
  EXPECT_EQ(emulated.clearedHalts().back(), kBulkIn);
  EXPECT_FALSE(emulated.stalled(kBulkIn));

  // A packet read after the recovery shows that the pipe works again, not just that the halt was
  // reported as cleared.
  emulated.queueIn(kBulkIn, {'u', 'p'});
  EXPECT_EQ(UsbInterfaceReadTO(printer, data, 1000, 1000), kIOReturnSuccess);
  EXPECT_EQ(textOf(data), "up");
}

TEST_F(LibraryOnLibusbTest, ATimedOutReadClearsThePipe) {
  EmulatedPrinter &emulated = addPrinter();
  const Owned<UsbInterfaceHandle> printer = openPrinter();
  ASSERT_NE(printer.get(), nullptr);
  const std::size_t clearedAtOpen = emulated.clearedHalts().size();
  const Owned<CFMutableDataRef> data = mutableData();
  // Nothing is queued, so the 20 ms run out. The timeout itself is not reported: the read returns
  // success with no data, after clearing the pipe once.
  EXPECT_EQ(UsbInterfaceReadTO(printer, data, 20, 20), kIOReturnSuccess);
  EXPECT_EQ(CFDataGetLength(data), 0);
  EXPECT_EQ(emulated.clearedHalts().size(), clearedAtOpen + 1);
  // The URB of the timed-out read must have been taken back, or it could swallow a packet meant
  // for a later read.
  EXPECT_EQ(emulated.urbsInFlight(), 0u);
}

TEST_F(LibraryOnLibusbTest, StringsAndTheControllerReset) {
  EmulatedPrinter &emulated = addPrinter();
  useLibusb();
  const Owned<UsbConfigurationHandle> device(CreateUsbConfiguration(kVendor, kProduct));
  ASSERT_NE(device.get(), nullptr);
  const Owned<CFMutableStringRef> serial = mutableString();
  const Owned<CFMutableStringRef> product = mutableString();
  // Both strings are read before the device is opened; only the download below needs it open.
  UsbConfigurationGetSerialNumber(device, serial);
  UsbConfigurationGetProductString(device, product);
  EXPECT_EQ(textOf(serial), "OST0001");
  EXPECT_EQ(textOf(product), "Ostrel Desk Printer");

  ASSERT_EQ(UsbConfigurationOpen(device), kIOReturnSuccess);
  EXPECT_EQ(device->DownloadToDevice(), kIOReturnSuccess);
  UsbConfigurationClose(device);
  std::vector<ControlRecord> vendorRequests;
  // The emulation records every control request, standard ones included, so the vendor requests to
  // the device are picked out before counting.
  for (const auto &request : emulated.controlRequests())
    if (request.bmRequestType == USBmakebmRequestType(kUSBOut, kUSBVendor, kUSBDevice))
      vendorRequests.push_back(request);
  EXPECT_EQ(vendorRequests.size(), 2u);
  for (std::size_t i = 0; i < vendorRequests.size(); ++i) {
    EXPECT_EQ(vendorRequests[i].bRequest, 0xA0);
    EXPECT_EQ(vendorRequests[i].wValue, 0x7F92);
    // Order matters: the first request writes 1 and the second writes 0, both to the same wValue.
    EXPECT_EQ(vendorRequests[i].data, Bytes{i == 0 ? std::uint8_t{1} : std::uint8_t{0}});
  }
}

TEST_F(LibraryOnLibusbTest, APrinterPulledOutDuringAReadIsNoDeviceAndEverythingIsGivenBack) {
  EmulatedPrinter &emulated = addPrinter();
  Owned<UsbInterfaceHandle> printer = openPrinter();
  ASSERT_NE(printer.get(), nullptr);
  // The printer goes at the moment the read is submitted, with no uevent yet, so the error has to
  // come from the transfer itself. The uevent follows with unplug().
  emulated.vanishOnNextRead();
  const Owned<CFMutableDataRef> data = mutableData();
  EXPECT_EQ(UsbInterfaceReadTO(printer, data, 5000, 5000), kIOReturnNoDevice);
  EXPECT_EQ(CFDataGetLength(data), 0);
  emulated.unplug();
  // The library closes and releases what it holds of a device that has gone.
  EXPECT_EQ(UsbInterfaceReadTO(printer, data, 100, 100), kIOReturnNoDevice);
  // Released by hand, which is why this handle is not const: the live objects can be counted only
  // after the last reference has gone.
  printer.reset();
  EXPECT_EQ(platform::liveObjects().userClients, 0u);
  EXPECT_EQ(platform::liveObjects().plugIns, 0u);
}

TEST_F(LibraryOnLibusbTest, AnExchangeWithAPrinterPulledOutDuringItIsNoDevice) {
  EmulatedPrinter &emulated = addPrinter();
  Owned<UsbInterfaceHandle> printer = findPrinter();
  ASSERT_NE(printer.get(), nullptr);
  // The request goes out; the printer is gone when the answer is read, before libusb's
  // hot-plug event tells of it.
  emulated.vanishOnNextRead();
  const Owned<CFDataRef> request = cfData("STATUS?");
  const Owned<CFMutableDataRef> response = mutableData();
  EXPECT_EQ(UsbInterfaceSendDataAndReturnResponse(printer, request, response, 3, 5000), kIOReturnNoDevice);
  EXPECT_EQ(CFDataGetLength(response), 0);
  EXPECT_EQ(emulated.writes(), std::vector<Bytes>{Bytes({'S', 'T', 'A', 'T', 'U', 'S', '?'})});
  printer.reset();
  EXPECT_EQ(platform::liveObjects().userClients, 0u);
}

struct ReadOutcome {
  int calls = 0;
  // Starts as an error, so a callback that never ran cannot pass for a successful read.
  IOReturn status = kIOReturnError;
  std::uintptr_t bytes = 0;
};

void readCompleted(void *refcon, IOReturn result, void *arg0) {
  auto *outcome = static_cast<ReadOutcome *>(refcon);
  ++outcome->calls;
  outcome->status = result;
  // The last argument carries the byte count in the pointer's own value; it is not an address and
  // must not be followed.
  outcome->bytes = reinterpret_cast<std::uintptr_t>(arg0);
}

TEST_F(LibraryOnLibusbTest, AnAsynchronousReadIsDeliveredThroughTheRunLoop) {
  EmulatedPrinter &emulated = addPrinter();
  const Owned<UsbInterfaceHandle> printer = openPrinter();
  ASSERT_NE(printer.get(), nullptr);
  UInt8 buffer[64] = {};
  ReadOutcome outcome;
  // The buffer and the outcome are handed over here and filled later, so both must outlive the
  // delivery.
  ASSERT_EQ(UsbInterfaceRegisterAsyncReadCallback(printer, readCompleted, buffer, &outcome), kIOReturnSuccess);
  emulated.queueIn(kBulkIn, {'p', 'a', 'p', 'e', 'r'});
  // Completions wait for the run loop: none arrives while it does not run.
  EXPECT_EQ(outcome.calls, 0);
  // The callback runs on this thread, inside the run loop, so the outcome needs no lock.
  ASSERT_TRUE(runLoopUntil([&] { return outcome.calls > 0; }));
  EXPECT_EQ(outcome.status, kIOReturnSuccess);
  EXPECT_EQ(outcome.bytes, 5u);
  EXPECT_EQ(std::string(buffer, buffer + 5), "paper");
}

struct Arrivals {
  int services = 0;
};

void arrivalsCallback(void *refcon, io_iterator_t iterator) {
  auto *arrivals = static_cast<Arrivals *>(refcon);
  // The iterator is emptied on each call: a notification is armed again only once its iterator has
  // run out. Each service it hands out is a reference to release.
  while (io_object_t service = IOIteratorNext(iterator)) {
    ++arrivals->services;
    IOObjectRelease(service);
  }
}

TEST_F(LibraryOnLibusbTest, TheMonitorHearsOfAPrinterPluggedIn) {
  EmulatedPrinter &emulated = addPrinter();
  // Unplugged before the monitor starts, so the first call finds nothing and the count of 1 below
  // can come only from the plug.
  emulated.unplug();
  useLibusb();
  Arrivals arrivals;
  UsbMonitorMonitorDevice(kVendor, kProduct, arrivalsCallback, &arrivals);
  EXPECT_EQ(arrivals.services, 0);
  emulated.plug();
  ASSERT_TRUE(runLoopUntil([&] { return arrivals.services > 0; }));
  EXPECT_EQ(arrivals.services, 1);
  UsbMonitorDestroyNotification();
}

// Counts the printers the library's monitor reports as they arrive, from the thread that runs
// the monitor's run loop. (The monitor's first call, for those attached already, has no refcon.)
class ArrivalCount {
 public:
  static void callback(void *refcon, io_iterator_t iterator) {
    int services = 0;
    while (io_object_t service = IOIteratorNext(iterator)) {
      ++services;
      IOObjectRelease(service);
    }
    auto *count = static_cast<ArrivalCount *>(refcon);
    // Checked only after the iterator has been emptied, since the first call must arm the
    // notification too, although it has nowhere to count.
    if (count == nullptr) return;
    {
      std::lock_guard lock(count->mutex_);
      count->services_ += services;
    }
    count->changed_.notify_all();
  }
  // Waits for a total since the start, not for new arrivals, so an arrival that came before the
  // call still counts. Returns false when the bound passes first.
  bool waitFor(int services) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kDeadlockBound, [&] { return services_ >= services; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int services_ = 0;
};

// A thread that watches for the printer with the library's monitor and runs its run loop, where
// the libusb bus's events are handled, until destroyed.
class MonitorThread {
 public:
  explicit MonitorThread(ArrivalCount &arrivals) : thread_([this, &arrivals] { run(arrivals); }) {
    // Blocks until the monitor is installed, so a printer plugged in after construction is not
    // missed.
    installed_.wait(false);
  }
  // The loop looks at the flag between runs of at most 0.02 s, so the join is short unless a
  // handler hangs.
  ~MonitorThread() {
    stop_ = true;
    thread_.join();
  }
  MonitorThread(const MonitorThread &) = delete;
  MonitorThread &operator=(const MonitorThread &) = delete;

 private:
  void run(ArrivalCount &arrivals) {
    // Installed, run and destroyed on this one thread, because a run loop belongs to the thread
    // that runs it.
    UsbMonitorMonitorDevice(kVendor, kProduct, &ArrivalCount::callback, &arrivals);
    installed_ = true;
    installed_.notify_all();
    while (!stop_) CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.02, true);
    UsbMonitorDestroyNotification();
  }

  std::atomic<bool> installed_{false};
  std::atomic<bool> stop_{false};
  // Declared last: members are initialised in order, so both flags exist before the thread that
  // uses them starts.
  std::thread thread_;
};

// Races a removal against opens and closes while a third party, the monitor's thread, handles the
// bus's events. Each round must end with the opening thread told that the device has gone, nothing
// left alive, and the printer back for the next round.
TEST_F(LibraryOnLibusbTest, APrinterPulledOutWhileOneThreadMonitorsAndAnotherOpensAndCloses) {
  constexpr int kRounds = 5;
  EmulatedPrinter &emulated = addPrinter();
  useLibusb();
  ArrivalCount arrivals;
  MonitorThread monitor(arrivals);
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Owned<UsbInterfaceHandle> printer = findPrinter();
    ASSERT_NE(printer.get(), nullptr);
    std::atomic<int> attempts{0};
    // Not atomic: the closing thread alone writes it while running, and it is read only after that
    // thread's future has been waited for.
    IOReturn lastOpen = kIOReturnSuccess;
    // The handle is the closing thread's until it ends.
    std::future<void> closer = std::async(std::launch::async, [&] {
      while ((lastOpen = UsbInterfaceOpen(printer)) == kIOReturnSuccess) {
        UsbInterfaceClose(printer);
        ++attempts;
        attempts.notify_all();
      }
      // Counts the failed open as well. If the very first open failed, the loop would count
      // nothing and the wait below would never end.
      ++attempts;
      attempts.notify_all();
    });
    // Holds the removal back until the other thread has made an attempt, so that it falls among
    // running opens and closes.
    attempts.wait(0);
    emulated.unplug();
    finishOrDeclareDeadlock(closer, "the thread opening and closing the interface");
    EXPECT_EQ(lastOpen, kIOReturnNoDevice);
    printer.reset();
    EXPECT_EQ(platform::liveObjects().userClients, 0u);

    emulated.plug();
    // Arrivals add up over the rounds, one a plug: round 0 waits for 1, round 4 for 5. Without the
    // wait, the next round could search before the bus knows of the printer.
    ASSERT_TRUE(arrivals.waitFor(round + 1));
  }
}

}  // namespace
}  // namespace ostrel::test
