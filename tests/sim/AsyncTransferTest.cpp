// Asynchronous transfers as only the simulator does them (tests/buscontract holds what every bus
// does): completed inside the call that makes them complete, ended by the bus going away, an
// overrun that writes nothing, completions that call back into the bus, refusals.
#include <memory>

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

class AsyncTransferTest : public SimBusTest {
 protected:
  static platform::Completion recordInto(Outcome &into) {
    return [&into](IOReturn status, std::uint32_t bytes) {
      ++into.calls;
      into.status = status;
      into.bytes = bytes;
    };
  }
  // A faulty bus could still hold a read when the test ends: end it while its buffer and outcome live.
  void TearDown() override { bus().abort(printer, kIn); }

  // The fill byte makes writes visible: a buffer still full of 0xEE was not touched.
  sim::Packet buffer = sim::Packet(64, 0xEE);
  Outcome outcome;
  sim::Packet secondBuffer = sim::Packet(64, 0xEE);
  Outcome second;
};

TEST_F(AsyncTransferTest, ReadWithDataWaitingCompletesInsideSubmit) {
  simulator.queueIn(printer, kIn, bytesOf("ready"));
  ASSERT_EQ(bus().submit(printer, kIn, buffer.data(), 64, recordInto(outcome)), kIOReturnSuccess);
  EXPECT_EQ(outcome.calls, 1);
  EXPECT_EQ(outcome.status, kIOReturnSuccess);
  EXPECT_EQ(outcome.bytes, 5u);
  EXPECT_EQ(sim::Packet(buffer.begin(), buffer.begin() + 5), bytesOf("ready"));
}

TEST_F(AsyncTransferTest, ReadsWaitingWhenTheBusGoesAwayEndWithNoDevice) {
  auto shortLived = std::make_unique<sim::SimulatedBus>();
  sim::DeviceId device = shortLived->attach(testPrinter());
  ASSERT_EQ(contractOf(*shortLived)->submit(device, kIn, buffer.data(), 64, recordInto(outcome)), kIOReturnSuccess);
  shortLived.reset();
  EXPECT_EQ(outcome.calls, 1);
  EXPECT_EQ(outcome.status, kIOReturnNoDevice);
}

TEST_F(AsyncTransferTest, AnOverrunWritesNothingIntoTheBuffer) {
  ASSERT_EQ(bus().submit(printer, kIn, buffer.data(), 8, recordInto(outcome)), kIOReturnSuccess);
  simulator.queueIn(printer, kIn, sim::Packet(9, 0x11));
  EXPECT_EQ(outcome.status, kIOReturnOverrun);
  EXPECT_EQ(outcome.bytes, 0u);
  EXPECT_EQ(buffer, sim::Packet(64, 0xEE));
}

TEST_F(AsyncTransferTest, CompletionMayCallBackIntoTheBus) {
  // A completion that submits the next read, as a caller re-arming its read does.
  ASSERT_EQ(bus().submit(printer, kIn, buffer.data(), 64,
                         [&](IOReturn, std::uint32_t) {
                           ++outcome.calls;
                           EXPECT_EQ(bus().submit(printer, kIn, secondBuffer.data(), 64, recordInto(second)),
                                     kIOReturnSuccess);
                         }),
            kIOReturnSuccess);
  simulator.queueIn(printer, kIn, bytesOf("a"));
  simulator.queueIn(printer, kIn, bytesOf("b"));
  EXPECT_EQ(outcome.calls, 1);
  EXPECT_EQ(second.calls, 1);
  EXPECT_EQ(secondBuffer[0], 'b');
}

TEST_F(AsyncTransferTest, RefusedSubmissionsNeverComplete) {
  EXPECT_EQ(bus().submit(printer, 0x83, buffer.data(), 64, recordInto(outcome)), kIOReturnBadArgument);
  EXPECT_EQ(bus().submit(printer + 100, kIn, buffer.data(), 64, recordInto(outcome)), kIOReturnNoDevice);
  EXPECT_EQ(outcome.calls, 0);
  EXPECT_EQ(bus().abort(printer, 0x83), kIOReturnBadArgument);
}

}  // namespace
}  // namespace ostrel::test
