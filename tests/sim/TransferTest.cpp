// Synchronous bulk transfers: queued packets, recorded writes, injected statuses, stalls,
// responders, streaming and timeouts in virtual time.
#include <atomic>
#include <deque>
#include <ostream>
#include <thread>

#include "SimBusTest.h"

namespace ostrel::test {
namespace {

// Adds no members of its own: it names the suite and is the base of the parameterized fixtures
// below, which get the attached printer, read() and write() through it.
class TransferTest : public SimBusTest {};

TEST_F(TransferTest, QueuedPacketsAreReadInOrderIncludingZeroLength) {
  simulator.queueIn(printer, kPrinterIn, bytesOf("first"));
  // An empty packet is still a packet: its read succeeds with size 0, while a read from an empty
  // queue times out.
  simulator.queueIn(printer, kPrinterIn, {});
  simulator.queueIn(printer, kPrinterIn, bytesOf("third"));
  Read first = read();
  EXPECT_EQ(first.status, kIOReturnSuccess);
  EXPECT_EQ(first.bytes, bytesOf("first"));
  EXPECT_EQ(first.size, 5u);
  Read empty = read();
  EXPECT_EQ(empty.status, kIOReturnSuccess);
  EXPECT_EQ(empty.size, 0u);
  EXPECT_EQ(read().bytes, bytesOf("third"));
}

// A queue fed while it is read (as a responder feeds it) keeps every packet whole and in order,
// long after the bytes read first have been dropped from its storage.
TEST_F(TransferTest, PacketsQueuedWhileOthersAreReadKeepTheirOrder) {
  std::deque<sim::Packet> expected;
  unsigned next = 0;
  auto queueOne = [&] {
    // The lengths stop at 64 because read() offers 64 bytes by default and a longer packet would
    // end as an overrun. Length repeats every 65 packets and fill value every 256, so a non-empty
    // packet has no twin among the 3343 queued here, and a swapped or lost one shows up.
    sim::Packet packet(next % 65, static_cast<std::uint8_t>(next));  // 0 to 64 bytes, some empty
    simulator.queueIn(printer, kPrinterIn, packet);
    expected.push_back(packet);
    ++next;
  };
  // Ten packets in advance, then one or two more for each one read, so the queue never runs dry in
  // the loop and its backlog grows: 10 + 2000 + 1333 queued less 2000 read leaves 1343 for the
  // drain below.
  for (int i = 0; i < 10; ++i) queueOne();
  for (int round = 0; round < 2000; ++round) {
    SCOPED_TRACE(round);
    queueOne();
    if (round % 3 != 0) queueOne();
    const Read got = read();
    ASSERT_EQ(got.status, kIOReturnSuccess);
    ASSERT_EQ(got.bytes, expected.front());
    expected.pop_front();
  }
  while (!expected.empty()) {
    ASSERT_EQ(read().bytes, expected.front());
    expected.pop_front();
  }
  // Once the model is empty the bus must be empty too; a packet delivered twice or left over would
  // make this read succeed.
  EXPECT_EQ(read().status, kIOUSBTransactionTimeout);
}

TEST_F(TransferTest, PacketLargerThanTheBufferIsAnOverrunAndConsumed) {
  simulator.queueIn(printer, kPrinterIn, sim::Packet(20, 0x11));
  simulator.queueIn(printer, kPrinterIn, bytesOf("next"));
  sim::Packet buffer(16, 0xEE);
  std::uint32_t size = 10;  // less room than the buffer has: the bus may use only these 10 bytes
  EXPECT_EQ(bus().transfer(printer, kPrinterIn, buffer.data(), &size, 100, 0), kIOReturnOverrun);
  EXPECT_EQ(size, 10u);
  // No part of the 20-byte packet is copied, not even the 10 bytes that would fit, so the whole
  // fill is still there. The next read gets the following packet, which shows that the oversized
  // one is gone and is not offered again.
  EXPECT_EQ(buffer, sim::Packet(16, 0xEE));
  EXPECT_EQ(read().bytes, bytesOf("next"));
}

TEST_F(TransferTest, WritesAreRecordedOnePerTransferAndSizeIsLeftAlone) {
  // The literal is split because a hex escape takes in every hex digit that follows: written in
  // one piece, the E would become part of the escape.
  sim::Packet job = bytesOf("\x1b" "E hello");
  std::uint32_t size = static_cast<std::uint32_t>(job.size());
  EXPECT_EQ(bus().transfer(printer, kPrinterOut, job.data(), &size, 1000, 50), kIOReturnSuccess);
  EXPECT_EQ(size, job.size());
  // A write of no bytes may pass a null buffer. It still counts as a transfer and is recorded as
  // an empty packet, the second entry expected below.
  std::uint32_t none = 0;
  EXPECT_EQ(bus().transfer(printer, kPrinterOut, nullptr, &none, 1000, 50), kIOReturnSuccess);
  EXPECT_EQ(simulator.writes(printer, kPrinterOut), (std::vector<sim::Packet>{job, {}}));
}

// The two time limits given to a read that finds no data, and how far the virtual clock must move
// before it gives up.
struct TimeoutCase {
  std::uint32_t noDataMs;
  std::uint32_t completionMs;
  std::uint64_t advancedMs;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TimeoutCase; without it a failing case would be shown as raw bytes.
void PrintTo(const TimeoutCase &c, std::ostream *out) {
  *out << "noData " << c.noDataMs << " ms, completion " << c.completionMs << " ms";
}

class TimeoutTest : public TransferTest, public ::testing::WithParamInterface<TimeoutCase> {};

TEST_P(TimeoutTest, ReadWithoutDataTimesOutInVirtualTime) {
  const TimeoutCase &c = GetParam();
  // The clock is compared before and after, so the check holds whatever the clock showed when the
  // test body began.
  std::uint64_t before = simulator.virtualTimeMs();
  Read result = read(kPrinterIn, 64, c.noDataMs, c.completionMs);
  EXPECT_EQ(result.status, kIOUSBTransactionTimeout);
  EXPECT_EQ(result.size, 64u);  // a failed read leaves the size as it was
  EXPECT_EQ(simulator.virtualTimeMs() - before, c.advancedMs);
}

// The bound that runs out first ends the read; a bound of 0 is none; with neither, at once.
INSTANTIATE_TEST_SUITE_P(Bounds, TimeoutTest,
                         ::testing::Values(TimeoutCase{2000, 50, 50}, TimeoutCase{30, 2000, 30},
                                           TimeoutCase{0, 50, 50}, TimeoutCase{5000, 0, 5000},
                                           TimeoutCase{0, 0, 0}));

TEST_F(TransferTest, HourOfTimeoutsCostsNoRealTime) {
  // Only the no-data limit is set here, since the completion limit of read() defaults to 0. Each
  // read moves the clock by 2000 ms, and 1800 of them make 3,600,000 ms.
  for (int i = 0; i < 1800; ++i) ASSERT_EQ(read(kPrinterIn, 64, 2000).status, kIOUSBTransactionTimeout);
  EXPECT_EQ(simulator.virtualTimeMs(), 3600u * 1000u);
}

// A status to inject, the endpoint it applies to and the number of transfers it lasts. A stall
// does not belong in this table: it outlives its count, and the test expects the transfer after
// the last failure to succeed.
struct FailureCase {
  IOReturn status;
  std::uint8_t endpoint;
  unsigned count;
};

// The endpoint is widened to unsigned because the stream would print a std::uint8_t as a
// character. The base goes back to decimal for the count, and so that the caller's stream is not
// left in hex.
void PrintTo(const FailureCase &c, std::ostream *out) {
  *out << std::hex << "status 0x" << static_cast<std::uint32_t>(c.status) << " on 0x" << unsigned{c.endpoint}
       << std::dec << " for " << c.count;
}

class InjectedFailureTest : public TransferTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(InjectedFailureTest, NextCountTransfersEndWithTheStatus) {
  const FailureCase &c = GetParam();
  simulator.failTransfers(printer, c.endpoint, c.status, c.count);
  // Bit 7 of an endpoint address is its direction: 0x82 & 0x80 is not zero, so it is IN, while
  // 0x01 gives zero and is OUT.
  bool isIn = (c.endpoint & 0x80) != 0;
  // An IN attempt queues a packet first, so an injected timeout cannot be mistaken for the timeout
  // of an empty queue, and the attempt after the last failure has something to read.
  auto attempt = [&] {
    if (!isIn) return write("data");
    simulator.queueIn(printer, kPrinterIn, bytesOf("x"));
    return read().status;
  };
  for (unsigned i = 0; i < c.count; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(attempt(), c.status);
  }
  // With a count of 3, attempts one to three fail and this fourth one goes through, so the
  // injection ends by itself without being cleared.
  EXPECT_EQ(attempt(), kIOReturnSuccess);
  EXPECT_FALSE(simulator.isStalled(printer, c.endpoint));
  if (!isIn) {
    EXPECT_EQ(simulator.writes(printer, kPrinterOut).size(), 1u);  // failed writes deliver nothing
  }
}

INSTANTIATE_TEST_SUITE_P(Statuses, InjectedFailureTest,
                         ::testing::Values(FailureCase{kIOReturnNotResponding, kPrinterIn, 1},
                                           FailureCase{kIOUSBTransactionTimeout, kPrinterIn, 3},
                                           FailureCase{kIOReturnAborted, kPrinterOut, 2},
                                           FailureCase{kIOUSBTransactionTimeout, kPrinterOut, 1}));

TEST_F(TransferTest, FailureWithoutCountLastsUntilCleared) {
  // A count of 0 sets no limit. Ten failures in a row show it, and injecting kIOReturnSuccess is
  // what takes the failure away.
  simulator.failTransfers(printer, kPrinterOut, kIOReturnNotResponding, 0);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(write("x"), kIOReturnNotResponding);
  simulator.failTransfers(printer, kPrinterOut, kIOReturnSuccess);
  EXPECT_EQ(write("x"), kIOReturnSuccess);
}

TEST_F(TransferTest, StallLastsUntilTheHaltIsCleared) {
  simulator.failTransfers(printer, kPrinterIn, kIOUSBPipeStalled, 1);
  simulator.queueIn(printer, kPrinterIn, bytesOf("after"));
  EXPECT_EQ(read().status, kIOUSBPipeStalled);
  EXPECT_TRUE(simulator.isStalled(printer, kPrinterIn));
  // The count of 1 was used up by the read above, so these failures come from the halted endpoint
  // alone. The halt belongs to one endpoint: the OUT side still accepts a write.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(read().status, kIOUSBPipeStalled);
  EXPECT_FALSE(simulator.isStalled(printer, kPrinterOut));
  EXPECT_EQ(write("still fine"), kIOReturnSuccess);

  EXPECT_EQ(bus().clearHalt(printer, kPrinterIn), kIOReturnSuccess);
  EXPECT_FALSE(simulator.isStalled(printer, kPrinterIn));
  EXPECT_EQ(read().bytes, bytesOf("after"));  // the stalled reads took nothing
}

TEST_F(TransferTest, UnknownEndpointAndDepartedDeviceAreRefused) {
  EXPECT_EQ(read(0x83).status, kIOReturnBadArgument);
  EXPECT_EQ(bus().clearHalt(printer, 0x83), kIOReturnBadArgument);
  // Endpoint 0 is the control endpoint that every USB device has; it is accepted although no
  // interface lists it, unlike 0x83.
  EXPECT_EQ(bus().clearHalt(printer, 0x00), kIOReturnSuccess);
  // The packet is queued before the device leaves, so the read that follows shows that a departed
  // device is reported even when data was waiting.
  simulator.queueIn(printer, kPrinterIn, bytesOf("left behind"));
  simulator.detach(printer);
  EXPECT_EQ(read().status, kIOReturnNoDevice);
  EXPECT_EQ(write("x"), kIOReturnNoDevice);
  EXPECT_EQ(bus().clearHalt(printer, kPrinterIn), kIOReturnNoDevice);
}

TEST_F(TransferTest, ResponderAnswersEachWriteOnItsInEndpoint) {
  std::vector<sim::Packet> seen;
  simulator.setResponder(printer, kPrinterOut, kPrinterIn, [&](const std::vector<std::uint8_t> &received) {
    seen.push_back(received);
    // The responder may use the bus: it runs without the bus's lock.
    EXPECT_EQ(simulator.writes(printer, kPrinterOut).back(), received);
    // Each element becomes a packet of its own: two reads return "got " and "ping" separately, and
    // one read does not join them.
    return std::vector<sim::Packet>{bytesOf("got "), received};
  });
  ASSERT_EQ(write("ping"), kIOReturnSuccess);
  // The responder has already run when write() returns, so its record and its answers can be
  // checked without waiting.
  EXPECT_EQ(seen, std::vector<sim::Packet>{bytesOf("ping")});
  EXPECT_EQ(read().bytes, bytesOf("got "));
  EXPECT_EQ(read().bytes, bytesOf("ping"));
  EXPECT_EQ(read().status, kIOUSBTransactionTimeout);

  // A null responder removes the old one. Writes still succeed, but nothing is queued in answer.
  simulator.setResponder(printer, kPrinterOut, kPrinterIn, nullptr);
  ASSERT_EQ(write("pong"), kIOReturnSuccess);
  EXPECT_EQ(read().status, kIOUSBTransactionTimeout);
}

TEST_F(TransferTest, StreamingSendsFullPacketsOfARunningCounterAfterQueuedOnes) {
  simulator.queueIn(printer, kPrinterIn, bytesOf("head"));
  simulator.setStreaming(printer, kPrinterIn, true);
  EXPECT_EQ(read().bytes, bytesOf("head"));
  // The counter is one byte and wraps with the stream: four packets of 64 bytes use up 0 to 255,
  // so the fifth starts at 0 again. The queued "head" does not advance it.
  std::uint8_t expected = 0;
  for (int packet = 0; packet < 5; ++packet) {
    Read full = read();
    ASSERT_EQ(full.status, kIOReturnSuccess);
    ASSERT_EQ(full.size, 64u);
    for (std::uint8_t byte : full.bytes) EXPECT_EQ(byte, expected++);
  }
  simulator.setStreaming(printer, kPrinterIn, false);
  EXPECT_EQ(read().status, kIOUSBTransactionTimeout);
}

// A stream of a given length: after the queued packets, that many full packets of the running
// counter, one zero-length packet, and then nothing more.
TEST_F(TransferTest, AStreamOfAGivenLengthEndsWithAZeroLengthPacketAndStops) {
  simulator.queueIn(printer, kPrinterIn, bytesOf("head"));
  simulator.streamPackets(printer, kPrinterIn, 5);
  EXPECT_EQ(read().bytes, bytesOf("head"));
  std::uint8_t expected = 0;
  for (int packet = 0; packet < 5; ++packet) {
    SCOPED_TRACE(packet);
    Read full = read();
    ASSERT_EQ(full.status, kIOReturnSuccess);
    ASSERT_EQ(full.size, 64u);
    for (std::uint8_t byte : full.bytes) EXPECT_EQ(byte, expected++);
  }
  // The end of the stream is a successful read of size 0, distinct from the timeout of the read
  // after it.
  Read end = read();
  EXPECT_EQ(end.status, kIOReturnSuccess);
  EXPECT_EQ(end.size, 0u);
  EXPECT_EQ(read().status, kIOUSBTransactionTimeout);
}

// A streamed packet that does not fit is lost as a queued one is: nothing is written, and the
// counter goes on past it. setStreaming replaces a stream of a given length.
TEST_F(TransferTest, AStreamedPacketTooLargeForTheReadIsAnOverrunAndConsumed) {
  simulator.streamPackets(printer, kPrinterIn, 2);
  sim::Packet buffer(64, 0xEE);
  std::uint32_t size = 10;
  EXPECT_EQ(bus().transfer(printer, kPrinterIn, buffer.data(), &size, 100, 0), kIOReturnOverrun);
  EXPECT_EQ(size, 10u);
  EXPECT_EQ(buffer, sim::Packet(64, 0xEE));
  Read next = read();
  ASSERT_EQ(next.size, 64u);
  // The lost packet took counter values 0 to 63 with it, though the read had room for only 10
  // bytes, so this one starts at 64.
  EXPECT_EQ(next.bytes.front(), 64);
  // The lost packet counts towards the length of 2, so the closing packet comes now. A failed read
  // would have left the size at 64, so 0 can only be that packet.
  EXPECT_EQ(read().size, 0u);

  // Had the length of 1 stayed in force, the second read below would return the closing packet
  // with size 0.
  simulator.streamPackets(printer, kPrinterIn, 1);
  simulator.setStreaming(printer, kPrinterIn, true);
  for (int packet = 0; packet < 3; ++packet) EXPECT_EQ(read().size, 64u);
  simulator.setStreaming(printer, kPrinterIn, false);
  EXPECT_EQ(read().status, kIOUSBTransactionTimeout);
}

TEST_F(TransferTest, RealTimeReadReceivesAPacketQueuedWhileItWaits) {
  simulator.setRealTime(true);
  // The thread may queue its packet before or after the read starts to wait; either order must
  // give the same result.
  std::thread device([&] { simulator.queueIn(printer, kPrinterIn, bytesOf("late")); });
  Read result = read(kPrinterIn, 64, 60000);  // ends when the packet is there, long before the bound
  device.join();
  EXPECT_EQ(result.status, kIOReturnSuccess);
  EXPECT_EQ(result.bytes, bytesOf("late"));
  // In real-time mode the wait is spent on the real clock, so the virtual one stands still.
  EXPECT_EQ(simulator.virtualTimeMs(), 0u);
}

TEST_F(TransferTest, RealTimeReadEndsWhenTheDeviceLeaves) {
  simulator.setRealTime(true);
  // If the device leaves before the read begins, the read is refused at once; if later, the wait
  // is cut short. Both end with the same status.
  std::thread unplug([&] { simulator.detach(printer); });
  Read result = read(kPrinterIn, 64, 60000);
  unplug.join();
  EXPECT_EQ(result.status, kIOReturnNoDevice);
}

TEST_F(TransferTest, RealTimeReadEndsWhenAborted) {
  simulator.setRealTime(true);
  // Atomic because the loop below polls it while the reader runs. The plain status needs no such
  // care, as it is examined only after join().
  std::atomic<bool> done{false};
  IOReturn status = kIOReturnSuccess;
  std::thread reader([&] {
    status = read(kPrinterIn, 64, 60000).status;
    done = true;
  });
  // Keep aborting until the reader has seen one: an abort that comes before it waits has nothing to end.
  while (!done) {
    bus().abort(printer, kPrinterIn);
    std::this_thread::yield();
  }
  reader.join();
  EXPECT_EQ(status, kIOReturnAborted);
}

}  // namespace
}  // namespace ostrel::test
