// The multi-packet read on every bus: one transfer takes the printer's full packets until a short
// one or until its room of whole packets is full; a read that fails leaves the caller's buffer and
// data object as they were, clears the pipe for the next read and leaves the handle's status alone.
#include <gtest/gtest.h>

#include <functional>

#include "PrinterUnderTest.h"
#include "TestPrinter.h"

namespace ostrel::test {
namespace {

constexpr UInt8 kUntouched = 0xEE;
constexpr UInt32 kWait = 2000;   // ms: a bound on a read that has its data
constexpr UInt32 kSilence = 50;  // ms: how long a read that gets nothing waits

Bytes joined(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes &part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

const Bytes full1(kPacketSize, 0x11);
const Bytes full2(kPacketSize, 0x22);
const Bytes full3(kPacketSize, 0x33);
const Bytes shortOne(10, 0x44);

Bytes dataBytes(CFDataRef data) {
  const UInt8 *bytes = CFDataGetBytePtr(data);
  return Bytes(bytes, bytes + CFDataGetLength(data));
}

class PacketReadTest : public ::testing::TestWithParam<StreamBus> {
 protected:
  void SetUp() override {
    printer = GetParam().make();
    if (!printer) GTEST_SKIP() << GetParam().whyNot;
    handle = printer->open();
    ASSERT_NE(handle.get(), nullptr);
  }
  void TearDown() override {
    handle.reset();
    printer.reset();
  }

  std::unique_ptr<PrinterUnderTest> printer;
  Owned<UsbInterfaceHandle> handle;
};

TEST_P(PacketReadTest, TakesFullPacketsInOneTransferUntilAShortOne) {
  const Bytes after(5, 0x55);
  printer->send({full1, full2, shortOne, after});
  Bytes buffer(16 * kPacketSize, kUntouched);
  UInt32 received = 0;
  ASSERT_EQ(UsbInterfaceReadPackets(handle, &received, buffer.data(), static_cast<UInt32>(buffer.size()), kWait, 0),
            kIOReturnSuccess);
  const Bytes answer = joined({full1, full2, shortOne});
  ASSERT_EQ(received, answer.size());
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(received)), answer);
  EXPECT_EQ(std::count(buffer.begin() + static_cast<std::ptrdiff_t>(received), buffer.end(), kUntouched),
            static_cast<std::ptrdiff_t>(buffer.size() - received));
  // What came after the short packet is the next transfer's, appended to what the data object held.
  Owned<CFMutableDataRef> data = mutableData({1, 2, 3});
  ASSERT_EQ(UsbInterfaceReadPacketsIntoData(handle, data, 16 * kPacketSize, kWait, 0), kIOReturnSuccess);
  EXPECT_EQ(dataBytes(data), joined({{1, 2, 3}, after}));
}

TEST_P(PacketReadTest, EndsWhenItsRoomOfWholePacketsIsFull) {
  printer->send({full1, full2, full3, shortOne});
  Bytes buffer(3 * kPacketSize, kUntouched);
  UInt32 received = 0;
  // Room for two packets and a half: the read asks for two.
  ASSERT_EQ(UsbInterfaceReadPackets(handle, &received, buffer.data(), 2 * kPacketSize + kPacketSize / 2, kWait, 0),
            kIOReturnSuccess);
  EXPECT_EQ(received, 2 * kPacketSize);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 2 * kPacketSize), joined({full1, full2}));
  EXPECT_EQ(std::count(buffer.begin() + 2 * kPacketSize, buffer.end(), kUntouched), kPacketSize);
  ASSERT_EQ(UsbInterfaceReadPackets(handle, &received, buffer.data(), 3 * kPacketSize, kWait, 0), kIOReturnSuccess);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(received)), joined({full3, shortOne}));
}

TEST_P(PacketReadTest, RefusesRoomForLessThanOnePacket) {
  printer->send({shortOne});
  Bytes buffer(kPacketSize, kUntouched);
  UInt32 received = 99;
  EXPECT_EQ(UsbInterfaceReadPackets(handle, &received, buffer.data(), kPacketSize - 1, kWait, 0), kIOReturnBadArgument);
  EXPECT_EQ(received, 0u);
  EXPECT_EQ(UsbInterfaceReadPackets(handle, &received, nullptr, kPacketSize, kWait, 0), kIOReturnBadArgument);
  EXPECT_EQ(UsbInterfaceReadPacketsIntoData(handle, nullptr, kPacketSize, kWait, 0), kIOReturnBadArgument);
  EXPECT_EQ(std::count(buffer.begin(), buffer.end(), kUntouched), kPacketSize);
  // Nothing was read: the packet is still there.
  ASSERT_EQ(UsbInterfaceReadPackets(handle, &received, buffer.data(), kPacketSize, kWait, 0), kIOReturnSuccess);
  EXPECT_EQ(received, shortOne.size());
}

struct FailedRead {
  const char *name;
  std::function<void(PrinterUnderTest &)> printerDoes;
  IOReturn status;
};

TEST_P(PacketReadTest, AFailedReadLeavesTheBufferAndTheDataObjectAsTheyWere) {
  const FailedRead cases[] = {
      {"stall", [](PrinterUnderTest &stalling) { stalling.stallIn(); }, kIOUSBPipeStalled},
      {"silence", [](PrinterUnderTest &) {}, kIOUSBTransactionTimeout},
      {"full packets, then silence",
       [](PrinterUnderTest &sending) {
         sending.send({full1, full2});
       },
       kIOUSBTransactionTimeout},
  };
  for (const FailedRead &c : cases) {
    SCOPED_TRACE(c.name);
    c.printerDoes(*printer);
    Bytes buffer(8 * kPacketSize, kUntouched);
    UInt32 received = 99;
    EXPECT_EQ(
        UsbInterfaceReadPackets(handle, &received, buffer.data(), static_cast<UInt32>(buffer.size()), kSilence, 0),
        c.status);
    EXPECT_EQ(received, 0u);
    EXPECT_EQ(std::count(buffer.begin(), buffer.end(), kUntouched), static_cast<std::ptrdiff_t>(buffer.size()));
    c.printerDoes(*printer);
    Owned<CFMutableDataRef> data = mutableData({1, 2, 3});
    EXPECT_EQ(UsbInterfaceReadPacketsIntoData(handle, data, 8 * kPacketSize, kSilence, 0), c.status);
    EXPECT_EQ(dataBytes(data), (Bytes{1, 2, 3}));
    // The pipe was cleared, and the handle's status was left alone: the library's own Read, which
    // refuses to read after a failure the handle recorded, reads the next answer.
    EXPECT_FALSE(printer->inStalled());
    while (UsbInterfaceReadPackets(handle, &received, buffer.data(), static_cast<UInt32>(buffer.size()), kSilence, 0) ==
           kIOReturnSuccess) {}  // what a case left behind
    printer->send({shortOne});
    Owned<CFMutableDataRef> next = mutableData();
    EXPECT_EQ(UsbInterfaceRead(handle, next, kWait, 0), static_cast<CFIndex>(shortOne.size()));
  }
}

INSTANTIATE_TEST_SUITE_P(Buses, PacketReadTest, ::testing::ValuesIn(streamBuses()), busName);

}  // namespace
}  // namespace ostrel::test
