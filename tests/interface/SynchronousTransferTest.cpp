// Transfers that wait: the read budget and its tries, packets and short packets, stall
// recovery, the single timed read, writes and their flush, and the request-and-response exchange.
#include <string>
#include <vector>

#include "InterfaceFixture.h"

namespace ostrel::test {
namespace {

using Args = std::vector<std::int64_t>;

// Fixture for the tests on an opened printer. The tests set up the simulated bus through bus, call
// Read, ReadTO or Write on object, and then compare the platform's call log with the arguments
// they expect. In these logs pipe 1 is OUT and pipe 2 is IN, whose packets hold 64 bytes. Some
// tests write mStatus or a pipe number directly to reach a state that would otherwise need an
// earlier failure.
class SynchronousTransferTest : public InterfaceTest {
 protected:
  void SetUp() override {
    // The base set-up comes first, because openPrinter works on what it prepares.
    InterfaceTest::SetUp();
    openPrinter();
  }
  // The noDataTimeout of every logged read, in order.
  std::vector<std::int64_t> readSlices() const {
    std::vector<std::int64_t> slices;
    // A logged ReadPipeTO holds pipe, length, noDataTimeout and completionTimeout in that order,
    // so index 2 is the slice. With at, an entry that is too short throws instead of reading past
    // its end.
    for (auto &args : argsOf("ReadPipeTO")) slices.push_back(args.at(2));
    return slices;
  }
};

// One read budget with the tries and the slice it must give. The slice is the budget but at most
// 2000 ms, and the tries are the whole slices that fit, but at least one. So 5000 gives two tries
// of 2000 and drops the last 1000, 1500 gives one try of 1500, and 0 still gives one try with a
// slice of 0.
struct BudgetCase {
  UInt32 budget;
  unsigned tries;
  std::int64_t slice;
};

class ReadBudgetTest : public SynchronousTransferTest, public ::testing::WithParamInterface<BudgetCase> {};

TEST_P(ReadBudgetTest, SilentDeviceUsesUpTheWholeSlicesOfTheBudget) {
  auto data = mutableData();
  EXPECT_EQ(object->Read(data, GetParam().budget, 50), 0);
  // Round brackets matter here: they build a vector of that many equal slices, while braces would
  // make a two-element list of the try count and the slice.
  EXPECT_EQ(readSlices(), std::vector<std::int64_t>(GetParam().tries, GetParam().slice));
  // Every timeout is answered by clearing the IN pipe, which succeeds and leaves 0.
  EXPECT_EQ(argsOf("ClearPipeStallBothEnds"), std::vector<Args>(GetParam().tries, Args{2}));
  EXPECT_EQ(object->GetStatus(), kIOReturnSuccess);
  // The slice is compared with itself, since readSlices has already checked it above; this line
  // pins the pipe, the length and the completion timeout of each read.
  for (auto &args : argsOf("ReadPipeTO")) EXPECT_EQ(args, (Args{2, 64, args[2], 50}));
}

// The budget is the name of the generated test, so a new case needs a budget not yet in the list:
// test names within a suite must be unique.
INSTANTIATE_TEST_SUITE_P(Budgets, ReadBudgetTest,
                         ::testing::Values(BudgetCase{5000, 2, 2000}, BudgetCase{2001, 1, 2000},
                                           BudgetCase{3999, 1, 2000}, BudgetCase{4000, 2, 2000},
                                           BudgetCase{2000, 1, 2000}, BudgetCase{1500, 1, 1500}, BudgetCase{0, 1, 0}),
                         [](const auto &generated) { return std::to_string(generated.param.budget); });

TEST_F(SynchronousTransferTest, FullPacketsGoOnUntilAShortOneAndAreAppended) {
  bus->queueIn(printerId, kIn, pattern(64, 0));
  bus->queueIn(printerId, kIn, pattern(64, 64));
  bus->queueIn(printerId, kIn, pattern(10, 128));
  auto data = mutableData(pattern(5, 200));
  // Read returns the whole length of the data object, not just what it added: 5 bytes held before
  // plus 64 + 64 + 10 received. The budget of 1000 allows only one try, yet three reads run,
  // because a full packet does not use up a try.
  EXPECT_EQ(UsbInterfaceRead(object, data, 1000, 50), 5 + 138);
  EXPECT_EQ(count("ReadPipeTO"), 3u);
  std::vector<UInt8> expected = pattern(5, 200);
  // The patterns count upwards from their second argument, so the packets starting at 0, 64 and
  // 128 join into one run of 138 bytes. A lost, doubled or swapped packet would break the run.
  const std::vector<UInt8> received = pattern(138, 0);
  expected.insert(expected.end(), received.begin(), received.end());
  EXPECT_EQ(bytesOf(data), expected);
}

TEST_F(SynchronousTransferTest, FullPacketThenTimeoutWithOneTryEnds) {
  bus->queueIn(printerId, kIn, pattern(64));
  auto data = mutableData();
  EXPECT_EQ(object->Read(data, 2000, 50), 64);
  // The first read brings a full packet, which could mean that more follows, so a second one is
  // made. Its timeout uses up the only try that 2000 ms allows, and the 64 bytes already received
  // are kept.
  EXPECT_EQ(count("ReadPipeTO"), 2u);
  EXPECT_EQ(statusesOf("ReadPipeTO").back(), kIOUSBTransactionTimeout);
  EXPECT_EQ(object->GetStatus(), kIOReturnSuccess);
}

TEST_F(SynchronousTransferTest, OnlyTimeoutsInARowUseUpTriesAndAPacketRestoresThem) {
  // Three tries: two timeouts, a full packet that restores all three, then three timeouts.
  bus->failTransfers(printerId, kIn, kIOUSBTransactionTimeout, 2);
  bus->queueIn(printerId, kIn, pattern(64));
  auto data = mutableData();
  // The failures set up first are met before the queued packet. A budget of 6000 gives 6000 / 2000
  // = 3 tries.
  EXPECT_EQ(object->Read(data, 6000, 50), 64);
  // Two timeouts, the packet and three more timeouts make 6 reads, 5 of them answered by a
  // clearing. If the packet did not restore the tries, the read would end after the third timeout,
  // at 4 reads and 3 clearings.
  EXPECT_EQ(count("ReadPipeTO"), 6u);
  EXPECT_EQ(count("ClearPipeStallBothEnds"), 5u);
}

TEST_F(SynchronousTransferTest, AStandingErrorBlocksTheRead) {
  bus->queueIn(printerId, kIn, pattern(10));
  object->mStatus = kIOReturnNotResponding;
  auto data = mutableData(pattern(3));
  // The result is the length the object already held. A caller therefore can't tell a blocked read
  // from a silent device by the length alone and has to look at the status.
  EXPECT_EQ(object->Read(data, 1000, 50), 3);
  EXPECT_EQ(count("ReadPipeTO"), 0u);
  EXPECT_EQ(bytesOf(data), pattern(3));
  EXPECT_EQ(object->GetStatus(), kIOReturnNotResponding);
}

TEST_F(SynchronousTransferTest, ReadWithoutDataObjectOrPipeMakesNoTransfer) {
  EXPECT_EQ(object->Read(nullptr, 1000, 50), 0);
  object->mInPipeRef = 0;
  auto data = mutableData(pattern(4));
  EXPECT_EQ(object->Read(data, 1000, 50), 4);
  object->mInPipeRef = 2;
  EXPECT_EQ(count("ReadPipeTO"), 0u);
}

// One way for a read to fail. The same cases serve the tests of Read and of ReadTO, which recover
// from different sets of statuses; name becomes the end of the test's name and must be unique.
struct FailureCase {
  const char *name;
  IOReturn transferStatus;
  bool cleared;  // by Read; ReadTO also clears after "not responding"
};

class ReadFailureTest : public SynchronousTransferTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ReadFailureTest, ReadRecoversOnlyFromTimeoutAndStall) {
  bus->failTransfers(printerId, kIn, GetParam().transferStatus, 1);
  // This packet waits behind the failure. A budget of 2000 gives a single try, which the failure
  // uses up, so a length of 0 shows that Read does not go on to fetch the packet even after a
  // successful clearing.
  bus->queueIn(printerId, kIn, pattern(7));
  auto data = mutableData();
  const CFIndex length = object->Read(data, 2000, 50);
  EXPECT_EQ(count("ClearPipeStallBothEnds"), GetParam().cleared ? 1u : 0u);
  EXPECT_EQ(count("ReadPipeTO"), 1u);  // one try; a failure that is not cured ends it too
  EXPECT_EQ(length, 0);
  // After a recovery the status is the result of the clearing, not of the transfer; a failure that
  // is not cleared stays and blocks the next Read.
  EXPECT_EQ(object->GetStatus(), GetParam().cleared ? kIOReturnSuccess : GetParam().transferStatus);
  EXPECT_FALSE(bus->isStalled(printerId, kIn));
}

TEST_P(ReadFailureTest, ReadTORecoversAlsoFromNotRespondingAndReturnsTheClearing) {
  const bool cleared = GetParam().cleared || GetParam().transferStatus == kIOReturnNotResponding;
  bus->failTransfers(printerId, kIn, GetParam().transferStatus, 1);
  // The clearing is made to fail with a status that no case uses for its transfer. The returned
  // value then tells which of the two calls it came from.
  platform::injectFault("ClearPipeStallBothEnds", kIOReturnNoDevice);
  auto data = mutableData(pattern(4));
  EXPECT_EQ(UsbInterfaceReadTO(object, data, 300, 50), cleared ? kIOReturnNoDevice : GetParam().transferStatus);
  EXPECT_EQ(argsOf("ClearPipeStallBothEnds"), cleared ? std::vector<Args>{{2}} : std::vector<Args>{});
  EXPECT_EQ(argsOf("ReadPipeTO"), (std::vector<Args>{{2, 64, 300, 50}}));  // no slicing
  // The 4 bytes held before are gone although the transfer failed: ReadTO replaces the content,
  // where Read would have kept it and appended.
  EXPECT_TRUE(bytesOf(data).empty());
}

INSTANTIATE_TEST_SUITE_P(Statuses, ReadFailureTest,
                         ::testing::Values(FailureCase{"Timeout", kIOUSBTransactionTimeout, true},
                                           FailureCase{"Stall", kIOUSBPipeStalled, true},
                                           FailureCase{"NotResponding", kIOReturnNotResponding, false},
                                           FailureCase{"IOError", kIOReturnIOError, false}),
                         [](const auto &generated) { return std::string(generated.param.name); });

TEST_F(SynchronousTransferTest, ReadTOReplacesTheContentWithOneTransfersBytes) {
  bus->queueIn(printerId, kIn, pattern(3, 9));
  // The second packet is there to be left alone: ReadTO makes one transfer and does not go on as
  // Read does.
  bus->queueIn(printerId, kIn, pattern(3, 90));
  object->mStatus = kIOReturnNotResponding;  // does not block a timed read
  // The 20 old bytes are longer than the 3 received, so any of them left behind would show in the
  // comparison.
  auto data = mutableData(pattern(20));
  EXPECT_EQ(object->ReadTO(data, 100, 50), kIOReturnSuccess);
  EXPECT_EQ(bytesOf(data), pattern(3, 9));
  EXPECT_EQ(count("ReadPipeTO"), 1u);
}

TEST_F(SynchronousTransferTest, ReadTOWithoutDataObjectReturnsTheStatusWithoutATransfer) {
  object->mStatus = kIOReturnNotResponding;
  EXPECT_EQ(object->ReadTO(nullptr, 100, 50), kIOReturnNotResponding);
  // The whole call log is checked, not only the reads: without a data object the platform isn't
  // called at all, not even to clear a pipe.
  EXPECT_TRUE(names().empty());
}

TEST_F(SynchronousTransferTest, WriteSendsTheBytesWithItsTimeouts) {
  auto request = mutableData(pattern(100));
  EXPECT_EQ(UsbInterfaceWrite(object, request, 700, 60, false), kIOReturnSuccess);
  // The 100 bytes go to the platform as one transfer; Write does not cut them into packets itself.
  // Both timeouts are passed on unchanged, without the slicing that Read does.
  EXPECT_EQ(argsOf("WritePipeTO"), (std::vector<Args>{{1, 100, 700, 60}}));
  EXPECT_EQ(bus->writes(printerId, kOut), std::vector<sim::Packet>{pattern(100)});
  EXPECT_EQ(count("ReadPipeTO"), 0u);
}

TEST_F(SynchronousTransferTest, EmptyWriteGoesToThePlatform) {
  auto empty = mutableData();
  EXPECT_EQ(object->Write(empty, 100, 50, false), kIOReturnSuccess);
  // An empty data object still makes a transfer, of length 0, and the device sees one empty
  // packet. This differs from a missing data object, which is an error without a call.
  EXPECT_EQ(argsOf("WritePipeTO"), (std::vector<Args>{{1, 0, 100, 50}}));
  EXPECT_EQ(bus->writes(printerId, kOut), std::vector<sim::Packet>{sim::Packet{}});
}

// One way for a write to fail. What Write returns and what it leaves in the status are separate:
// after a timeout with a successful clearing the caller gets the timeout, while the status is
// success and lets later reads run.
struct WriteCase {
  const char *name;
  IOReturn transferStatus;
  IOReturn clearStatus;
  IOReturn expected;  // what Write returns
  IOReturn kept;      // what it leaves in the status
  unsigned clears;
};

class WriteFailureTest : public SynchronousTransferTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(WriteFailureTest, RecoversFromTimeoutAndStallWithoutRetrying) {
  const WriteCase &c = GetParam();
  bus->failTransfers(printerId, kOut, c.transferStatus, 1);
  if (c.clearStatus != kIOReturnSuccess) platform::injectFault("ClearPipeStallBothEnds", c.clearStatus);
  auto request = mutableData(pattern(8));
  // The flush is asked for on purpose, so that the absence of reads checked below comes from the
  // failed write and not from the argument.
  EXPECT_EQ(object->Write(request, 100, 50, true), c.expected);
  EXPECT_EQ(object->GetStatus(), c.kept);
  EXPECT_EQ(count("WritePipeTO"), 1u);
  EXPECT_EQ(argsOf("ClearPipeStallBothEnds"), std::vector<Args>(c.clears, Args{1}));
  EXPECT_EQ(count("ReadPipeTO"), 0u);  // only a write that succeeded flushes
  // The OUT pipe may stay stalled only in the case where the clearing itself was made to fail.
  EXPECT_FALSE(bus->isStalled(printerId, kOut) && c.clearStatus == kIOReturnSuccess);
}

INSTANTIATE_TEST_SUITE_P(Statuses, WriteFailureTest,
                         // A write that timed out or stalled sent nothing, however well the pipe recovered: it is no
                         // success, while the status keeps the clearing's result so that later calls go ahead.
                         ::testing::Values(WriteCase{"TimeoutCleared", kIOUSBTransactionTimeout, kIOReturnSuccess,
                                                     kIOUSBTransactionTimeout, kIOReturnSuccess, 1},
                                           WriteCase{"StallCleared", kIOUSBPipeStalled, kIOReturnSuccess,
                                                     kIOUSBPipeStalled, kIOReturnSuccess, 1},
                                           WriteCase{"StallClearingFails", kIOUSBPipeStalled, kIOReturnNoDevice,
                                                     kIOReturnNoDevice, kIOReturnNoDevice, 1},
                                           WriteCase{"OtherFailureStands", kIOReturnIOError, kIOReturnSuccess,
                                                     kIOReturnIOError, kIOReturnIOError, 0}),
                         [](const auto &generated) { return std::string(generated.param.name); });

TEST_F(SynchronousTransferTest, FlushDrainsWithoutWaitingAndTheWriteStillReportsSuccess) {
  bus->queueIn(printerId, kIn, pattern(64));
  bus->queueIn(printerId, kIn, pattern(2));
  auto request = mutableData(pattern(4));
  EXPECT_EQ(object->Write(request, 100, 50, true), kIOReturnSuccess);
  // The flush uses a noDataTimeout of 0 and, like Read, goes on after the full packet of 64 and
  // stops at the short one of 2, so two reads are enough.
  EXPECT_EQ(argsOf("ReadPipeTO"), (std::vector<Args>{{2, 64, 0, 50}, {2, 64, 0, 50}}));
  auto rest = mutableData();
  EXPECT_EQ(object->ReadTO(rest, 10, 10), kIOReturnSuccess);  // a timeout, cleared
  EXPECT_TRUE(bytesOf(rest).empty());                         // the flush took both packets
}

TEST_F(SynchronousTransferTest, FlushEndsAtItsBoundAgainstADeviceThatNeverStops) {
  bus->setStreaming(printerId, kIn, true);
  // A guard only: a flush without a bound fails here at its 1000th read instead of running on.
  platform::injectFault("ReadPipeTO", kIOReturnIOError, platform::FaultSchedule::nth(1000));
  auto request = mutableData(pattern(4));
  EXPECT_EQ(object->Write(request, 100, 50, true), kIOReturnSuccess);
  // Each streamed packet is full, so only the limit can end the flush. The limit has to stay below
  // the 1000 reads of the guard above, or the guard's error would end the flush first.
  EXPECT_EQ(count("ReadPipeTO"), OstrelUsbInterface::kFlushPacketLimit);
  for (auto &args : argsOf("ReadPipeTO")) EXPECT_EQ(args, (Args{2, 64, 0, 50}));  // each ends within 50 ms
  // Reaching the limit is no error for a flush, unlike for Read, which then leaves an overrun in
  // the status.
  EXPECT_EQ(object->GetStatus(), kIOReturnSuccess);
}

TEST_F(SynchronousTransferTest, FlushIsBlockedByAnEarlierErrorButTheWriteClearsIt) {
  bus->queueIn(printerId, kIn, pattern(5));
  object->mStatus = kIOReturnNotResponding;
  auto request = mutableData(pattern(4));
  // An old error does not stop a write, though it does stop a read. The flush still meets that
  // error and makes no transfer, and the status ends as the write's own success; storing that
  // result before the flush would let the flush read.
  EXPECT_EQ(object->Write(request, 100, 50, true), kIOReturnSuccess);
  EXPECT_EQ(count("WritePipeTO"), 1u);
  EXPECT_EQ(count("ReadPipeTO"), 0u);
  EXPECT_EQ(object->GetStatus(), kIOReturnSuccess);
}

TEST_F(SynchronousTransferTest, WriteWithoutPipeInterfaceOrDataIsAnErrorWithoutACall) {
  object->mOutPipeRef = 0;
  auto request = mutableData(pattern(4));
  EXPECT_EQ(object->Write(request, 100, 50, false), kIOReturnError);
  EXPECT_EQ(object->GetStatus(), kIOReturnError);
  // The pipe is put back first, so that the next error can only come from the missing data object.
  object->mOutPipeRef = 1;
  EXPECT_EQ(object->Write(nullptr, 100, 50, false), kIOReturnError);
  InterfaceView nowhere(0, 0, 0);
  EXPECT_EQ(nowhere.Write(request, 100, 50, false), kIOReturnError);
  EXPECT_EQ(count("WritePipeTO"), 0u);
}

// Packets as large as a descriptor can say, so that a device streaming up to the bound takes few
// transfers.
constexpr std::uint16_t kLargePacket = 32768;

// A printer whose IN pipe has packets of the given size, opened.
class PacketSizeTest : public InterfaceTest {
 protected:
  // Attaches a printer with the given IN packet size and opens it. The size has to be changed
  // before attach, and the check on mInMaxPacketSize makes sure that it reached the object. The
  // log is cleared last, so the tests count only their own calls. The return type has to stay void
  // for the ASSERT macros.
  void openWithInPackets(std::uint16_t packetSize) {
    sim::Device device = testPrinter();
    device.interfaces[0].endpoints[1].maxPacketSize = packetSize;
    printerId = bus->attach(device);
    object = new InterfaceView(kVendor, kProduct, 7);
    ASSERT_EQ(object->Open(), kIOReturnSuccess);
    ASSERT_EQ(object->mInMaxPacketSize, packetSize);
    platform::clearCallLog();
  }
};

TEST_F(PacketSizeTest, ReadOfADeviceThatNeverStopsEndsAtTheBoundWithOverrun) {
  openWithInPackets(kLargePacket);
  bus->setStreaming(printerId, kIn, true);
  // A guard only: a read without a bound fails here, past the bound, instead of running on.
  constexpr unsigned kTransfersAtBound = OstrelUsbInterface::kReadByteLimit / kLargePacket;
  platform::injectFault("ReadPipeTO", kIOReturnIOError, platform::FaultSchedule::nth(kTransfersAtBound + 100));
  auto data = mutableData(pattern(3));
  // The bound applies to the bytes this call receives: the 3 held before come on top, and
  // everything received up to the bound is kept.
  EXPECT_EQ(UsbInterfaceRead(object, data, 1000, 50), 3 + CFIndex{OstrelUsbInterface::kReadByteLimit});
  EXPECT_EQ(object->GetStatus(), kIOReturnOverrun);
  // This count and the exact length above hold together only while the byte limit is a multiple of
  // the 32768-byte packet; otherwise the division would round down.
  EXPECT_EQ(count("ReadPipeTO"), kTransfersAtBound);
}

TEST_F(PacketSizeTest, AnAnswerBelowTheBoundIsReadWhole) {
  openWithInPackets(1024);
  for (int i = 0; i < 100; ++i) bus->queueIn(printerId, kIn, pattern(1024, static_cast<UInt8>(i)));
  bus->queueIn(printerId, kIn, pattern(7));
  auto data = mutableData();
  // 100 full packets and a short one of 7 bytes give 102407 bytes. The single try of this budget
  // is enough, since no read times out.
  EXPECT_EQ(object->Read(data, 1000, 50), 100 * 1024 + 7);
  EXPECT_EQ(object->GetStatus(), kIOReturnSuccess);
}

// A pipe of packet size 0 moves no data: the platform refuses to read it, and the library's Read
// (which also ends at any empty packet) and a write's flush end at once instead of spinning.
TEST_F(PacketSizeTest, PacketSizeZeroNeverSpins) {
  openWithInPackets(0);
  bus->setStreaming(printerId, kIn, true);
  // A guard only: a read that went on fails here instead of running for ever.
  platform::injectFault("ReadPipeTO", kIOReturnIOError, platform::FaultSchedule::nth(100));
  auto data = mutableData();
  EXPECT_EQ(object->Read(data, 1000, 50), 0);
  EXPECT_EQ(count("ReadPipeTO"), 1u);
  // The refused read is not a timeout or a stall, so nothing is cleared and its status stays.
  EXPECT_EQ(object->GetStatus(), kIOReturnUnsupported);
  auto request = mutableData(pattern(2));
  EXPECT_EQ(object->Write(request, 100, 50, true), kIOReturnSuccess);  // the write itself went out
  // One read belongs to the Read above, which leaves at most one for the flush.
  EXPECT_LE(count("ReadPipeTO"), 2u);
}

TEST_F(PacketSizeTest, ExchangeWithADeviceThatNeverStopsEndsClosedWithOverrun) {
  openWithInPackets(kLargePacket);
  // The exchange opens the interface itself, so it has to start closed. The log is cleared after
  // this close, so that the one counted below is the exchange's own.
  object->Close();
  platform::clearCallLog();
  bus->setStreaming(printerId, kIn, true);
  platform::injectFault("ReadPipeTO", kIOReturnIOError,
                        platform::FaultSchedule::nth(OstrelUsbInterface::kReadByteLimit / kLargePacket + 100));
  auto request = mutableData(pattern(4));
  auto response = mutableData();
  // The overrun of the read is the result, even though the close that follows succeeds and
  // replaces the status.
  EXPECT_EQ(UsbInterfaceSendDataAndReturnResponse(object, request, response, 0, 1000), kIOReturnOverrun);
  EXPECT_EQ(CFDataGetLength(response), CFIndex{OstrelUsbInterface::kReadByteLimit});
  EXPECT_EQ(count("USBInterfaceClose"), 1u);
  EXPECT_EQ(object->GetStatus(), kIOReturnSuccess);  // the close's
}

// Fixture for the exchange through the public handle. The printer is attached but the interface is
// not opened, since each exchange opens and closes it. The responder answers as soon as a write
// arrives, so a test sees in the response whether its request got through.
class ExchangeTest : public InterfaceTest {
 protected:
  void SetUp() override {
    InterfaceTest::SetUp();
    attachPrinter();
    // The printer answers every request with its bytes reversed, in 64-byte packets.
    bus->setResponder(printerId, kOut, kIn, [](const std::vector<std::uint8_t> &received) {
      std::vector<std::uint8_t> answer(received.rbegin(), received.rend());
      std::vector<sim::Packet> packets;
      // 100 bytes become packets of 64 and 36, and the short one ends the read. 128 bytes become
      // two full packets and an empty one, and an empty request is answered by one empty packet.
      for (std::size_t at = 0; at < answer.size(); at += 64) {
        packets.emplace_back(answer.begin() + at, answer.begin() + std::min(answer.size(), at + 64));
      }
      if (answer.size() % 64 == 0) packets.emplace_back();  // a full last packet needs a short one
      return packets;
    });
    handle = CreateUsbInterface(kVendor, kProduct, 7);
    platform::clearCallLog();
  }
  void TearDown() override {
    // The handle is released before the base class takes down what it was created on.
    ReleaseUsbInterface(handle);
    InterfaceTest::TearDown();
  }
  UsbInterfaceHandle handle = nullptr;
};

TEST_F(ExchangeTest, OpensWritesReadsAndClosesInThatOrder) {
  auto request = mutableData(pattern(100));
  auto response = mutableData();
  EXPECT_EQ(UsbInterfaceSendDataAndReturnResponse(handle, request, response, 3, 4000), kIOReturnSuccess);
  const std::vector<UInt8> sent = pattern(100);
  EXPECT_EQ(bytesOf(response), std::vector<UInt8>(sent.rbegin(), sent.rend()));
  // The write has its own timeouts of 5000 and 50 ms; the 4000 given by the caller is the budget
  // of the read only.
  EXPECT_EQ(argsOf("WritePipeTO"), (std::vector<Args>{{1, 100, 5000, 50}}));
  EXPECT_EQ(argsOf("ReadPipeTO"), (std::vector<Args>{{2, 64, 2000, 50}, {2, 64, 2000, 50}}));
  std::vector<std::string> tail = names();
  // Only the last four calls are compared: the close first aborts a pipe, then clears two, and
  // gives up the interface last.
  tail.erase(tail.begin(), tail.end() - 4);
  EXPECT_EQ(tail, (std::vector<std::string>{"AbortPipe", "ClearPipeStallBothEnds", "ClearPipeStallBothEnds",
                                            "USBInterfaceClose"}));
}

TEST_F(ExchangeTest, AFailedWriteIsTheResultAndOtherwiseTheCloseStatusIs) {
  bus->failTransfers(printerId, kOut, kIOReturnIOError, 1);
  auto request = mutableData(pattern(10));
  auto response = mutableData();
  EXPECT_EQ(UsbInterfaceSendDataAndReturnResponse(handle, request, response, 0, 1000), kIOReturnIOError);
  EXPECT_EQ(count("ReadPipeTO"), 0u);  // the failed write left its status, which blocks the read
  EXPECT_EQ(count("USBInterfaceClose"), 1u);
  EXPECT_TRUE(bytesOf(response).empty());

  // The fault is set only now, so that it does not hit the close of the first exchange.
  platform::injectFault("USBInterfaceClose", kIOReturnNoDevice);
  EXPECT_EQ(UsbInterfaceSendDataAndReturnResponse(handle, request, response, 0, 1000), kIOReturnNoDevice);
  // The answer is delivered although the exchange reports the failed close, so an error result
  // does not mean an empty response.
  EXPECT_EQ(bytesOf(response).size(), 10u);
}

TEST_F(ExchangeTest, AWriteThatTimedOutIsTheResultEvenWhenThePipeRecovered) {
  bus->failTransfers(printerId, kOut, kIOUSBTransactionTimeout, 1);
  auto request = mutableData(pattern(10));
  auto response = mutableData();
  EXPECT_EQ(UsbInterfaceSendDataAndReturnResponse(handle, request, response, 0, 1000), kIOUSBTransactionTimeout);
  EXPECT_EQ(count("ReadPipeTO"), 1u);  // the recovered pipe does not block the read
  EXPECT_EQ(count("USBInterfaceClose"), 1u);
}

TEST_F(ExchangeTest, ADeviceThatDoesNotAnswerIsStillASuccess) {
  bus->setResponder(printerId, kOut, kIn, [](const std::vector<std::uint8_t> &) { return std::vector<sim::Packet>{}; });
  auto request = mutableData(pattern(10));
  auto response = mutableData();
  // The timeout of the read is cleared and does not reach the result. A caller learns that no
  // answer came only from the empty response.
  EXPECT_EQ(UsbInterfaceSendDataAndReturnResponse(handle, request, response, 0, 1000), kIOReturnSuccess);
  EXPECT_EQ(statusesOf("ReadPipeTO"), std::vector<IOReturn>{kIOUSBTransactionTimeout});
  EXPECT_TRUE(bytesOf(response).empty());
  EXPECT_EQ(bus->writes(printerId, kOut), std::vector<sim::Packet>{pattern(10)});
}

// What docs/api.md tells of the exchange's wait: whatever its budget, each try of its read ends
// at the 50 ms completion bound, so a printer that answers after 300 ms gets an empty answer...
TEST_F(ExchangeTest, APrinterSlowerThanTheFiftyMillisecondBoundGetsAnEmptyAnswer) {
  bus->setAnswerDelay(printerId, kIn, 300);
  auto request = mutableData(pattern(3));
  auto response = mutableData();
  // The bus keeps its own clock, so the wait is measured as a difference and the test does not
  // really sleep.
  const std::uint64_t start = bus->virtualTimeMs();
  EXPECT_EQ(UsbInterfaceSendDataAndReturnResponse(handle, request, response, 0, 5000), kIOReturnSuccess);
  EXPECT_TRUE(bytesOf(response).empty());
  EXPECT_EQ(argsOf("ReadPipeTO"), (std::vector<Args>{{2, 64, 2000, 50}, {2, 64, 2000, 50}}));
  EXPECT_EQ(bus->virtualTimeMs() - start, 100u);  // two tries of 50 ms, not 5000 ms
}

// ...while a write and then a read without that bound get its answer.
TEST_F(ExchangeTest, AWriteThenAReadWithoutTheBoundWaitsForASlowPrinter) {
  bus->setAnswerDelay(printerId, kIn, 300);
  auto request = mutableData(pattern(3));
  ASSERT_EQ(UsbInterfaceOpen(handle), kIOReturnSuccess);
  ASSERT_EQ(UsbInterfaceWrite(handle, request, 5000, 5000, 0), kIOReturnSuccess);
  auto answer = mutableData();
  // A completion timeout of 0 sets no bound, so only the 2000 ms slice limits the wait, and the
  // answer due after 300 ms arrives within the first try.
  EXPECT_EQ(UsbInterfaceRead(handle, answer, 5000, 0), 3);
  EXPECT_EQ(bytesOf(answer), (std::vector<UInt8>{2, 1, 0}));
  EXPECT_EQ(UsbInterfaceClose(handle), kIOReturnSuccess);
}

TEST_F(ExchangeTest, AFailedOpenLeavesTheNextExchangeFreeToOpen) {
  // The second clearing falls within the open, which is why no write is counted for the first
  // exchange.
  platform::injectFault("ClearPipeStallBothEnds", kIOReturnNotResponding, platform::FaultSchedule::nth(2));
  auto request = mutableData(pattern(3));
  auto first = mutableData();
  EXPECT_EQ(UsbInterfaceSendDataAndReturnResponse(handle, request, first, 2, 1000), kIOReturnNotResponding);
  EXPECT_EQ(count("WritePipeTO"), 0u);
  auto second = mutableData();
  EXPECT_EQ(UsbInterfaceSendDataAndReturnResponse(handle, request, second, 2, 1000), kIOReturnSuccess);
  EXPECT_EQ(bytesOf(second), (std::vector<UInt8>{2, 1, 0}));
  // One open for each exchange: the failed one did not leave the interface marked as open, so the
  // second opens it again and gets its answer.
  EXPECT_EQ(count("USBInterfaceOpen"), 2u);
  EXPECT_EQ(slept(), 0u);
}

TEST_F(ExchangeTest, OpenFailureIsReportedWithoutTransferOrClose) {
  bus->holdInterface(printerId, 0, -1);
  auto request = mutableData(pattern(10));
  auto response = mutableData();
  EXPECT_EQ(UsbInterfaceSendDataAndReturnResponse(handle, request, response, 0, 1000), kIOReturnExclusiveAccess);
  EXPECT_EQ(count("USBInterfaceOpen"), 1u);
  EXPECT_EQ(count("WritePipeTO"), 0u);
  // Nothing was opened, so there is nothing to close; a close here would act on an interface that
  // somebody else holds.
  EXPECT_EQ(count("USBInterfaceClose"), 0u);
  EXPECT_EQ(slept(), 0u);
}

TEST_F(ExchangeTest, ResponseIsAppendedToWhatTheDataObjectHeld) {
  auto request = mutableData(pattern(3));
  auto response = mutableData(pattern(2, 50));
  // This calls the method on the handle directly instead of the C function. The two bytes already
  // in the response stay in front of the three of the answer.
  EXPECT_EQ(handle->SendDataAndReturnResponse(request, response, 0, 1000), kIOReturnSuccess);
  EXPECT_EQ(bytesOf(response), (std::vector<UInt8>{50, 51, 2, 1, 0}));
}

}  // namespace
}  // namespace ostrel::test
