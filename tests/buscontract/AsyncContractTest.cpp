// Asynchronous transfers: each accepted one completes exactly once, reads in the order they were
// submitted; abort completes what is pending before it returns and no more is written into those
// buffers.
#include <thread>

#include "BusContractTest.h"

namespace ostrel::test {
namespace {

TEST_P(BusContractTest, AReadCompletesOnceWithTheDataThatCameLater) {
  ASSERT_NO_FATAL_FAILURE(startClaimed());
  ASSERT_EQ(submitRead(first), kIOReturnSuccess);
  // Shows that the read is really pending before any data exists; otherwise a completion made at
  // submission could pass for the later one.
  under->deliverWhatIsReady();
  EXPECT_EQ(first.outcome.calls, 0) << "nothing arrives while the device has nothing to say";
  // Queued from a second thread, because the data may arrive from anywhere, and joined at once so
  // that the packet is in place before this thread delivers.
  std::thread([&] { printer->queueIn(kIn, bytesOf("ready")); }).join();
  ASSERT_TRUE(deliverUntil([&] { return first.outcome.calls > 0; }));
  // One more delivery after the completion, so that a second completion of the same read would be
  // counted.
  under->deliverWhatIsReady();
  EXPECT_EQ(first.outcome.calls, 1);
  EXPECT_EQ(first.outcome.status, kIOReturnSuccess);
  EXPECT_EQ(first.outcome.bytes, 5u);
  EXPECT_EQ(Bytes(first.buffer.begin(), first.buffer.begin() + 5), bytesOf("ready"));
  // The byte after the five received still holds the filler: the bus wrote only what it reported.
  EXPECT_EQ(first.buffer[5], 0xEE);
}

TEST_P(BusContractTest, WaitingReadsAreServedInTheOrderTheyWereSubmitted) {
  ASSERT_NO_FATAL_FAILURE(startClaimed());
  ASSERT_EQ(submitRead(first), kIOReturnSuccess);
  ASSERT_EQ(submitRead(second), kIOReturnSuccess);
  printer->queueIn(kIn, bytesOf("one"));
  ASSERT_TRUE(deliverUntil([&] { return first.outcome.calls > 0; }));
  // A short packet ends one read only. This extra delivery gives a bus that wrongly completed both
  // reads the chance to show it.
  under->deliverWhatIsReady();
  EXPECT_EQ(second.outcome.calls, 0);
  printer->queueIn(kIn, bytesOf("two"));
  ASSERT_TRUE(deliverUntil([&] { return second.outcome.calls > 0; }));
  EXPECT_EQ(Bytes(first.buffer.begin(), first.buffer.begin() + 3), bytesOf("one"));
  EXPECT_EQ(second.outcome.bytes, 3u);
  EXPECT_EQ(Bytes(second.buffer.begin(), second.buffer.begin() + 3), bytesOf("two"));
}

TEST_P(BusContractTest, AWriteCompletesWithItsSizeAndIsAnsweredAsASynchronousOne) {
  ASSERT_NO_FATAL_FAILURE(startClaimed());
  // Set before the write is submitted, so the answer cannot be missed. It goes to the IN
  // endpoint's queue, where the synchronous read at the end collects it.
  printer->setResponder(kOut, kIn, [](const Bytes &) { return std::vector<Bytes>{bytesOf("ok")}; });
  const Bytes job(100, 0x1B);
  // The transfer uses the fixture's buffer and not `job`, because the buffer must live until the
  // completion, and the fixture's outlives a case that fails early.
  first.buffer = job;
  ASSERT_EQ(bus().submit(device, kOut, first.buffer.data(), 100, first.outcome.completion()), kIOReturnSuccess);
  ASSERT_TRUE(deliverUntil([&] { return first.outcome.calls > 0; }));
  EXPECT_EQ(first.outcome.calls, 1);
  EXPECT_EQ(first.outcome.status, kIOReturnSuccess);
  EXPECT_EQ(first.outcome.bytes, 100u);
  EXPECT_EQ(printer->writes(), std::vector<Bytes>{job});
  EXPECT_EQ(read().bytes(), bytesOf("ok"));
}

TEST_P(BusContractTest, AbortCompletesEveryPendingReadBeforeItReturnsAndTheirBuffersStayUntouched) {
  ASSERT_NO_FATAL_FAILURE(startClaimed());
  ASSERT_EQ(submitRead(first), kIOReturnSuccess);
  ASSERT_EQ(submitRead(second), kIOReturnSuccess);
  // Two reads are pending, so an abort that ended only the one being served would leave `second`
  // without its completion.
  ASSERT_EQ(bus().abort(device, kIn), kIOReturnSuccess);
  // Nothing delivered in between: abort itself waited for both.
  for (PendingTransfer *transfer : {&first, &second}) {
    EXPECT_EQ(transfer->outcome.calls, 1);
    EXPECT_EQ(transfer->outcome.status, kIOReturnAborted);
    EXPECT_EQ(transfer->outcome.bytes, 0u);
  }
  EXPECT_EQ(printer->transfersUnderWay(), 0u);
  // Queued only after the abort: a read still alive somewhere would take this packet and write it
  // over the filler.
  printer->queueIn(kIn, bytesOf("too late"));
  under->deliverWhatIsReady();
  EXPECT_EQ(first.buffer, Bytes(64, 0xEE));
  EXPECT_EQ(second.buffer, Bytes(64, 0xEE));
  EXPECT_EQ(first.outcome.calls, 1);
  EXPECT_EQ(second.outcome.calls, 1);
  EXPECT_EQ(read().bytes(), bytesOf("too late")) << "the packet waits for the next reader";
}

TEST_P(BusContractTest, AReadOfAStalledEndpointCompletesWithTheStallUntilItIsCleared) {
  ASSERT_NO_FATAL_FAILURE(startClaimed());
  printer->stall(kIn);
  // The second read is submitted after the first has failed, which shows that reporting the stall
  // does not clear it.
  for (PendingTransfer *transfer : {&first, &second}) {
    ASSERT_EQ(submitRead(*transfer), kIOReturnSuccess);
    ASSERT_TRUE(deliverUntil([&] { return transfer->outcome.calls > 0; }));
    EXPECT_EQ(transfer->outcome.calls, 1);
    EXPECT_EQ(transfer->outcome.status, kIOUSBPipeStalled);
    EXPECT_EQ(transfer->outcome.bytes, 0u);
  }
}

// A read that an abort ends hands over the full packets it received.
TEST_P(BusContractTest, AbortHandsOverTheFullPacketsAReadReceived) {
  ASSERT_NO_FATAL_FAILURE(startClaimed());
  // Room for two full packets and 8 bytes more, so that one full packet neither fills the read
  // nor, being no short packet, ends it.
  ASSERT_EQ(submitRead(first, 2 * kPacketSize + 8), kIOReturnSuccess);
  printer->queueIn(kIn, Bytes(kPacketSize, 0x44));
  ASSERT_TRUE(eventually([&] { return printer->transfersUnderWay() > 0; }));
  under->deliverWhatIsReady();
  EXPECT_EQ(first.outcome.calls, 0) << "a full packet leaves the read open";
  ASSERT_EQ(bus().abort(device, kIn), kIOReturnSuccess);
  ASSERT_TRUE(deliverUntil([&] { return first.outcome.calls > 0; }));
  EXPECT_EQ(first.outcome.status, kIOReturnAborted);
  // Fatal on a mismatch, as the comparison below is only meaningful for exactly one packet of
  // data.
  ASSERT_EQ(first.outcome.bytes, kPacketSize);
  EXPECT_EQ(Bytes(first.buffer.begin(), first.buffer.begin() + kPacketSize), Bytes(kPacketSize, 0x44));
}

// Writes waiting on a device that takes nothing end together at an abort, and none of them
// reaches the device.
TEST_P(BusContractTest, AbortEndsWritesThatWaitOnADeviceThatTakesNothingWithNothingSent) {
  ASSERT_NO_FATAL_FAILURE(startClaimed());
  // On a bus in virtual time a write ends at once, so there would be nothing pending to abort.
  if (!printer->takeNothing()) GTEST_SKIP() << kReadsNeverWait;
  for (PendingTransfer *write : {&first, &second}) {
    write->buffer = Bytes(64, 0x1B);
    ASSERT_EQ(bus().submit(device, kOut, write->buffer.data(), 64, write->outcome.completion()), kIOReturnSuccess);
  }
  // Both writes must have reached the device's side first; an earlier abort would not show that it
  // ends several at once.
  ASSERT_TRUE(eventually([&] { return printer->transfersUnderWay() >= 2; }));
  ASSERT_EQ(bus().abort(device, kOut), kIOReturnSuccess);
  ASSERT_TRUE(deliverUntil([&] { return first.outcome.calls > 0 && second.outcome.calls > 0; }));
  for (PendingTransfer *write : {&first, &second}) {
    EXPECT_EQ(write->outcome.calls, 1);
    EXPECT_EQ(write->outcome.status, kIOReturnAborted);
    EXPECT_EQ(write->outcome.bytes, 0u);
  }
  // Zero bytes reported must also be true of the device: no part of either write was recorded
  // there.
  EXPECT_TRUE(printer->writes().empty());
  EXPECT_EQ(printer->transfersUnderWay(), 0u);
}

// An overrun ends the read; the bus never writes more than the room it was given.
TEST_P(BusContractTest, APacketLargerThanTheRoomEndsTheReadAsAnOverrun) {
  ASSERT_NO_FATAL_FAILURE(startClaimed());
  ASSERT_EQ(submitRead(first, 8), kIOReturnSuccess);
  // Nine bytes for a room of eight, the smallest possible overrun.
  printer->queueIn(kIn, Bytes(9, 0x11));
  ASSERT_TRUE(deliverUntil([&] { return first.outcome.calls > 0; }));
  EXPECT_EQ(first.outcome.status, kIOReturnOverrun);
  // How much of the packet is handed over is left to each bus, as long as it stays within the
  // room.
  EXPECT_LE(first.outcome.bytes, 8u);
  // The buffer has 64 bytes and the read was given 8, so the other 56 must still be filler.
  EXPECT_EQ(Bytes(first.buffer.begin() + 8, first.buffer.end()), Bytes(56, 0xEE));
}

}  // namespace
}  // namespace ostrel::test
