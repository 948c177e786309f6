// The interface user client: opening and claims, identity, pipes, synchronous transfers, and
// what happens once its device has gone.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <vector>

#include "RegistryFixture.h"

namespace ostrel::test {
namespace {

// Drives one interface client through its function table against a simulated bus, then checks both
// the codes returned and what the bus recorded or still holds. The fixture supplies the client,
// its device and the bus. Identity getters work at once, but pipe calls need open() first, so the
// transfer tests begin with it. Pipe references count from 1, and on the fixture's printer pipe 1
// sends and pipe 2 receives. One table of pipe calls serves the checks for a closed client, an
// unknown pipe and a departed device, so a new pipe operation belongs in that table.
class InterfaceClientTest : public PrinterInterfaceTest {
 protected:
  IOReturn open() { return (*client)->USBInterfaceOpen(client); }
};

TEST_F(InterfaceClientTest, OpenClaimsTheInterfaceForOneClientOnly) {
  // Closing before any open is an error of its own, not a silent success.
  EXPECT_EQ((*client)->USBInterfaceClose(client), kIOReturnNotOpen);
  ASSERT_EQ(open(), kIOReturnSuccess);
  EXPECT_EQ(open(), kIOReturnExclusiveAccess);  // twice through the same client

  // A second client for the same interface. The claim belongs to a client and not to the process,
  // so this one is refused as well while the first is open.
  IOUSBInterfaceInterface190 **other = firstInterfaceClient();
  ASSERT_NE(other, nullptr);
  EXPECT_EQ((*other)->USBInterfaceOpen(other), kIOReturnExclusiveAccess);
  EXPECT_EQ((*client)->USBInterfaceClose(client), kIOReturnSuccess);
  EXPECT_EQ((*client)->USBInterfaceClose(client), kIOReturnNotOpen);
  // The same client that was refused above now gets in, which shows that the refusal left no mark
  // on it and that the close freed the claim.
  EXPECT_EQ((*other)->USBInterfaceOpen(other), kIOReturnSuccess);
  EXPECT_EQ((*other)->USBInterfaceClose(other), kIOReturnSuccess);
  (*other)->Release(other);
}

TEST_F(InterfaceClientTest, AnotherProgramsClaimGivesExclusiveAccess) {
  // With these arguments the hold turns away one open and is then gone. The second open therefore
  // succeeds only if the failed one did not leave the client marked as open.
  bus->holdInterface(device, 0, 1);
  EXPECT_EQ(open(), kIOReturnExclusiveAccess);
  EXPECT_EQ(open(), kIOReturnSuccess);
  EXPECT_EQ((*client)->USBInterfaceClose(client), kIOReturnSuccess);
}

TEST_F(InterfaceClientTest, TheLastReleaseOfAnOpenClientGivesTheInterfaceBack) {
  ASSERT_EQ(open(), kIOReturnSuccess);
  (*client)->AddRef(client);
  (*client)->Release(client);  // not the last: still open
  // The AddRef and Release before this cancel out, leaving the first client with one reference.
  // The refused open below shows that its claim survived that Release.
  IOUSBInterfaceInterface190 **other = firstInterfaceClient();
  ASSERT_NE(other, nullptr);
  EXPECT_EQ((*other)->USBInterfaceOpen(other), kIOReturnExclusiveAccess);

  (*client)->Release(client);
  // The last reference is gone, so the pointer is cleared to keep it from being used or released
  // again.
  client = nullptr;
  // Both our own bookkeeping and the bus's claim were given back.
  EXPECT_EQ((*other)->USBInterfaceOpen(other), kIOReturnSuccess);
  (*other)->Release(other);
  // The second client was also released while open, so a third open repeats the check on a claim
  // that was itself taken after such a release.
  IOUSBInterfaceInterface190 **third = firstInterfaceClient();
  EXPECT_EQ((*third)->USBInterfaceOpen(third), kIOReturnSuccess);
  (*third)->Release(third);
}

TEST_F(InterfaceClientTest, IdentityIsReadableWithoutOpening) {
  UInt8 value8 = 0;
  UInt16 value16 = 0;
  UInt32 location = 0;
  EXPECT_EQ((*client)->GetInterfaceClass(client, &value8), kIOReturnSuccess);
  EXPECT_EQ(value8, 7);
  EXPECT_EQ((*client)->GetInterfaceSubClass(client, &value8), kIOReturnSuccess);
  EXPECT_EQ(value8, 1);
  EXPECT_EQ((*client)->GetInterfaceProtocol(client, &value8), kIOReturnSuccess);
  EXPECT_EQ(value8, 2);
  value8 = 0xEE;
  EXPECT_EQ((*client)->GetInterfaceNumber(client, &value8), kIOReturnSuccess);
  EXPECT_EQ(value8, 0);
  // The interface number just read left 0 here, and the alternate setting is expected to be 0 too.
  // Without a fresh 0xEE a getter that wrote nothing would pass.
  value8 = 0xEE;
  EXPECT_EQ((*client)->GetAlternateSetting(client, &value8), kIOReturnSuccess);
  EXPECT_EQ(value8, 0);
  EXPECT_EQ((*client)->GetDeviceVendor(client, &value16), kIOReturnSuccess);
  EXPECT_EQ(value16, kVendor);
  EXPECT_EQ((*client)->GetDeviceProduct(client, &value16), kIOReturnSuccess);
  EXPECT_EQ(value16, kProduct);
  EXPECT_EQ((*client)->GetDeviceReleaseNumber(client, &value16), kIOReturnSuccess);
  EXPECT_EQ(value16, 0x0100);
  EXPECT_EQ((*client)->GetLocationID(client, &location), kIOReturnSuccess);
  EXPECT_EQ(location, kLocation);
  EXPECT_EQ((*client)->GetInterfaceClass(client, nullptr), kIOReturnBadArgument);
}

// Every pipe operation, for the checks they share.
struct PipeCall {
  // Shown through SCOPED_TRACE, as a failure inside the shared loops would not otherwise tell
  // which operation it came from.
  const char *name;
  // Takes just the client and the pipe reference; the other arguments are fixed inside each
  // lambda, so one loop can try the same pipe on operations with different signatures.
  std::function<IOReturn(IOUSBInterfaceInterface190 **, UInt8 pipeRef)> call;
};

std::vector<PipeCall> pipeCalls() {
  // Static because the lambdas use it after this function has returned; static storage also lets
  // them name it without a capture. The reads and writes share it, which is fine as its contents
  // are not checked.
  static std::array<std::uint8_t, 64> buffer{};
  return {
      {"GetPipeProperties",
       [](IOUSBInterfaceInterface190 **c, UInt8 ref) {
         // The results are dropped, since callers of the table look at the returned code alone.
         UInt8 direction, number, type, interval;
         UInt16 size;
         return (*c)->GetPipeProperties(c, ref, &direction, &number, &type, &size, &interval);
       }},
      {"GetPipeStatus", [](IOUSBInterfaceInterface190 **c, UInt8 ref) { return (*c)->GetPipeStatus(c, ref); }},
      {"AbortPipe", [](IOUSBInterfaceInterface190 **c, UInt8 ref) { return (*c)->AbortPipe(c, ref); }},
      {"ClearPipeStallBothEnds",
       [](IOUSBInterfaceInterface190 **c, UInt8 ref) { return (*c)->ClearPipeStallBothEnds(c, ref); }},
      {"ReadPipeTO",
       [](IOUSBInterfaceInterface190 **c, UInt8 ref) {
         // The size is both input and output, so each call starts from its own 64 instead of what
         // an earlier read left.
         UInt32 size = 64;
         return (*c)->ReadPipeTO(c, ref, buffer.data(), &size, 10, 10);
       }},
      {"WritePipeTO",
       [](IOUSBInterfaceInterface190 **c, UInt8 ref) { return (*c)->WritePipeTO(c, ref, buffer.data(), 4, 10, 10); }},
  };
}

TEST_F(InterfaceClientTest, PipeOperationsNeedTheInterfaceOpenAndAKnownPipe) {
  for (const PipeCall &pipeCall : pipeCalls()) {
    SCOPED_TRACE(pipeCall.name);
    // Pipe 1 is the OUT pipe, on which an open client's read is a bad argument. ReadPipeTO still
    // has to answer not open here, so the open check comes before the direction check.
    EXPECT_EQ(pipeCall.call(client, 1), kIOReturnNotOpen);
  }
  // A value no endpoint count here would give, so that a refused call that writes its result
  // anyway is noticed.
  UInt8 count = 0xEE;
  EXPECT_EQ((*client)->GetNumEndpoints(client, &count), kIOReturnNotOpen);
  EXPECT_EQ(count, 0xEE);

  ASSERT_EQ(open(), kIOReturnSuccess);
  EXPECT_EQ((*client)->GetNumEndpoints(client, &count), kIOReturnSuccess);
  EXPECT_EQ(count, 2);
  for (const PipeCall &pipeCall : pipeCalls()) {
    SCOPED_TRACE(pipeCall.name);
    // With two endpoints the valid references are 1 and 2. The loop tries 0 just below them, 3
    // just above, and 255, the largest a UInt8 holds.
    EXPECT_EQ(pipeCall.call(client, 0), kIOUSBUnknownPipeErr);
    EXPECT_EQ(pipeCall.call(client, 3), kIOUSBUnknownPipeErr);
    EXPECT_EQ(pipeCall.call(client, 255), kIOUSBUnknownPipeErr);
  }
}

TEST_F(InterfaceClientTest, PipePropertiesFollowTheEndpointDescriptors) {
  (*client)->Release(client);
  client = nullptr;
  sim::Device threePipes = testPrinter(0x0202, 0x14200000);
  // The order is neither by address nor by type, because pipe references must follow the order of
  // this list. In an address the top bit means IN and the low four bits are the number: 0x83 is IN
  // endpoint 3, and as the first row it becomes pipe 1.
  threePipes.interfaces[0].endpoints = {
      {0x83, kUSBInterrupt, 8, 10}, {0x02, kUSBBulk, 512, 0}, {0x81, kUSBBulk, 64, 0}};
  // The fixture's printer leaves first, so the client made below can only belong to the device
  // with three pipes.
  bus->detach(device);
  bus->attach(threePipes);
  client = firstInterfaceClient();
  ASSERT_EQ(open(), kIOReturnSuccess);

  struct Expected {
    UInt8 direction, number, transferType;
    UInt16 maxPacketSize;
    UInt8 interval;
  };
  const std::vector<Expected> table = {
      {kUSBIn, 3, kUSBInterrupt, 8, 10}, {kUSBOut, 2, kUSBBulk, 512, 0}, {kUSBIn, 1, kUSBBulk, 64, 0}};
  // References start at 1 and the table at 0, hence the ref - 1 below: pipe 3 is compared with
  // table[2], the bulk IN endpoint 1.
  for (UInt8 ref = 1; ref <= table.size(); ++ref) {
    SCOPED_TRACE(static_cast<int>(ref));
    // Each field starts with a value that is in no row of the table, so a field left unwritten
    // fails its comparison.
    Expected got{0xEE, 0xEE, 0xEE, 0xEEEE, 0xEE};
    ASSERT_EQ((*client)->GetPipeProperties(client, ref, &got.direction, &got.number, &got.transferType,
                                           &got.maxPacketSize, &got.interval),
              kIOReturnSuccess);
    const Expected &want = table[ref - 1];
    EXPECT_EQ(got.direction, want.direction);
    EXPECT_EQ(got.number, want.number);
    EXPECT_EQ(got.transferType, want.transferType);
    EXPECT_EQ(got.maxPacketSize, want.maxPacketSize);
    EXPECT_EQ(got.interval, want.interval);
  }
  // Pipe 4 is one past the last of three. A refused call must leave all five outputs as they were,
  // not just return the error.
  Expected untouched{0xEE, 0xEE, 0xEE, 0xEEEE, 0xEE};
  EXPECT_EQ((*client)->GetPipeProperties(client, 4, &untouched.direction, &untouched.number, &untouched.transferType,
                                         &untouched.maxPacketSize, &untouched.interval),
            kIOUSBUnknownPipeErr);
  EXPECT_EQ(untouched.direction, 0xEE);
  EXPECT_EQ(untouched.number, 0xEE);
  EXPECT_EQ(untouched.transferType, 0xEE);
  EXPECT_EQ(untouched.maxPacketSize, 0xEEEE);
  EXPECT_EQ(untouched.interval, 0xEE);
}

TEST_F(InterfaceClientTest, ReadReportsWhatArrivedAndNeverMoreThanAsked) {
  ASSERT_EQ(open(), kIOReturnSuccess);
  // Ten bytes for a request of 64: a short packet ends the read successfully, and the size changes
  // from the room offered to the bytes received.
  bus->queueIn(device, kIn, sim::Packet(10, 0x5A));
  std::array<std::uint8_t, 80> buffer;
  buffer.fill(0xEE);
  UInt32 size = 64;
  ASSERT_EQ((*client)->ReadPipeTO(client, 2, buffer.data(), &size, 100, 100), kIOReturnSuccess);
  EXPECT_EQ(size, 10u);
  // Index 9 is the last byte that arrived. Index 10 lies within the 64 asked for but beyond the
  // data, and must keep its fill.
  EXPECT_EQ(buffer[9], 0x5A);
  EXPECT_EQ(buffer[10], 0xEE);

  // The device sends more than the caller has room for: an overrun, and nothing is written.
  buffer.fill(0xEE);
  bus->queueIn(device, kIn, sim::Packet(64, 0x33));
  size = 16;
  EXPECT_EQ((*client)->ReadPipeTO(client, 2, buffer.data(), &size, 100, 100), kIOReturnOverrun);
  // The size stays at the 16 asked for; it does not become the 64 that the device sent.
  EXPECT_EQ(size, 16u);
  EXPECT_EQ(buffer[0], 0xEE);
}

// Small reads share a block kept from read to read and large ones get their own: either way each
// read hands over its own bytes, and a read that fails after a larger one leaves the buffer alone.
TEST_F(InterfaceClientTest, ReadsSmallAndLargeEachHandOverTheirOwnBytes) {
  ASSERT_EQ(open(), kIOReturnSuccess);
  // The lengths climb past 64 KiB, with neighbours on either side of it, and then drop to 16, so
  // that a small read follows the largest one and would show bytes left over from it.
  for (UInt32 length : {1u, 64u, 65536u, 65537u, 300000u, 16u}) {
    SCOPED_TRACE(length);
    sim::Packet packet(length);
    // The length is mixed in so that rounds differ: the packet of 300000 starts with 224 (300000
    // modulo 256), the 16 byte one after it with 16. The step of 13 makes any 256 neighbouring
    // bytes distinct, so shifted data shows too.
    for (UInt32 i = 0; i < length; ++i) packet[i] = static_cast<std::uint8_t>(i * 13 + length);
    bus->queueIn(device, kIn, packet);
    std::vector<std::uint8_t> buffer(length, 0xEE);
    UInt32 size = length;
    ASSERT_EQ((*client)->ReadPipeTO(client, 2, buffer.data(), &size, 100, 100), kIOReturnSuccess);
    EXPECT_EQ(size, length);
    EXPECT_EQ(buffer, packet);

    // The queue is empty again, so the next read times out. The refill wipes the data just
    // received, which would otherwise hide a failed read that copied old bytes.
    std::fill(buffer.begin(), buffer.end(), 0xEE);
    size = length;
    EXPECT_EQ((*client)->ReadPipeTO(client, 2, buffer.data(), &size, 100, 100), kIOUSBTransactionTimeout);
    EXPECT_EQ(buffer, std::vector<std::uint8_t>(length, 0xEE));
  }
}

TEST_F(InterfaceClientTest, AFailedReadLeavesSizeAndBufferAlone) {
  ASSERT_EQ(open(), kIOReturnSuccess);
  bus->queueIn(device, kIn, sim::Packet(10, 0x5A));
  // The failure applies to one transfer and comes before the queued packet without using it up,
  // which is why the read after it still receives the 10 bytes.
  bus->failTransfers(device, kIn, kIOReturnNotResponding, 1);
  std::array<std::uint8_t, 64> buffer;
  buffer.fill(0xEE);
  UInt32 size = 64;
  EXPECT_EQ((*client)->ReadPipeTO(client, 2, buffer.data(), &size, 100, 100), kIOReturnNotResponding);
  EXPECT_EQ(size, 64u);
  EXPECT_EQ(buffer[0], 0xEE);

  // Nothing queued: a timeout, also leaving the size as it was.
  ASSERT_EQ((*client)->ReadPipeTO(client, 2, buffer.data(), &size, 100, 100), kIOReturnSuccess);  // the 10 bytes
  // The successful read set the size to 10. It goes back to 64 so that the timeout is checked with
  // a proper request.
  size = 64;
  EXPECT_EQ((*client)->ReadPipeTO(client, 2, buffer.data(), &size, 100, 100), kIOUSBTransactionTimeout);
  EXPECT_EQ(size, 64u);
}

// One read that must be refused. A row spoils a single argument and keeps the others valid, so the
// expected code can be put down to that argument.
struct RefusedRead {
  const char *name;
  UInt8 pipeRef;
  bool withBuffer;
  bool withSize;
  IOReturn expected;
};

class RefusedReadTest : public InterfaceClientTest, public ::testing::WithParamInterface<RefusedRead> {};

TEST_P(RefusedReadTest, IsRefusedWithoutWritingAnything) {
  ASSERT_EQ(open(), kIOReturnSuccess);
  // Queued so that a refusal which reached the bus first would be found out: the packet would be
  // missing from the valid read at the end.
  bus->queueIn(device, kIn, sim::Packet(10, 0x5A));
  std::array<std::uint8_t, 64> buffer;
  buffer.fill(0xEE);
  UInt32 size = 64;
  EXPECT_EQ((*client)->ReadPipeTO(client, GetParam().pipeRef, GetParam().withBuffer ? buffer.data() : nullptr,
                                  GetParam().withSize ? &size : nullptr, 100, 100),
            GetParam().expected);
  EXPECT_EQ(size, 64u);
  EXPECT_EQ(buffer[0], 0xEE);
  // The packet is still there for a proper read.
  EXPECT_EQ((*client)->ReadPipeTO(client, 2, buffer.data(), &size, 100, 100), kIOReturnSuccess);
  EXPECT_EQ(size, 10u);
}

// A pipe that does not exist and one of the wrong direction give different codes: pipe 3 is
// unknown, while pipe 1 exists but cannot be read. The row names become part of the test names, so
// they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(Refusals, RefusedReadTest,
                         ::testing::Values(RefusedRead{"PipeZero", 0, true, true, kIOUSBUnknownPipeErr},
                                           RefusedRead{"PipeBeyondTheLast", 3, true, true, kIOUSBUnknownPipeErr},
                                           RefusedRead{"NoBuffer", 2, false, true, kIOReturnBadArgument},
                                           RefusedRead{"NoSize", 2, true, false, kIOReturnBadArgument},
                                           RefusedRead{"OutPipe", 1, true, true, kIOReturnBadArgument}),
                         [](const auto &named) { return std::string(named.param.name); });

TEST_F(InterfaceClientTest, WritesGoOutOfTheOutPipeOnly) {
  ASSERT_EQ(open(), kIOReturnSuccess);
  std::uint8_t bytes[] = {1, 2, 3};
  EXPECT_EQ((*client)->WritePipeTO(client, 1, bytes, 3, 100, 100), kIOReturnSuccess);
  EXPECT_EQ((*client)->WritePipeTO(client, 2, bytes, 3, 100, 100), kIOReturnBadArgument);
  EXPECT_EQ((*client)->WritePipeTO(client, 1, nullptr, 3, 100, 100), kIOReturnBadArgument);
  EXPECT_EQ((*client)->WritePipeTO(client, 1, nullptr, 0, 100, 100), kIOReturnSuccess);  // zero-length packet
  // Four calls but two packets: the write to the IN pipe and the one with a null buffer and a
  // length of 3 were refused before anything went out.
  const std::vector<sim::Packet> written = bus->writes(device, kOut);
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0], (sim::Packet{1, 2, 3}));
  EXPECT_TRUE(written[1].empty());
}

TEST_F(InterfaceClientTest, ClearPipeStallBothEndsClearsTheHalt) {
  ASSERT_EQ(open(), kIOReturnSuccess);
  // One transfer is made to stall, yet the halt outlasts it: the endpoint still reads as stalled
  // after the failed write, until the clear.
  bus->failTransfers(device, kOut, kIOUSBPipeStalled, 1);
  std::uint8_t byte = 0;
  EXPECT_EQ((*client)->WritePipeTO(client, 1, &byte, 1, 100, 100), kIOUSBPipeStalled);
  EXPECT_TRUE(bus->isStalled(device, kOut));
  EXPECT_EQ((*client)->ClearPipeStallBothEnds(client, 1), kIOReturnSuccess);
  EXPECT_FALSE(bus->isStalled(device, kOut));
  EXPECT_EQ((*client)->WritePipeTO(client, 1, &byte, 1, 100, 100), kIOReturnSuccess);
}

TEST_F(InterfaceClientTest, EverythingAnswersNoDeviceOnceTheDeviceLeft) {
  ASSERT_EQ(open(), kIOReturnSuccess);
  // The client is still open at this point, so the answers below come from the missing device and
  // not from a closed interface.
  bus->detach(device);
  for (const PipeCall &pipeCall : pipeCalls()) {
    SCOPED_TRACE(pipeCall.name);
    EXPECT_EQ(pipeCall.call(client, 1), kIOReturnNoDevice);
  }
  UInt16 vendor = 0;
  EXPECT_EQ((*client)->GetDeviceVendor(client, &vendor), kIOReturnNoDevice);
  // The client never closed, which with the device present would give exclusive access. The
  // missing device takes precedence, here and in the close below.
  EXPECT_EQ(open(), kIOReturnNoDevice);
  EXPECT_EQ((*client)->USBInterfaceClose(client), kIOReturnNoDevice);
}

TEST_F(InterfaceClientTest, ClientsOfABusReplacedGoStaleButStayUsableMemory) {
  ASSERT_EQ(open(), kIOReturnSuccess);
  // The new bus carries a printer of its own. The old client must not be carried over to it,
  // although it was open when the bus was swapped.
  auto replacement = std::make_shared<sim::SimulatedBus>();
  replacement->attach(testPrinter());
  sim::useSimulatedBus(replacement);
  UInt8 interfaceClass = 0;
  EXPECT_EQ((*client)->GetInterfaceClass(client, &interfaceClass), kIOReturnNoDevice);
  std::uint8_t byte = 0;
  EXPECT_EQ((*client)->WritePipeTO(client, 1, &byte, 1, 100, 100), kIOReturnNoDevice);
  // The new bus's printer is a new service, free to open.
  IOUSBInterfaceInterface190 **fresh = firstInterfaceClient();
  ASSERT_NE(fresh, nullptr);
  // Opens although the old client was never closed: a claim on the former bus does not count on
  // this one.
  EXPECT_EQ((*fresh)->USBInterfaceOpen(fresh), kIOReturnSuccess);
  (*fresh)->Release(fresh);
}

}  // namespace
}  // namespace ostrel::test
