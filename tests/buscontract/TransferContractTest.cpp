// Synchronous bulk and interrupt transfers: what a read receives and what it leaves alone when it
// fails, what a write leaves alone, stalls that last until cleared, and the two bounds of a read.
#include <future>
#include <ostream>
#include <thread>

#include "BusContractTest.h"

namespace ostrel::test {
namespace {

TEST_P(BusContractTest, WritesAreTakenOneEntryATransferAndTheirSizeIsLeftAlone) {
  ASSERT_NO_FATAL_FAILURE(startClaimed());
  const Bytes job = bytesOf(
      "\x1b"
      "E hello");
  ASSERT_EQ(write(job), kIOReturnSuccess);
  ASSERT_EQ(write({}), kIOReturnSuccess);
  EXPECT_EQ(printer->writes(), (std::vector<Bytes>{job, {}}));
}

TEST_P(BusContractTest, QueuedPacketsAreReadInOrderZeroLengthOnesIncluded) {
  ASSERT_NO_FATAL_FAILURE(startClaimed());
  printer->queueIn(kIn, bytesOf("first"));
  printer->queueIn(kIn, {});
  printer->queueIn(kIn, bytesOf("third"));
  const Read head = read();
  EXPECT_EQ(head.status, kIOReturnSuccess);
  EXPECT_EQ(head.bytes(), bytesOf("first"));
  const Read empty = read();
  EXPECT_EQ(empty.status, kIOReturnSuccess);
  EXPECT_EQ(empty.size, 0u);
  EXPECT_EQ(read().bytes(), bytesOf("third"));
}

TEST_P(BusContractTest, AResponderAnswersWhatWasWrittenAndNothingIsWrittenPastTheAnswer) {
  ASSERT_NO_FATAL_FAILURE(startClaimed());
  printer->setResponder(kOut, kIn, [](const Bytes &received) {
    Bytes answer = bytesOf("ACK ");
    answer.insert(answer.end(), received.begin(), received.end());
    return std::vector<Bytes>{answer};
  });
  ASSERT_EQ(write(bytesOf("STATUS?")), kIOReturnSuccess);
  EXPECT_EQ(printer->writes(), std::vector<Bytes>{bytesOf("STATUS?")});
  const Read answer = read();
  ASSERT_EQ(answer.status, kIOReturnSuccess);
  EXPECT_EQ(answer.bytes(), bytesOf("ACK STATUS?"));
  EXPECT_EQ(answer.buffer[answer.size], 0xEE);
}

// One transfer with room for several packets takes them as the host controller does: after a full
// one it goes on, a short one ends it, and what follows is the next transfer's.
TEST_P(BusContractTest, AReadOfSeveralPacketsTakesFullOnesUntilAShortOne) {
  ASSERT_NO_FATAL_FAILURE(startClaimed());
  const Bytes full1(kPacketSize, 0x11);
  const Bytes full2(kPacketSize, 0x22);
  for (const Bytes &packet : {full1, full2, bytesOf("end"), bytesOf("next")}) printer->queueIn(kIn, packet);
  const Read several = read(kIn, 4 * kPacketSize);
  ASSERT_EQ(several.status, kIOReturnSuccess);
  Bytes answer = full1;
  answer.insert(answer.end(), full2.begin(), full2.end());
  answer.insert(answer.end(), {'e', 'n', 'd'});
  EXPECT_EQ(several.bytes(), answer);
  EXPECT_EQ(Bytes(several.buffer.begin() + several.size, several.buffer.end()),
            Bytes(several.buffer.size() - several.size, 0xEE));
  EXPECT_EQ(read(kIn, 4 * kPacketSize).bytes(), bytesOf("next"));
  // A transfer whose room the full packets fill ends there.
  for (const Bytes &packet : {full1, full2}) printer->queueIn(kIn, packet);
  EXPECT_EQ(read(kIn, kPacketSize).bytes(), full1);
  EXPECT_EQ(read(kIn, kPacketSize).bytes(), full2);
}

// Full packets alone leave a transfer waiting for more; when it fails, what it took is lost (the
// host controller took it) and the caller's buffer and size are as they were.
TEST_P(BusContractTest, AReadThatWaitedWithFullPacketsAndFailedLosesThemAndLeavesTheBufferAlone) {
  ASSERT_NO_FATAL_FAILURE(startClaimed());
  for (int i = 0; i < 2; ++i) printer->queueIn(kIn, Bytes(kPacketSize, 0x33));
  const Read waited = read(kIn, 4 * kPacketSize, 50, 0);
  EXPECT_EQ(waited.status, kIOUSBTransactionTimeout);
  EXPECT_EQ(waited.size, 4 * kPacketSize);
  EXPECT_EQ(waited.buffer, Bytes(4 * kPacketSize + 8, 0xEE));
  printer->queueIn(kIn, bytesOf("after"));
  EXPECT_EQ(read(kIn, 4 * kPacketSize).bytes(), bytesOf("after"));
}

TEST_P(BusContractTest, AnInterruptEndpointIsReadAsABulkOneIs) {
  ASSERT_NO_FATAL_FAILURE(startClaimed());
  printer->queueIn(kStatusIn, {0x10, 0x20});
  const Read status = read(kStatusIn, 8);
  ASSERT_EQ(status.status, kIOReturnSuccess);
  EXPECT_EQ(status.bytes(), (Bytes{0x10, 0x20}));
}

// The bus never writes more than the room it was given, also where the buffer is larger; the
// packet that did not fit is gone, and the next read gets the next one.
TEST_P(BusContractTest, APacketLargerThanTheRoomIsAnOverrunThatWritesNothingAndTakesThePacket) {
  ASSERT_NO_FATAL_FAILURE(startClaimed());
  printer->queueIn(kIn, Bytes(20, 0x11));
  printer->queueIn(kIn, bytesOf("next"));
  const Read overrun = read(kIn, 10);
  EXPECT_EQ(overrun.status, kIOReturnOverrun);
  EXPECT_EQ(overrun.size, 10u);
  EXPECT_EQ(overrun.buffer, Bytes(18, 0xEE));
  EXPECT_EQ(read().bytes(), bytesOf("next"));
}

TEST_P(BusContractTest, AStallLastsUntilTheHaltIsClearedAndTakesNothing) {
  ASSERT_NO_FATAL_FAILURE(startClaimed());
  printer->queueIn(kIn, bytesOf("after"));
  printer->stall(kIn);
  for (int attempt = 0; attempt < 3; ++attempt) {
    SCOPED_TRACE(attempt);
    const Read stalled = read();
    EXPECT_EQ(stalled.status, kIOUSBPipeStalled);
    EXPECT_EQ(stalled.size, 64u);
    EXPECT_EQ(stalled.buffer, Bytes(72, 0xEE));
  }
  EXPECT_TRUE(printer->stalled(kIn));
  // The other endpoints go on working.
  EXPECT_FALSE(printer->stalled(kOut));
  EXPECT_EQ(write(bytesOf("still fine")), kIOReturnSuccess);

  ASSERT_EQ(bus().clearHalt(device, kIn), kIOReturnSuccess);
  EXPECT_FALSE(printer->stalled(kIn));
  EXPECT_EQ(read().bytes(), bytesOf("after"));
}

TEST_P(BusContractTest, ATimedOutReadLeavesBufferAndSizeAloneAndTheEndpointWorksOn) {
  ASSERT_NO_FATAL_FAILURE(startClaimed());
  const Read timedOut = read(kIn, 64, 30, 0);
  EXPECT_EQ(timedOut.status, kIOUSBTransactionTimeout);
  EXPECT_EQ(timedOut.size, 64u);
  EXPECT_EQ(timedOut.buffer, Bytes(72, 0xEE));
  EXPECT_EQ(printer->transfersUnderWay(), 0u);
  printer->queueIn(kIn, {1, 2, 3});
  EXPECT_EQ(read().bytes(), (Bytes{1, 2, 3}));
}

// A read ends at whichever of its two bounds comes first: no data for that long, or the whole
// transfer taking that long; 0 is no bound of that kind. The printer answers a set time after the
// answer is queued; the bounds are far from that time on either side, so that a loaded machine
// cannot change an outcome. An answer that comes after a read gave up waits for the next read.
struct BoundsCase {
  const char *name;
  std::uint32_t answerDelayMs;
  std::uint32_t noDataMs;
  std::uint32_t completionMs;
  bool answered;  // else kIOUSBTransactionTimeout
};

constexpr std::uint32_t kAnswerDelayMs = 300;

const BoundsCase kBoundsCases[] = {
    // The exchange's read: 5 s of silence allowed, but 50 ms for the whole read.
    {"CompletionBoundFirst", kAnswerDelayMs, 5000, 50, false},
    {"NoDataBoundFirst", kAnswerDelayMs, 50, 5000, false},
    {"BothBoundsLater", kAnswerDelayMs, 5000, 5000, true},
    {"OnlyTheNoDataBound", kAnswerDelayMs, 5000, 0, true},
    {"OnlyTheCompletionBound", kAnswerDelayMs, 0, 5000, true},
    {"NoBoundAtAll", kAnswerDelayMs, 0, 0, true},
    {"AnswerAlreadyThere", 0, 5000, 50, true},
};

TEST_P(BusContractTest, AReadEndsAtTheFirstOfItsTwoBounds) {
  ASSERT_NO_FATAL_FAILURE(startClaimed());
  const Bytes answer = bytesOf("READY");
  for (const BoundsCase &c : kBoundsCases) {
    SCOPED_TRACE(c.name);
    printer->setAnswerDelay(kIn, std::chrono::milliseconds(c.answerDelayMs));
    printer->queueIn(kIn, answer);
    const Read bounded = read(kIn, 64, c.noDataMs, c.completionMs);
    if (c.answered) {
      EXPECT_EQ(bounded.status, kIOReturnSuccess);
      EXPECT_EQ(bounded.bytes(), answer);
    } else {
      EXPECT_EQ(bounded.status, kIOUSBTransactionTimeout);
      EXPECT_EQ(read(kIn, 64, 5000, 5000).bytes(), answer) << "the answer waits for the next read";
    }
  }
}

TEST_P(BusContractTest, APacketThatComesWhileAReadWaitsIsRead) {
  if (!under->readsWait()) GTEST_SKIP() << kReadsNeverWait;
  ASSERT_NO_FATAL_FAILURE(startClaimed());
  std::future<void> feeder = std::async(std::launch::async, [&] {
    ASSERT_TRUE(eventually([&] { return printer->transfersUnderWay() > 0; }));
    printer->queueIn(kIn, bytesOf("late"));
  });
  const Read late = read(kIn, 64, 60000, 0);  // ends when the packet is there, long before the bound
  feeder.get();
  EXPECT_EQ(late.status, kIOReturnSuccess);
  EXPECT_EQ(late.bytes(), bytesOf("late"));
}

}  // namespace
}  // namespace ostrel::test
