// Synchronous bulk transfers as only the simulator does them (tests/buscontract holds what every
// bus does): a queue fed while it is read, timeouts in virtual time, injected statuses,
// responders, streaming, and an abort that ends a synchronous read.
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

// A queue fed while it is read (as a responder feeds it) keeps every packet whole and in order,
// long after the bytes read first have been dropped from its storage.
TEST_F(TransferTest, PacketsQueuedWhileOthersAreReadKeepTheirOrder) {
  std::deque<sim::Packet> expected;
  unsigned next = 0;
  auto queueOne = [&] {
    sim::Packet packet(next % 65, static_cast<std::uint8_t>(next));  // 0 to 64 bytes, some empty
    simulator.queueIn(printer, kIn, packet);
    expected.push_back(packet);
    ++next;
  };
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
  EXPECT_EQ(read().status, kIOUSBTransactionTimeout);
}

TEST_F(TransferTest, AZeroLengthWriteNeedsNoBuffer) {
  std::uint32_t none = 0;
  EXPECT_EQ(bus().transfer(printer, kOut, nullptr, &none, 1000, 50), kIOReturnSuccess);
  EXPECT_EQ(simulator.writes(printer, kOut), std::vector<sim::Packet>{{}});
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
  std::uint64_t before = simulator.virtualTimeMs();
  Read result = read(kIn, 64, c.noDataMs, c.completionMs);
  EXPECT_EQ(result.status, kIOUSBTransactionTimeout);
  EXPECT_EQ(result.size, 64u);  // a failed read leaves the size as it was
  EXPECT_EQ(simulator.virtualTimeMs() - before, c.advancedMs);
}

// The bound that runs out first ends the read; a bound of 0 is none; with neither, at once.
INSTANTIATE_TEST_SUITE_P(Bounds, TimeoutTest,
                         ::testing::Values(TimeoutCase{2000, 50, 50}, TimeoutCase{30, 2000, 30}, TimeoutCase{0, 50, 50},
                                           TimeoutCase{5000, 0, 5000}, TimeoutCase{0, 0, 0}));

TEST_F(TransferTest, HourOfTimeoutsCostsNoRealTime) {
  for (int i = 0; i < 1800; ++i) ASSERT_EQ(read(kIn, 64, 2000).status, kIOUSBTransactionTimeout);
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
  bool isIn = (c.endpoint & 0x80) != 0;
  auto attempt = [&] {
    if (!isIn) return write("data");
    simulator.queueIn(printer, kIn, bytesOf("x"));
    return read().status;
  };
  for (unsigned i = 0; i < c.count; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(attempt(), c.status);
  }
  EXPECT_EQ(attempt(), kIOReturnSuccess);
  EXPECT_FALSE(simulator.isStalled(printer, c.endpoint));
  if (!isIn) {
    EXPECT_EQ(simulator.writes(printer, kOut).size(), 1u);  // failed writes deliver nothing
  }
}

INSTANTIATE_TEST_SUITE_P(Statuses, InjectedFailureTest,
                         ::testing::Values(FailureCase{kIOReturnNotResponding, kIn, 1},
                                           FailureCase{kIOUSBTransactionTimeout, kIn, 3},
                                           FailureCase{kIOReturnAborted, kOut, 2},
                                           FailureCase{kIOUSBTransactionTimeout, kOut, 1}));

TEST_F(TransferTest, FailureWithoutCountLastsUntilCleared) {
  simulator.failTransfers(printer, kOut, kIOReturnNotResponding, 0);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(write("x"), kIOReturnNotResponding);
  simulator.failTransfers(printer, kOut, kIOReturnSuccess);
  EXPECT_EQ(write("x"), kIOReturnSuccess);
}

TEST_F(TransferTest, AnUnknownEndpointIsRefusedAndTheDefaultPipeNeverStaysHalted) {
  EXPECT_EQ(read(0x83).status, kIOReturnBadArgument);
  EXPECT_EQ(bus().clearHalt(printer, 0x83), kIOReturnBadArgument);
  EXPECT_EQ(bus().clearHalt(printer, 0x00), kIOReturnSuccess);
}

TEST_F(TransferTest, ResponderAnswersEachWriteOnItsInEndpoint) {
  std::vector<sim::Packet> seen;
  simulator.setResponder(printer, kOut, kIn, [&](const std::vector<std::uint8_t> &received) {
    seen.push_back(received);
    // The responder may use the bus: it runs without the bus's lock.
    EXPECT_EQ(simulator.writes(printer, kOut).back(), received);
    return std::vector<sim::Packet>{bytesOf("got "), received};
  });
  ASSERT_EQ(write("ping"), kIOReturnSuccess);
  EXPECT_EQ(seen, std::vector<sim::Packet>{bytesOf("ping")});
  EXPECT_EQ(read().bytes, bytesOf("got "));
  EXPECT_EQ(read().bytes, bytesOf("ping"));
  EXPECT_EQ(read().status, kIOUSBTransactionTimeout);

  simulator.setResponder(printer, kOut, kIn, nullptr);
  ASSERT_EQ(write("pong"), kIOReturnSuccess);
  EXPECT_EQ(read().status, kIOUSBTransactionTimeout);
}

TEST_F(TransferTest, StreamingSendsFullPacketsOfARunningCounterAfterQueuedOnes) {
  simulator.queueIn(printer, kIn, bytesOf("head"));
  simulator.setStreaming(printer, kIn, true);
  EXPECT_EQ(read().bytes, bytesOf("head"));
  std::uint8_t expected = 0;
  for (int packet = 0; packet < 5; ++packet) {
    Read full = read();
    ASSERT_EQ(full.status, kIOReturnSuccess);
    ASSERT_EQ(full.size, 64u);
    for (std::uint8_t byte : full.bytes) EXPECT_EQ(byte, expected++);
  }
  simulator.setStreaming(printer, kIn, false);
  EXPECT_EQ(read().status, kIOUSBTransactionTimeout);
}

// A stream of a given length: after the queued packets, that many full packets of the running
// counter, one zero-length packet, and then nothing more.
TEST_F(TransferTest, AStreamOfAGivenLengthEndsWithAZeroLengthPacketAndStops) {
  simulator.queueIn(printer, kIn, bytesOf("head"));
  simulator.streamPackets(printer, kIn, 5);
  EXPECT_EQ(read().bytes, bytesOf("head"));
  std::uint8_t expected = 0;
  for (int packet = 0; packet < 5; ++packet) {
    SCOPED_TRACE(packet);
    Read full = read();
    ASSERT_EQ(full.status, kIOReturnSuccess);
    ASSERT_EQ(full.size, 64u);
    for (std::uint8_t byte : full.bytes) EXPECT_EQ(byte, expected++);
  }
  Read end = read();
  EXPECT_EQ(end.status, kIOReturnSuccess);
  EXPECT_EQ(end.size, 0u);
  EXPECT_EQ(read().status, kIOUSBTransactionTimeout);
}

// A streamed packet that does not fit is lost as a queued one is: nothing is written, and the
// counter goes on past it. setStreaming replaces a stream of a given length.
TEST_F(TransferTest, AStreamedPacketTooLargeForTheReadIsAnOverrunAndConsumed) {
  simulator.streamPackets(printer, kIn, 2);
  sim::Packet buffer(64, 0xEE);
  std::uint32_t size = 10;
  EXPECT_EQ(bus().transfer(printer, kIn, buffer.data(), &size, 100, 0), kIOReturnOverrun);
  EXPECT_EQ(size, 10u);
  EXPECT_EQ(buffer, sim::Packet(64, 0xEE));
  Read next = read();
  ASSERT_EQ(next.size, 64u);
  EXPECT_EQ(next.bytes.front(), 64);
  EXPECT_EQ(read().size, 0u);

  simulator.streamPackets(printer, kIn, 1);
  simulator.setStreaming(printer, kIn, true);
  for (int packet = 0; packet < 3; ++packet) EXPECT_EQ(read().size, 64u);
  simulator.setStreaming(printer, kIn, false);
  EXPECT_EQ(read().status, kIOUSBTransactionTimeout);
}

TEST_F(TransferTest, AReadInRealTimeLeavesTheVirtualClockAlone) {
  simulator.setRealTime(true);
  std::thread device([&] { simulator.queueIn(printer, kIn, bytesOf("late")); });
  Read result = read(kIn, 64, 60000);  // ends when the packet is there, long before the bound
  device.join();
  EXPECT_EQ(result.status, kIOReturnSuccess);
  EXPECT_EQ(simulator.virtualTimeMs(), 0u);
}

TEST_F(TransferTest, RealTimeReadEndsWhenAborted) {
  simulator.setRealTime(true);
  std::atomic<bool> done{false};
  IOReturn status = kIOReturnSuccess;
  std::thread reader([&] {
    status = read(kIn, 64, 60000).status;
    done = true;
  });
  // Keep aborting until the reader has seen one: an abort that comes before it waits has nothing to end.
  while (!done) {
    bus().abort(printer, kIn);
    std::this_thread::yield();
  }
  reader.join();
  EXPECT_EQ(status, kIOReturnAborted);
}

}  // namespace
}  // namespace ostrel::test
