// Asynchronous transfers: completions come out of libusb's event handling, which the bus's
// event source runs from the caller's run loop; abort returns only once they are done.
#include <atomic>

#include "EmulatedBusFixture.h"

namespace ostrel::test {
namespace {

// Records how a transfer ended and how often its completion ran. The tests wait on the call count
// and then check that it is exactly 1, since a completion that ran twice would be as wrong as one
// that never ran.
struct Outcome {
  std::atomic<int> calls{0};
  std::atomic<IOReturn> status{kIOReturnSuccess};
  std::atomic<std::uint32_t> bytes{0};

  platform::Completion completion() {
    // The lambda keeps a pointer to this Outcome, which must therefore stay in place until the
    // transfer has completed or been aborted.
    return [this](IOReturn s, std::uint32_t moved) {
      status = s;
      bytes = moved;
      // The count is raised last, so whoever sees it above 0 also finds the status and byte count
      // filled in.
      ++calls;
    };
  }
};

class AsyncTest : public EmulatedBusTest {
 protected:
  void SetUp() override {
    EmulatedBusTest::SetUp();
    // A skip in the base SetUp returns from that function alone, so it has to be checked here
    // before the missing bus is used.
    if (IsSkipped()) return;
    printer = &addPrinter();
    startBus();
    device = onlyDevice();
    // Without the claim, submit would answer kIOReturnNotOpen.
    ASSERT_EQ(bus->claimInterface(device, 0), kIOReturnSuccess);
  }

  EmulatedPrinter *printer = nullptr;
  platform::DeviceId device = 0;
};

TEST_F(AsyncTest, AReadCompletesThroughTheRunLoop) {
  Bytes buffer(64, 0xEE);
  Outcome outcome;
  ASSERT_EQ(bus->submit(device, kBulkIn, buffer.data(), 64, outcome.completion()), kIOReturnSuccess);
  // Nothing arrives while the device has nothing to say.
  CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.05, false);
  EXPECT_EQ(outcome.calls, 0);

  printer->queueIn(kBulkIn, {'r', 'e', 'a', 'd', 'y'});
  ASSERT_TRUE(runLoopUntil([&] { return outcome.calls > 0; }));
  EXPECT_EQ(outcome.calls, 1);
  EXPECT_EQ(outcome.status, kIOReturnSuccess);
  EXPECT_EQ(outcome.bytes, 5u);
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 5), "ready");
  // The fill value is still there behind the 5 received bytes, so the transfer wrote no further
  // than it reported.
  EXPECT_EQ(buffer[5], 0xEE);
}

TEST_F(AsyncTest, AWriteCompletesWithItsByteCount) {
  Bytes job(100, 0x1B);
  Outcome outcome;
  ASSERT_EQ(bus->submit(device, kBulkOut, job.data(), 100, outcome.completion()), kIOReturnSuccess);
  ASSERT_TRUE(runLoopUntil([&] { return outcome.calls > 0; }));
  EXPECT_EQ(outcome.status, kIOReturnSuccess);
  EXPECT_EQ(outcome.bytes, 100u);
  EXPECT_EQ(printer->writes(), std::vector<Bytes>{job});
}

// Once abort has returned, no completion may still be due, because the caller is then free to drop
// the buffers and outcomes.
TEST_F(AsyncTest, AbortCompletesPendingReadsBeforeItReturns) {
  Bytes first(64), second(64);
  Outcome a, b;
  ASSERT_EQ(bus->submit(device, kBulkIn, first.data(), 64, a.completion()), kIOReturnSuccess);
  ASSERT_EQ(bus->submit(device, kBulkIn, second.data(), 64, b.completion()), kIOReturnSuccess);
  ASSERT_EQ(bus->abort(device, kBulkIn), kIOReturnSuccess);
  // No run of the run loop in between: abort itself waited for both.
  EXPECT_EQ(a.calls, 1);
  EXPECT_EQ(b.calls, 1);
  EXPECT_EQ(a.status, kIOReturnAborted);
  EXPECT_EQ(b.status, kIOReturnAborted);
  EXPECT_EQ(printer->urbsInFlight(), 0u);
  // Data that comes later is left for the next read.
  printer->queueIn(kBulkIn, {7});
  // The size goes in as the room in the buffer and comes back as the bytes moved. A read left
  // behind by abort would have taken the byte instead.
  std::uint32_t size = 64;
  EXPECT_EQ(bus->transfer(device, kBulkIn, first.data(), &size, 0, 1000), kIOReturnSuccess);
  EXPECT_EQ(size, 1u);
}

// The stall ends the read with its own status and no bytes, rather than leaving it pending.
TEST_F(AsyncTest, AStalledReadCompletesWithTheStall) {
  printer->stall(kBulkIn);
  Bytes buffer(64);
  Outcome outcome;
  ASSERT_EQ(bus->submit(device, kBulkIn, buffer.data(), 64, outcome.completion()), kIOReturnSuccess);
  ASSERT_TRUE(runLoopUntil([&] { return outcome.calls > 0; }));
  EXPECT_EQ(outcome.status, kIOUSBPipeStalled);
  EXPECT_EQ(outcome.bytes, 0u);
}

// Releasing has the same duty as abort: the pending read completes as aborted before the call
// returns, without a turn of the run loop. A later submit is refused until the interface is
// claimed again.
TEST_F(AsyncTest, ReleasingTheInterfaceEndsWhatIsPending) {
  Bytes buffer(64);
  Outcome outcome;
  ASSERT_EQ(bus->submit(device, kBulkIn, buffer.data(), 64, outcome.completion()), kIOReturnSuccess);
  ASSERT_EQ(bus->releaseInterface(device, 0), kIOReturnSuccess);
  EXPECT_EQ(outcome.calls, 1);
  EXPECT_EQ(outcome.status, kIOReturnAborted);
  EXPECT_EQ(bus->submit(device, kBulkIn, buffer.data(), 64, outcome.completion()), kIOReturnNotOpen);
}

}  // namespace
}  // namespace ostrel::test
