// A printer pulled out while one thread handles libusb's events from its run loop and another
// closes what it had opened on the printer: the departure is handled inside libusb's event
// handling, and a close waits for that handling, so neither may wait for the other. Each case
// runs several rounds, the closing thread closing again and again until the departure has been
// told. A round that has not finished within a minute has deadlocked: the program ends with a
// message, since threads that wait for each other can never be joined.
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <ostream>
#include <set>
#include <thread>

#include "EmulatedBusFixture.h"
#include "OstrelUsbXface/platform/CoreFoundation.h"
#include "bus/LibusbStart.h"

namespace ostrel::test {
namespace {

constexpr int kRounds = 10;

// A thread that runs its own run loop with a bus's event source in it until destroyed, as a
// program's event thread does.
class EventThread {
 public:
  explicit EventThread(CFRunLoopSourceRef source) : thread_([this, source] { run(source); }) {}
  ~EventThread() {
    stop_ = true;
    thread_.join();
  }
  EventThread(const EventThread &) = delete;
  EventThread &operator=(const EventThread &) = delete;

 private:
  void run(CFRunLoopSourceRef source) {
    CFRunLoopAddSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
    while (!stop_) CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.02, true);
    CFRunLoopRemoveSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
  }

  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// What the closing thread does on the printer, over and over: open something and close it again.
struct Closing {
  const char *name;
  bool claimRefused;  // another program holds the interface, so every claim fails
  std::function<std::vector<IOReturn>(platform::Bus &, platform::DeviceId)> attempt;
  std::set<IOReturn> allowed;  // the statuses an attempt may give while the printer goes
};

void PrintTo(const Closing &closing, std::ostream *out) { *out << closing.name; }

std::vector<IOReturn> claimAndRelease(platform::Bus &bus, platform::DeviceId device) {
  const IOReturn claimed = bus.claimInterface(device, 0);
  if (claimed != kIOReturnSuccess) return {claimed};
  return {claimed, bus.releaseInterface(device, 0)};
}

std::vector<IOReturn> openAndClose(platform::Bus &bus, platform::DeviceId device) {
  const IOReturn opened = bus.openDevice(device);
  if (opened != kIOReturnSuccess) return {opened};
  return {opened, bus.closeDevice(device)};
}

std::vector<IOReturn> readTheDeviceDescriptor(platform::Bus &bus, platform::DeviceId device) {
  // Needs no open: the bus opens the device for the request and closes it again.
  std::uint8_t descriptor[18];
  std::uint32_t done = 0;
  const platform::ControlSetup setup{0x80, kUSBRqGetDescriptor, kUSBDeviceDesc << 8, 0, sizeof descriptor};
  return {bus.controlRequest(device, setup, descriptor, 1000, &done)};
}

std::vector<IOReturn> claimRefused(platform::Bus &bus, platform::DeviceId device) {
  return {bus.claimInterface(device, 0)};
}

class UnplugRaceTest : public EmulatedBusTest, public ::testing::WithParamInterface<Closing> {};

TEST_P(UnplugRaceTest, ClosingWhileTheEventThreadHandlesTheDeparture) {
  const Closing &closing = GetParam();
  EmulatedPrinter &printer = addPrinter();
  printer.holdInterfaceElsewhere(closing.claimRefused);
  startBus();
  platform::DeviceId device = onlyDevice();
  EventThread events(bus->eventSource());

  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::size_t departuresBefore = static_cast<std::size_t>(round);
    std::atomic<int> attempts{0};
    std::vector<IOReturn> statuses;
    std::future<void> closer = std::async(std::launch::async, [&] {
      while (listener.left().size() <= departuresBefore) {
        for (IOReturn status : closing.attempt(*bus, device)) statuses.push_back(status);
        ++attempts;
        attempts.notify_all();
      }
    });
    attempts.wait(0);  // the closing thread is at work before the printer goes
    printer.unplug();
    finishOrDeclareDeadlock(closer, "the closing thread");
    ASSERT_TRUE(listener.waitForDepartures(departuresBefore + 1, kDeadlockBound));
    EXPECT_EQ(listener.left().back(), device);
    for (IOReturn status : statuses) EXPECT_TRUE(closing.allowed.count(status)) << std::hex << status;
    EXPECT_EQ(bus->claimInterface(device, 0), kIOReturnNoDevice);
    EXPECT_FALSE(bus->describe(device).has_value());

    printer.plug();
    ASSERT_TRUE(listener.waitForArrivals(static_cast<std::size_t>(round) + 1, kDeadlockBound));
    device = listener.arrived().back();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Closings, UnplugRaceTest,
    ::testing::Values(Closing{"ReleasingTheInterface", false, claimAndRelease, {kIOReturnSuccess, kIOReturnNoDevice}},
                      Closing{"ClosingTheDevice", false, openAndClose, {kIOReturnSuccess, kIOReturnNoDevice}},
                      Closing{"AfterAControlRequest", false, readTheDeviceDescriptor,
                              {kIOReturnSuccess, kIOReturnNoDevice}},
                      Closing{"AfterARefusedClaim", true, claimRefused, {kIOReturnExclusiveAccess, kIOReturnNoDevice}}),
    [](const ::testing::TestParamInfo<Closing> &param) { return param.param.name; });

// Two buses over libusb's default context share its event handling: a departure handled from
// one bus's event source runs the hot-plug callbacks of both. The other one is destroyed
// meanwhile, with the printer's interface still claimed.
using BusDestructionRaceTest = EmulatedTestbedTest;

TEST_F(BusDestructionRaceTest, ABusIsDestroyedWhileAnotherHandlesTheDeparture) {
  EmulatedPrinter &printer = addPrinter();
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    IOReturn status = kIOReturnError;
    std::shared_ptr<platform::Bus> doomed = platform::makeLibusbBus(&status);
    ASSERT_EQ(status, kIOReturnSuccess);
    std::shared_ptr<platform::Bus> survivor = platform::makeLibusbBus(&status);
    ASSERT_EQ(status, kIOReturnSuccess);
    RecordingListener listener;
    survivor->setListener(&listener);
    const auto ids = doomed->devices();
    ASSERT_EQ(ids.size(), 1u);
    ASSERT_EQ(doomed->claimInterface(ids.front(), 0), kIOReturnSuccess);
    {
      EventThread events(survivor->eventSource());
      printer.unplug();
      std::future<void> destroyed = std::async(std::launch::async, [&] { doomed.reset(); });
      finishOrDeclareDeadlock(destroyed, "destroying the bus");
      ASSERT_TRUE(listener.waitForDepartures(1, kDeadlockBound));
    }
    survivor->setListener(nullptr);
    survivor.reset();
    printer.plug();
  }
}

}  // namespace
}  // namespace ostrel::test
