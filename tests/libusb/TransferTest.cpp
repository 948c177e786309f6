// Synchronous transfers and control requests on the emulated printer.
#include <cstring>
#include <string>

#include "EmulatedBusFixture.h"

namespace ostrel::test {
namespace {

// Runs one blocking call at a time against an emulated printer and checks the status, the byte
// count and what the printer recorded. SetUp leaves interface 0 claimed, and the read and write
// helpers go through the same bus call, with the endpoint giving the direction. Input has to be
// queued, or a responder or stall set, before the call that meets it, since the test's own thread
// waits inside that call.
class TransferTest : public EmulatedBusTest {
 protected:
  void SetUp() override {
    EmulatedBusTest::SetUp();
    // A skip in the base SetUp only returns from that function, so without this check the fixture
    // would go on to start a bus.
    if (IsSkipped()) return;
    printer = &addPrinter();
    startBus();
    device = onlyDevice();
    ASSERT_EQ(bus->claimInterface(device, 0), kIOReturnSuccess);
  }

  // The size is capacity on entry and the count received on success. The buffer is refilled with
  // 0xEE each time, so a test can tell which bytes the transfer wrote. A bound of 0 means no
  // bound.
  IOReturn read(std::uint8_t endpoint, Bytes &into, std::uint32_t *size, std::uint32_t noData = 0,
                std::uint32_t completion = 1000) {
    into.assign(*size, 0xEE);
    return bus->transfer(device, endpoint, into.data(), size, noData, completion);
  }

  // A short write fails the test here but still returns its status, so callers need only check the
  // latter.
  IOReturn write(const std::string &text) {
    Bytes bytes(text.begin(), text.end());
    std::uint32_t size = static_cast<std::uint32_t>(bytes.size());
    const IOReturn status = bus->transfer(device, kBulkOut, bytes.data(), &size, 0, 2000);
    EXPECT_EQ(size, bytes.size());
    return status;
  }

  EmulatedPrinter *printer = nullptr;
  platform::DeviceId device = 0;
};

TEST_F(TransferTest, ARequestAndItsResponse) {
  // Set before the write, because the response is made from the bytes the printer receives.
  printer->setResponder([](const Bytes &received) {
    std::string answer = "ACK " + std::string(received.begin(), received.end());
    return std::vector<Bytes>{Bytes(answer.begin(), answer.end())};
  });
  ASSERT_EQ(write("STATUS?"), kIOReturnSuccess);
  EXPECT_EQ(printer->writes(), std::vector<Bytes>{Bytes({'S', 'T', 'A', 'T', 'U', 'S', '?'})});

  Bytes answer;
  std::uint32_t size = 64;
  ASSERT_EQ(read(kBulkIn, answer, &size), kIOReturnSuccess);
  EXPECT_EQ(std::string(answer.begin(), answer.begin() + size), "ACK STATUS?");
  // The answer is 4 + 7 = 11 bytes, so index 11 of the 64 must still hold the filler.
  EXPECT_EQ(answer[size], 0xEE);  // nothing written past what arrived
}

TEST_F(TransferTest, AReadOnTheInterruptEndpoint) {
  printer->queueIn(kInterruptIn, {0x10, 0x20});
  Bytes status;
  std::uint32_t size = 8;
  ASSERT_EQ(read(kInterruptIn, status, &size), kIOReturnSuccess);
  EXPECT_EQ(size, 2u);
  EXPECT_EQ(status[0], 0x10);
  EXPECT_EQ(status[1], 0x20);
}

TEST_F(TransferTest, ATimedOutReadLeavesTheSizeAsItWas) {
  Bytes answer;
  std::uint32_t size = 64;
  // With the completion bound at 0, only the 30 ms of silence can end this read.
  EXPECT_EQ(read(kBulkIn, answer, &size, 30, 0), kIOUSBTransactionTimeout);
  EXPECT_EQ(size, 64u);
  // The timed-out URB was discarded; the endpoint still works.
  EXPECT_EQ(printer->urbsInFlight(), 0u);
  printer->queueIn(kBulkIn, {1, 2, 3});
  // Passes the size left by the timeout as the capacity, so a timeout that zeroed it would break
  // this read.
  ASSERT_EQ(read(kBulkIn, answer, &size), kIOReturnSuccess);
  EXPECT_EQ(size, 3u);
}

TEST_F(TransferTest, APacketLargerThanTheBufferIsAnOverrun) {
  printer->queueIn(kBulkIn, Bytes(64, 0x55));
  Bytes answer;
  std::uint32_t size = 16;
  EXPECT_EQ(read(kBulkIn, answer, &size), kIOReturnOverrun);
  EXPECT_EQ(size, 16u);
  // What arrived of the packet never reaches the caller's buffer.
  EXPECT_EQ(answer, Bytes(16, 0xEE));
}

TEST_F(TransferTest, AStallLastsUntilTheHaltIsCleared) {
  printer->stall(kBulkIn);
  Bytes answer;
  std::uint32_t size = 64;
  EXPECT_EQ(read(kBulkIn, answer, &size), kIOUSBPipeStalled);
  // The second read shows that reporting the stall does not clear it.
  EXPECT_EQ(read(kBulkIn, answer, &size), kIOUSBPipeStalled);
  EXPECT_EQ(size, 64u);

  ASSERT_EQ(bus->clearHalt(device, kBulkIn), kIOReturnSuccess);
  EXPECT_EQ(printer->clearedHalts(), std::vector<std::uint8_t>{kBulkIn});
  EXPECT_FALSE(printer->stalled(kBulkIn));
  printer->queueIn(kBulkIn, {'o', 'k'});
  ASSERT_EQ(read(kBulkIn, answer, &size), kIOReturnSuccess);
  EXPECT_EQ(size, 2u);
}

TEST_F(TransferTest, StringDescriptorsByStandardRequest) {
  struct Case {
    std::uint8_t index;
    std::string text;
  };
  const Case cases[] = {{1, "Ostrel"}, {2, "Ostrel Desk Printer"}, {3, "OST0001"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    Bytes data(255, 0);
    std::uint32_t done = 0;
    const platform::ControlSetup setup{0x80, kUSBRqGetDescriptor,
                                       static_cast<std::uint16_t>((kUSBStringDesc << 8) | c.index), 0x0409, 255};
    ASSERT_EQ(bus->controlRequest(device, setup, data.data(), 1000, &done), kIOReturnSuccess);
    // Two header bytes, then two per UTF-16 character: "Ostrel" gives 2 + 2 * 6 = 14.
    ASSERT_EQ(done, 2 + 2 * c.text.size());
    EXPECT_EQ(data[0], done);
    EXPECT_EQ(data[1], kUSBStringDesc);
    std::string decoded;
    for (std::size_t i = 2; i + 1 < done; i += 2) decoded += static_cast<char>(data[i] | (data[i + 1] << 8));
    EXPECT_EQ(decoded, c.text);
  }
}

TEST_F(TransferTest, TheVendorResetRequestReachesTheController) {
  std::uint8_t hold = 1;
  std::uint8_t run = 0;
  // Starts at a count the request cannot produce, so the check proves the call stored one.
  std::uint32_t done = 99;
  const platform::ControlSetup setup{0x40, 0xA0, 0x7F92, 0, 1};
  ASSERT_EQ(bus->controlRequest(device, setup, &hold, 1000, &done), kIOReturnSuccess);
  EXPECT_EQ(done, 1u);
  ASSERT_EQ(bus->controlRequest(device, setup, &run, 1000, &done), kIOReturnSuccess);
  const auto requests = printer->controlRequests();
  // Exactly two entries, so nothing SetUp does may show up in this list.
  ASSERT_EQ(requests.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(requests[i].bmRequestType, 0x40);
    EXPECT_EQ(requests[i].bRequest, 0xA0);
    EXPECT_EQ(requests[i].wValue, 0x7F92);
  }
  EXPECT_EQ(requests[0].data, Bytes{1});
  EXPECT_EQ(requests[1].data, Bytes{0});
}

TEST_F(TransferTest, ARefusedRequestIsAStallWithNothingDone) {
  Bytes data(4, 0);
  std::uint32_t done = 99;
  const platform::ControlSetup setup{0xC0, 0x55, 0, 0, 4};
  EXPECT_EQ(bus->controlRequest(device, setup, data.data(), 1000, &done), kIOUSBPipeStalled);
  // The 99 must be overwritten even though the request fails.
  EXPECT_EQ(done, 0u);
}

TEST_F(TransferTest, AControlRequestNeedsNoClaimOrOpen) {
  // Gives back the claim SetUp made, so the request runs without one.
  ASSERT_EQ(bus->releaseInterface(device, 0), kIOReturnSuccess);
  Bytes data(18, 0);
  std::uint32_t done = 0;
  const platform::ControlSetup setup{0x80, kUSBRqGetDescriptor, kUSBDeviceDesc << 8, 0, 18};
  ASSERT_EQ(bus->controlRequest(device, setup, data.data(), 1000, &done), kIOReturnSuccess);
  EXPECT_EQ(done, 18u);
  // The vendor id is little-endian at offsets 8 and 9: 0x5C, then 0x3A.
  EXPECT_EQ(data[8] | (data[9] << 8), 0x3A5C);
}

}  // namespace
}  // namespace ostrel::test
