// Departures and arrivals: a device that has left answers every operation with kIOReturnNoDevice
// from the moment the bus learns it (from the departure, or from the answer to an operation),
// transfers under way end that way, a device that comes back is a new attachment, and the
// listener is told of each once.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <thread>

#include "BusContractTest.h"
#include "EventThread.h"

namespace ostrel::test {
namespace {

constexpr auto kBound = std::chrono::seconds(60);

TEST_P(BusContractTest, ADepartedDeviceAnswersEveryOperationWithNoDeviceAndIsListedNoMore) {
  ASSERT_NO_FATAL_FAILURE(startClaimed());
  printer->queueIn(kIn, bytesOf("left behind"));
  ASSERT_NO_FATAL_FAILURE(unplugAndWait());
  EXPECT_EQ(listener.left(), std::vector<platform::DeviceId>{device});
  EXPECT_FALSE(bus().describe(device).has_value());
  EXPECT_TRUE(bus().devices().empty());
  const Read left = read();
  EXPECT_EQ(left.status, kIOReturnNoDevice);
  EXPECT_EQ(left.size, 64u);
  EXPECT_EQ(write(bytesOf("x")), kIOReturnNoDevice);
  EXPECT_EQ(getDescriptor(kUSBDeviceDesc, 0, 0, kUSBDeviceDescLength).status, kIOReturnNoDevice);
  EXPECT_EQ(bus().clearHalt(device, kIn), kIOReturnNoDevice);
  EXPECT_EQ(bus().openDevice(device), kIOReturnNoDevice);
  EXPECT_EQ(bus().claimInterface(device, 0), kIOReturnNoDevice);
  EXPECT_EQ(bus().releaseInterface(device, 0), kIOReturnNoDevice);
  EXPECT_EQ(bus().releaseInterface(device, 0), kIOReturnNoDevice);
  EXPECT_EQ(submitRead(first), kIOReturnNoDevice);
  EXPECT_EQ(bus().abort(device, kIn), kIOReturnNoDevice);
  under->deliverWhatIsReady();
  EXPECT_EQ(first.outcome.calls, 0) << "a refused submission never completes";
}

TEST_P(BusContractTest, ADeviceThatComesBackIsANewAttachment) {
  ASSERT_NO_FATAL_FAILURE(start());
  const platform::DeviceId gone = device;
  ASSERT_NO_FATAL_FAILURE(unplugAndWait());
  printer->plug();
  ASSERT_TRUE(deliverUntil([&] { return !listener.arrived().empty(); }));
  ASSERT_EQ(listener.arrived().size(), 1u);
  const platform::DeviceId back = listener.arrived().front();
  EXPECT_NE(back, gone);
  EXPECT_EQ(printer->id(), back);
  EXPECT_EQ(bus().devices(), std::vector<platform::DeviceId>{back});
  const auto info = bus().describe(back);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->productId(), kProduct);
  // The old attachment stays gone.
  EXPECT_FALSE(bus().describe(gone).has_value());
  EXPECT_EQ(bus().claimInterface(gone, 0), kIOReturnNoDevice);
  EXPECT_EQ(bus().claimInterface(back, 0), kIOReturnSuccess);
}

// The device goes before the bus is told (the kernel already says it is gone when the departure is
// still on its way). Each operation, as the first one after that, reports kIOReturnNoDevice, and
// the attachment is gone from then on; the departure is told once.
struct FirstAfterVanishing {
  const char *name;
  std::function<IOReturn(BusContractTest &, platform::Bus &, platform::DeviceId)> operation;
};

const FirstAfterVanishing kFirstOperations[] = {
    {"ReleasingTheInterface",
     [](BusContractTest &, platform::Bus &bus, platform::DeviceId id) { return bus.releaseInterface(id, 0); }},
    {"AWrite",
     [](BusContractTest &, platform::Bus &bus, platform::DeviceId id) {
       std::uint8_t byte = 0x1B;
       std::uint32_t size = 1;
       return bus.transfer(id, kOut, &byte, &size, 0, 1000);
     }},
    {"ARead",
     [](BusContractTest &, platform::Bus &bus, platform::DeviceId id) {
       Bytes buffer(64);
       std::uint32_t size = 64;
       return bus.transfer(id, kIn, buffer.data(), &size, 0, 1000);
     }},
    {"AControlRequest",
     [](BusContractTest &, platform::Bus &bus, platform::DeviceId id) {
       Bytes descriptor(kUSBDeviceDescLength);
       std::uint32_t done = 0;
       return bus.controlRequest(id, {kStandardIn, kUSBRqGetDescriptor, kUSBDeviceDesc << 8, 0, kUSBDeviceDescLength},
                                 descriptor.data(), 1000, &done);
     }},
    {"ClearingAHalt",
     [](BusContractTest &, platform::Bus &bus, platform::DeviceId id) { return bus.clearHalt(id, kIn); }},
    {"SubmittingARead",
     [](BusContractTest &, platform::Bus &bus, platform::DeviceId id) {
       static Bytes buffer(64);  // a refused submission never writes it
       return bus.submit(id, kIn, buffer.data(), 64, [](IOReturn, std::uint32_t) {});
     }},
};

TEST_P(BusContractTest, TheFirstOperationAfterTheDeviceVanishedSaysNoDeviceAndTheDepartureIsToldOnce) {
  ASSERT_NO_FATAL_FAILURE(start());
  std::vector<platform::DeviceId> attachments;
  for (const FirstAfterVanishing &c : kFirstOperations) {
    SCOPED_TRACE(c.name);
    const platform::DeviceId id = printer->id();
    attachments.push_back(id);
    ASSERT_EQ(bus().claimInterface(id, 0), kIOReturnSuccess);
    printer->vanish();
    EXPECT_EQ(c.operation(*this, bus(), id), kIOReturnNoDevice);
    EXPECT_FALSE(bus().describe(id).has_value());
    EXPECT_TRUE(bus().devices().empty());
    std::uint8_t byte = 0;
    std::uint32_t size = 1;
    EXPECT_EQ(bus().transfer(id, kOut, &byte, &size, 0, 100), kIOReturnNoDevice);
    EXPECT_EQ(bus().releaseInterface(id, 0), kIOReturnNoDevice);

    printer->unplug();
    ASSERT_TRUE(deliverUntil([&] { return listener.left().size() == attachments.size(); }));
    EXPECT_EQ(listener.left(), attachments);
    printer->plug();
    ASSERT_TRUE(deliverUntil([&] { return listener.arrived().size() == attachments.size(); }));
  }
}

TEST_P(BusContractTest, AnAsynchronousReadPendingWhenTheDeviceLeavesCompletesWithNoDevice) {
  ASSERT_NO_FATAL_FAILURE(startClaimed());
  ASSERT_EQ(submitRead(first), kIOReturnSuccess);
  printer->unplug();
  ASSERT_TRUE(deliverUntil([&] { return first.outcome.calls > 0 && !listener.left().empty(); }));
  EXPECT_EQ(first.outcome.calls, 1);
  EXPECT_EQ(first.outcome.status, kIOReturnNoDevice);
  EXPECT_EQ(bus().abort(device, kIn), kIOReturnNoDevice);
  EXPECT_EQ(submitRead(second), kIOReturnNoDevice);
  under->deliverWhatIsReady();
  EXPECT_EQ(first.outcome.calls, 1);
  EXPECT_EQ(second.outcome.calls, 0);
}

TEST_P(BusContractTest, ASynchronousReadWaitingWhenTheDeviceLeavesEndsWithNoDevice) {
  if (!under->readsWait()) GTEST_SKIP() << kReadsNeverWait;
  ASSERT_NO_FATAL_FAILURE(startClaimed());
  std::future<void> unplugger = std::async(std::launch::async, [&] {
    ASSERT_TRUE(eventually([&] { return printer->transfersUnderWay() > 0; }));
    printer->unplug();
  });
  const Read pulled = read(kIn, 64, 600000, 0);  // far longer than any test runs
  unplugger.get();
  EXPECT_EQ(pulled.status, kIOReturnNoDevice);
  EXPECT_EQ(pulled.size, 64u);
  EXPECT_EQ(pulled.buffer, Bytes(72, 0xEE));
  ASSERT_TRUE(deliverUntil([&] { return !listener.left().empty(); }));
  EXPECT_EQ(read().status, kIOReturnNoDevice);
  EXPECT_EQ(bus().releaseInterface(device, 0), kIOReturnNoDevice);
  EXPECT_EQ(bus().releaseInterface(device, 0), kIOReturnNoDevice);
}

// By the time the listener hears of a departure, the bus has forgotten the device; when it hears
// of an arrival, the bus describes it. A listener taken away hears nothing more.
TEST_P(BusContractTest, TheListenerIsToldOfEachArrivalAndDepartureOnceAndNothingOnceRemoved) {
  ASSERT_NO_FATAL_FAILURE(start());
  listener.describeOn(&bus());
  const platform::DeviceId gone = device;
  ASSERT_NO_FATAL_FAILURE(unplugAndWait());
  printer->plug();
  ASSERT_TRUE(deliverUntil([&] { return !listener.arrived().empty(); }));
  const platform::DeviceId back = listener.arrived().front();
  using Event = RecordingListener::Event;
  EXPECT_EQ(listener.events(), (std::vector<Event>{{false, gone, false}, {true, back, true}}));

  bus().setListener(nullptr);
  printer->unplug();
  ASSERT_TRUE(deliverUntil([&] { return !bus().describe(back).has_value(); }));
  under->deliverWhatIsReady();
  EXPECT_EQ(listener.events().size(), 2u);
}

// What a closing thread does on the printer, over and over, while it goes: open something and
// close it again. The departure is handled in the bus's event handling on another thread, and a
// close may wait for that handling, so neither may wait for the other. A round that has not
// finished within the bound has deadlocked: the program ends with a message, since threads that
// wait for each other can never be joined.
struct Closing {
  const char *name;
  bool claimRefused;  // another program holds the interface, so every claim fails
  std::function<std::vector<IOReturn>(platform::Bus &, platform::DeviceId)> attempt;
  std::set<IOReturn> allowed;  // the statuses an attempt may give while the printer goes
};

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
  // Needs no open: a bus that opens the device for the request closes it again.
  std::uint8_t descriptor[kUSBDeviceDescLength];
  std::uint32_t done = 0;
  const platform::ControlSetup setup{kStandardIn, kUSBRqGetDescriptor, kUSBDeviceDesc << 8, 0, sizeof descriptor};
  return {bus.controlRequest(device, setup, descriptor, 1000, &done)};
}

std::vector<IOReturn> claimRefused(platform::Bus &bus, platform::DeviceId device) {
  return {bus.claimInterface(device, 0)};
}

const Closing kClosings[] = {
    {"ReleasingTheInterface", false, claimAndRelease, {kIOReturnSuccess, kIOReturnNoDevice}},
    {"ClosingTheDevice", false, openAndClose, {kIOReturnSuccess, kIOReturnNoDevice}},
    {"AfterAControlRequest", false, readTheDeviceDescriptor, {kIOReturnSuccess, kIOReturnNoDevice}},
    {"AfterARefusedClaim", true, claimRefused, {kIOReturnExclusiveAccess, kIOReturnNoDevice}},
};

constexpr int kRounds = 10;

TEST_P(BusContractTest, ClosingOnOneThreadWhileTheDepartureIsHandledOnAnother) {
  ASSERT_NO_FATAL_FAILURE(start());
  std::unique_ptr<EventThread> events;
  if (CFRunLoopSourceRef source = bus().eventSource()) events = std::make_unique<EventThread>(source);
  std::size_t departures = 0;
  for (const Closing &closing : kClosings) {
    SCOPED_TRACE(closing.name);
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      printer->holdInterfaceElsewhere(0, closing.claimRefused);
      const platform::DeviceId id = printer->id();
      const std::size_t departuresBefore = departures;
      std::atomic<int> attempts{0};
      std::vector<IOReturn> statuses;
      std::future<void> closer = std::async(std::launch::async, [&] {
        while (listener.left().size() <= departuresBefore) {
          for (IOReturn status : closing.attempt(bus(), id)) statuses.push_back(status);
          ++attempts;
          attempts.notify_all();
        }
      });
      attempts.wait(0);  // the closing thread is at work before the printer goes
      printer->unplug();
      ASSERT_TRUE(listener.waitForDepartures(++departures, kBound));
      if (closer.wait_for(kBound) != std::future_status::ready) {
        std::fprintf(stderr, "deadlock: the closing thread did not finish within %lld s of the printer's removal\n",
                     static_cast<long long>(kBound.count()));
        std::abort();
      }
      closer.get();
      EXPECT_EQ(listener.left().back(), id);
      for (IOReturn status : statuses) EXPECT_TRUE(closing.allowed.count(status)) << std::hex << status;
      EXPECT_EQ(bus().claimInterface(id, 0), kIOReturnNoDevice);
      EXPECT_FALSE(bus().describe(id).has_value());

      printer->plug();
      ASSERT_TRUE(listener.waitForArrivals(departures, kBound));
      ASSERT_NE(printer->id(), 0u);
    }
  }
}

}  // namespace
}  // namespace ostrel::test
