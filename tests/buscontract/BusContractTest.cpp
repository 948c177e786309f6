/*
 * Runs the shared steps of the contract's cases: making the bus, starting it with its devices,
 * single transfers and control requests, and taking it all down. A case calls start() or
 * startClaimed() first, because the transfer helpers use the `device` set there. Buffers are
 * filled with 0xEE, so that stray writes show.
 */
#include "BusContractTest.h"

#include <algorithm>

namespace ostrel::test {

void BusContractTest::SetUp() {
  under = GetParam().make();
  if (!under) GTEST_SKIP() << GetParam().whyNot;
}

void BusContractTest::TearDown() {
  // TearDown runs after a skipped SetUp too, and then there is no bus.
  if (!under) return;
  if (printer != nullptr && printer->id() != 0) {
    // What a case left pending ends while its buffers live.
    bus().abort(printer->id(), kIn);
    bus().abort(printer->id(), kOut);
  }
  bus().setListener(nullptr);
  // Members are destroyed in reverse order, which would end the listener and the buffers before
  // the bus; so the bus goes here.
  under.reset();
}

void BusContractTest::start(const std::vector<sim::Device> &descriptions) {
  for (const sim::Device &description : descriptions) devices.push_back(&under->add(description));
  ASSERT_EQ(under->start(), kIOReturnSuccess);
  bus().setListener(&listener);
  printer = devices.front();
  device = printer->id();
  ASSERT_NE(device, 0u);
}

void BusContractTest::startClaimed() {
  // A failed ASSERT only leaves the function it stands in, so each caller has to check for it.
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_EQ(bus().claimInterface(device, 0), kIOReturnSuccess);
}

void BusContractTest::unplugAndWait() {
  // Counted before unplugging, so that an earlier departure is not taken for this one.
  const std::size_t before = listener.left().size();
  printer->unplug();
  ASSERT_TRUE(deliverUntil([&] { return listener.left().size() > before; }));
}

BusContractTest::Read BusContractTest::read(std::uint8_t endpoint, std::uint32_t room, std::uint32_t noDataMs,
                                            std::uint32_t completionMs) {
  Read result{kIOReturnError, room, Bytes(room + 8u, 0xEE)};
  result.status = bus().transfer(device, endpoint, result.buffer.data(), &result.size, noDataMs, completionMs);
  return result;
}

IOReturn BusContractTest::write(const Bytes &bytes, std::uint8_t endpoint) {
  Bytes sent = bytes;
  sent.push_back(0);  // a buffer of its own that is never empty, also for a zero-length write
  std::uint32_t size = static_cast<std::uint32_t>(bytes.size());
  const IOReturn status = bus().transfer(device, endpoint, sent.data(), &size, 5000, 5000);
  EXPECT_EQ(size, bytes.size()) << "a write leaves the size as it was";
  return status;
}

IOReturn BusContractTest::submitRead(PendingTransfer &transfer, std::uint32_t room) {
  return bus().submit(device, kIn, transfer.buffer.data(), room, transfer.outcome.completion());
}

BusContractTest::Answer BusContractTest::request(const platform::ControlSetup &setup, Bytes data) {
  data.resize(setup.wLength + 8u, 0xEE);  // room past wLength shows any write beyond it
  // An unlikely count, so that a bus that never sets it is noticed.
  std::uint32_t done = 12345;
  const IOReturn status = bus().controlRequest(device, setup, data.data(), 1000, &done);
  EXPECT_LE(done, setup.wLength);
  EXPECT_EQ(Bytes(data.begin() + setup.wLength, data.end()), Bytes(8, 0xEE)) << "written past wLength";
  data.resize(std::min<std::uint32_t>(done, setup.wLength));
  return {status, done, data};
}

BusContractTest::Answer BusContractTest::getDescriptor(std::uint8_t type, std::uint8_t index, std::uint16_t language,
                                                       std::uint16_t length) {
  // wValue holds the type in its high byte: type 3, index 2 gives 0x0302.
  return request({kStandardIn, kUSBRqGetDescriptor, static_cast<std::uint16_t>(type << 8 | index), language, length});
}

}  // namespace ostrel::test
