// A printer that leaves while a transfer waits for it: the transfer ends at once and says the
// device is gone, whether it is a timed read, a read with a budget, an exchange or an asynchronous
// read. The printer is pulled from another thread once the read is seen waiting on the bus.
#include <chrono>
#include <thread>

#include "InterfaceFixture.h"

namespace ostrel::test {
namespace {

// Far longer than any test runs: a read that ends must have been ended by the departure.
constexpr UInt32 kLongWaitMs = 600000;

class DepartureTest : public InterfaceTest {
 protected:
  void SetUp() override {
    InterfaceTest::SetUp();
    bus->setRealTime(true);  // reads really wait, as for a person
    openPrinter();
  }

  // Waits until a read waits on the printer's IN endpoint; the clock only guards against a hang.
  bool readWaiting() const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (bus->readsWaiting(printerId, kIn) == 0) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::yield();
    }
    return true;
  }
  // Pulls the printer out as soon as a read waits for it.
  std::thread unplugWhenReadWaits() {
    return std::thread([this] {
      if (readWaiting()) bus->detach(printerId);
    });
  }
  // Each logged read ended because the device left, not by a timeout; no clearing was tried.
  void expectReadsEndedByTheDeparture(std::size_t reads) const {
    EXPECT_EQ(statusesOf("ReadPipeTO"), std::vector<IOReturn>(reads, kIOReturnNoDevice));
    EXPECT_EQ(count("ClearPipeStallBothEnds"), 0u);
  }
};

TEST_F(DepartureTest, ATimedReadEndsWithNoDevice) {
  std::thread unplugger = unplugWhenReadWaits();
  auto data = mutableData();
  const IOReturn status = UsbInterfaceReadTO(object, data, kLongWaitMs, 0);
  unplugger.join();
  EXPECT_EQ(status, kIOReturnNoDevice);
  EXPECT_TRUE(bytesOf(data).empty());
  EXPECT_EQ(object->GetStatus(), kIOReturnNoDevice);
  expectReadsEndedByTheDeparture(1);
}

TEST_F(DepartureTest, AReadWithABudgetStopsAtTheDepartureAndKeepsWhatCameBefore) {
  bus->queueIn(printerId, kIn, pattern(64));  // a full packet: the read goes on for more
  std::thread unplugger = unplugWhenReadWaits();
  auto data = mutableData();
  const CFIndex length = UsbInterfaceRead(object, data, kLongWaitMs, 0);
  unplugger.join();
  EXPECT_EQ(length, 64);
  EXPECT_EQ(bytesOf(data), pattern(64));
  EXPECT_EQ(object->GetStatus(), kIOReturnNoDevice);
  // One read got the packet, the next ended with the departure; no slice of the budget was tried after it.
  EXPECT_EQ(statusesOf("ReadPipeTO"), (std::vector<IOReturn>{kIOReturnSuccess, kIOReturnNoDevice}));
}

TEST_F(DepartureTest, AnExchangeWhoseAnswerNeverComesEndsWithNoDevice) {
  object->Close();
  platform::clearCallLog();
  std::thread unplugger = unplugWhenReadWaits();
  auto request = mutableData(pattern(3));
  auto response = mutableData();
  const IOReturn status = UsbInterfaceSendDataAndReturnResponse(object, request, response, 0, kLongWaitMs);
  unplugger.join();
  EXPECT_EQ(status, kIOReturnNoDevice);
  EXPECT_TRUE(bytesOf(response).empty());
  EXPECT_EQ(bus->writes(printerId, kOut).size(), 1u) << "the request went out before the printer left";
}

struct Completion {
  int calls = 0;
  IOReturn status = kIOReturnSuccess;
  static void callback(IOReturn status, CFMutableDataRef, void *refCon) {
    auto *self = static_cast<Completion *>(refCon);
    ++self->calls;
    self->status = status;
  }
};

TEST_F(DepartureTest, AnAsynchronousReadCompletesWithNoDeviceAndIsNotArmedAgain) {
  auto data = mutableData();
  Completion completion;
  ASSERT_EQ(object->RegisterAsyncReadCallback(&Completion::callback, data, &completion), kIOReturnSuccess);
  std::thread unplugger = unplugWhenReadWaits();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (completion.calls == 0 && std::chrono::steady_clock::now() < deadline)
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.1, true);
  unplugger.join();
  // Whatever else the run loop may hand out is handed out before the counts are read.
  CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, true);
  EXPECT_EQ(completion.calls, 1);
  EXPECT_EQ(completion.status, kIOReturnNoDevice);
  EXPECT_EQ(count("ReadPipeAsync"), 1u) << "a read of a device that left is not armed again";
  object->DisarmAsyncReadCallback();
}

TEST_F(DepartureTest, ADirectAsynchronousReadCompletesWithNoDevice) {
  struct Seen {
    int calls = 0;
    IOReturn status = kIOReturnSuccess;
  } seen;
  UInt8 buffer[64];
  ASSERT_EQ(object->RegisterAsyncReadCallback(
                [](void *refCon, IOReturn status, void *) {
                  auto *self = static_cast<Seen *>(refCon);
                  ++self->calls;
                  self->status = status;
                },
                buffer, &seen),
            kIOReturnSuccess);
  std::thread unplugger = unplugWhenReadWaits();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (seen.calls == 0 && std::chrono::steady_clock::now() < deadline)
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.1, true);
  unplugger.join();
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.status, kIOReturnNoDevice);
  object->DisarmAsyncReadCallback();
}

}  // namespace
}  // namespace ostrel::test
