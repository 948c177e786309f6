// Asynchronous transfers: completed at once when possible, otherwise when data comes, when
// aborted, or when the device leaves; exactly once in every case.
#include <memory>
#include <thread>

#include "SimBusTest.h"

namespace ostrel::test {
namespace {

// What the completions of one transfer reported.
struct Outcome {
  // Counts calls instead of noting that one happened, so a completion delivered twice shows up as
  // well as one that never came.
  int calls = 0;
  // Starts out as success, so it proves nothing until calls has left 0.
  IOReturn status = kIOReturnSuccess;
  std::uint32_t bytes = 0;
};

// Holds two buffers and two outcomes, for tests that keep two transfers in play. These members are
// destroyed before the bus in the base class, and a bus completes its waiting reads when it goes
// away, so no read may outlast the test body and TearDown.
class AsyncTransferTest : public SimBusTest {
 protected:
  // The completion keeps a reference, so the Outcome must live until the transfer has ended.
  // Nothing is locked: a test may read the fields only once the completing call has returned or
  // its thread has been joined.
  static platform::Completion recordInto(Outcome &into) {
    return [&into](IOReturn status, std::uint32_t bytes) {
      ++into.calls;
      into.status = status;
      into.bytes = bytes;
    };
  }
  // A faulty bus could still hold a read when the test ends: end it while its buffer and outcome live.
  void TearDown() override { bus().abort(printer, kPrinterIn); }

  // The fill byte makes writes visible: a buffer still full of 0xEE was not touched.
  sim::Packet buffer = sim::Packet(64, 0xEE);
  Outcome outcome;
  sim::Packet secondBuffer = sim::Packet(64, 0xEE);
  Outcome second;
};

// With a packet already queued, the completion runs before submit returns, so nothing has to be
// waited for. The return value says only that the transfer was accepted; its result comes through
// the completion.
TEST_F(AsyncTransferTest, ReadWithDataWaitingCompletesInsideSubmit) {
  simulator.queueIn(printer, kPrinterIn, bytesOf("ready"));
  ASSERT_EQ(bus().submit(printer, kPrinterIn, buffer.data(), 64, recordInto(outcome)), kIOReturnSuccess);
  EXPECT_EQ(outcome.calls, 1);
  EXPECT_EQ(outcome.status, kIOReturnSuccess);
  EXPECT_EQ(outcome.bytes, 5u);
  EXPECT_EQ(sim::Packet(buffer.begin(), buffer.begin() + 5), bytesOf("ready"));
}

TEST_F(AsyncTransferTest, ReadWaitsForDataQueuedLaterFromAnotherThread) {
  ASSERT_EQ(bus().submit(printer, kPrinterIn, buffer.data(), 64, recordInto(outcome)), kIOReturnSuccess);
  EXPECT_EQ(outcome.calls, 0);
  // The completion runs inside queueIn, on this second thread. The join orders its writes to
  // outcome and buffer before the checks below.
  std::thread device([&] { simulator.queueIn(printer, kPrinterIn, bytesOf("later")); });
  device.join();
  EXPECT_EQ(outcome.calls, 1);
  EXPECT_EQ(outcome.status, kIOReturnSuccess);
  EXPECT_EQ(outcome.bytes, 5u);
  EXPECT_EQ(sim::Packet(buffer.begin(), buffer.begin() + 5), bytesOf("later"));
}

// Each packet ends exactly one read, the oldest. The first read has room for 64 bytes, yet it ends
// with the 3 bytes of "one" and does not wait for "two".
TEST_F(AsyncTransferTest, WaitingReadsAreServedInOrder) {
  ASSERT_EQ(bus().submit(printer, kPrinterIn, buffer.data(), 64, recordInto(outcome)), kIOReturnSuccess);
  ASSERT_EQ(bus().submit(printer, kPrinterIn, secondBuffer.data(), 64, recordInto(second)), kIOReturnSuccess);
  simulator.queueIn(printer, kPrinterIn, bytesOf("one"));
  EXPECT_EQ(outcome.calls, 1);
  EXPECT_EQ(second.calls, 0);
  simulator.queueIn(printer, kPrinterIn, bytesOf("two"));
  EXPECT_EQ(second.bytes, 3u);
  EXPECT_EQ(sim::Packet(secondBuffer.begin(), secondBuffer.begin() + 3), bytesOf("two"));
}

// The completion has run by the time abort returns, so from then on the caller may reuse or free
// the buffer.
TEST_F(AsyncTransferTest, AbortEndsTheReadAndTheBufferIsNeverTouchedAgain) {
  ASSERT_EQ(bus().submit(printer, kPrinterIn, buffer.data(), 64, recordInto(outcome)), kIOReturnSuccess);
  ASSERT_EQ(bus().abort(printer, kPrinterIn), kIOReturnSuccess);
  EXPECT_EQ(outcome.calls, 1);
  EXPECT_EQ(outcome.status, kIOReturnAborted);
  EXPECT_EQ(outcome.bytes, 0u);
  simulator.queueIn(printer, kPrinterIn, bytesOf("too late"));
  EXPECT_EQ(buffer, sim::Packet(64, 0xEE));
  EXPECT_EQ(outcome.calls, 1);
  EXPECT_EQ(read().bytes, bytesOf("too late"));  // the packet waits for the next reader
}

// A read that was already waiting learns of the departure through its completion, while a new one
// is refused by the return value and its completion is not called.
TEST_F(AsyncTransferTest, ReadsWaitingWhenTheDeviceLeavesEndWithNoDevice) {
  ASSERT_EQ(bus().submit(printer, kPrinterIn, buffer.data(), 64, recordInto(outcome)), kIOReturnSuccess);
  simulator.detach(printer);
  EXPECT_EQ(outcome.calls, 1);
  EXPECT_EQ(outcome.status, kIOReturnNoDevice);
  EXPECT_EQ(bus().submit(printer, kPrinterIn, secondBuffer.data(), 64, recordInto(second)), kIOReturnNoDevice);
  EXPECT_EQ(second.calls, 0);
}

TEST_F(AsyncTransferTest, ReadsWaitingWhenTheBusGoesAwayEndWithNoDevice) {
  // A bus of its own, because the fixture's lives until the test is over. The contract pointer
  // used for submit is a temporary, gone before the reset.
  auto shortLived = std::make_unique<sim::SimulatedBus>();
  sim::DeviceId device = shortLived->attach(testPrinter());
  ASSERT_EQ(contractOf(*shortLived)->submit(device, kPrinterIn, buffer.data(), 64, recordInto(outcome)), kIOReturnSuccess);
  shortLived.reset();
  EXPECT_EQ(outcome.calls, 1);
  EXPECT_EQ(outcome.status, kIOReturnNoDevice);
}

// Only one failure is injected, yet the second read stalls too: the endpoint stays halted after
// the first. Both submissions are accepted, and the stall arrives through the completions.
TEST_F(AsyncTransferTest, InjectedFailureAndStallCompleteAtOnce) {
  simulator.failTransfers(printer, kPrinterIn, kIOUSBPipeStalled, 1);
  ASSERT_EQ(bus().submit(printer, kPrinterIn, buffer.data(), 64, recordInto(outcome)), kIOReturnSuccess);
  EXPECT_EQ(outcome.calls, 1);
  EXPECT_EQ(outcome.status, kIOUSBPipeStalled);
  ASSERT_EQ(bus().submit(printer, kPrinterIn, secondBuffer.data(), 64, recordInto(second)), kIOReturnSuccess);
  EXPECT_EQ(second.status, kIOUSBPipeStalled);
  EXPECT_EQ(second.calls, 1);
}

// The limit is the 8 passed to submit, not the 64 bytes the buffer has. A packet of 9 is not cut
// to fit: no byte is copied and the count is 0.
TEST_F(AsyncTransferTest, OversizedPacketEndsTheReadAsAnOverrun) {
  ASSERT_EQ(bus().submit(printer, kPrinterIn, buffer.data(), 8, recordInto(outcome)), kIOReturnSuccess);
  simulator.queueIn(printer, kPrinterIn, sim::Packet(9, 0x11));
  EXPECT_EQ(outcome.status, kIOReturnOverrun);
  EXPECT_EQ(outcome.bytes, 0u);
  EXPECT_EQ(buffer, sim::Packet(64, 0xEE));
}

TEST_F(AsyncTransferTest, WriteIsRecordedAndCompletesWithItsSize) {
  sim::Packet job = bytesOf("async job");
  // The write sets off the responder, whose packet is queued on the IN endpoint, where the read at
  // the end picks it up.
  simulator.setResponder(printer, kPrinterOut, kPrinterIn,
                         [](const std::vector<std::uint8_t> &) { return std::vector<sim::Packet>{{'o', 'k'}}; });
  ASSERT_EQ(bus().submit(printer, kPrinterOut, job.data(), static_cast<std::uint32_t>(job.size()), recordInto(outcome)),
            kIOReturnSuccess);
  EXPECT_EQ(outcome.calls, 1);
  EXPECT_EQ(outcome.status, kIOReturnSuccess);
  EXPECT_EQ(outcome.bytes, job.size());
  EXPECT_EQ(simulator.writes(printer, kPrinterOut), std::vector<sim::Packet>{job});
  EXPECT_EQ(read().bytes, bytesOf("ok"));
}

// The packet "a" ends the first read, whose completion submits the second from inside queueIn; a
// bus that held a non-recursive lock while calling it would deadlock. The second read must then
// wait for "b", since "a" is already used up.
TEST_F(AsyncTransferTest, CompletionMayCallBackIntoTheBus) {
  // A completion that submits the next read, as a caller re-arming its read does.
  ASSERT_EQ(bus().submit(printer, kPrinterIn, buffer.data(), 64,
                         [&](IOReturn, std::uint32_t) {
                           ++outcome.calls;
                           EXPECT_EQ(bus().submit(printer, kPrinterIn, secondBuffer.data(), 64, recordInto(second)),
                                     kIOReturnSuccess);
                         }),
            kIOReturnSuccess);
  simulator.queueIn(printer, kPrinterIn, bytesOf("a"));
  simulator.queueIn(printer, kPrinterIn, bytesOf("b"));
  EXPECT_EQ(outcome.calls, 1);
  EXPECT_EQ(second.calls, 1);
  EXPECT_EQ(secondBuffer[0], 'b');
}

// A submission that does not return success leaves its completion uncalled, so a caller has to
// handle the refusal from the return value alone. An endpoint the printer lacks and an unknown
// device give different codes.
TEST_F(AsyncTransferTest, RefusedSubmissionsNeverComplete) {
  EXPECT_EQ(bus().submit(printer, 0x83, buffer.data(), 64, recordInto(outcome)), kIOReturnBadArgument);
  EXPECT_EQ(bus().submit(printer + 100, kPrinterIn, buffer.data(), 64, recordInto(outcome)), kIOReturnNoDevice);
  EXPECT_EQ(outcome.calls, 0);
  EXPECT_EQ(bus().abort(printer, 0x83), kIOReturnBadArgument);
}

}  // namespace
}  // namespace ostrel::test
