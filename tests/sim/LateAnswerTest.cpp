// A printer that takes its time to answer, as only the simulator scripts it (tests/buscontract
// holds the two bounds of a read on every bus): the virtual clock a late answer moves, a read
// without bounds, late responders, and asynchronous reads that wait for a late answer in virtual
// and in real time.
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "SimBusTest.h"

namespace ostrel::test {
namespace {

class LateAnswerTest : public SimBusTest {
 protected:
  void SetUp() override {
    SimBusTest::SetUp();
    simulator.setAnswerDelay(printer, kIn, 100);
  }
  void TearDown() override { bus().abort(printer, kIn); }
};

TEST_F(LateAnswerTest, AnAnswerAfterTheFirstBoundIsATimeoutAndStaysForTheNextRead) {
  simulator.queueIn(printer, kIn, bytesOf("late"));
  const std::uint64_t start = simulator.virtualTimeMs();
  EXPECT_EQ(read(kIn, 64, 5000, 50).status, kIOUSBTransactionTimeout);
  EXPECT_EQ(simulator.virtualTimeMs() - start, 50u);
  EXPECT_EQ(read(kIn, 64, 30, 5000).status, kIOUSBTransactionTimeout);
  EXPECT_EQ(simulator.virtualTimeMs() - start, 80u);
  const Read answered = read(kIn, 64, 5000, 0);
  EXPECT_EQ(answered.status, kIOReturnSuccess);
  EXPECT_EQ(answered.bytes, bytesOf("late"));
  EXPECT_EQ(simulator.virtualTimeMs() - start, 100u);  // the clock moved on to the answer, no further
}

TEST_F(LateAnswerTest, AReadWithoutBoundsWaitsForAnAnswerOnItsWayButNotForNothing) {
  EXPECT_EQ(read(kIn, 64, 0, 0).status, kIOUSBTransactionTimeout);
  simulator.queueIn(printer, kIn, bytesOf("late"));
  EXPECT_EQ(read(kIn, 64, 0, 0).bytes, bytesOf("late"));
  EXPECT_EQ(simulator.virtualTimeMs(), 100u);
}

TEST_F(LateAnswerTest, AResponderAnswersLateToo) {
  simulator.setResponder(printer, kOut, kIn,
                         [](const sim::Packet &) { return std::vector<sim::Packet>{bytesOf("READY")}; });
  ASSERT_EQ(write("STATUS?"), kIOReturnSuccess);
  EXPECT_EQ(read(kIn, 64, 5000, 50).status, kIOUSBTransactionTimeout);
  EXPECT_EQ(read(kIn, 64, 5000, 200).bytes, bytesOf("READY"));
}

TEST_F(LateAnswerTest, AnAsynchronousReadInVirtualTimeTakesTheAnswerWhenItComes) {
  IOReturn status = kIOReturnError;
  std::uint32_t bytes = 0;
  sim::Packet buffer(64, 0xEE);
  ASSERT_EQ(bus().submit(printer, kIn, buffer.data(), 64,
                         [&](IOReturn s, std::uint32_t n) {
                           status = s;
                           bytes = n;
                         }),
            kIOReturnSuccess);
  simulator.queueIn(printer, kIn, bytesOf("late"));
  EXPECT_EQ(status, kIOReturnSuccess);
  EXPECT_EQ(bytes, 4u);
  EXPECT_EQ(simulator.virtualTimeMs(), 100u);
}

// Real time: what the tool uses. The answer comes 100 ms after it was queued; the bounds below are
// far from it either way.
class RealTimeLateAnswerTest : public LateAnswerTest {
 protected:
  void SetUp() override {
    // Must come first: it prepares the printer and sets the delay that the real-time tests then
    // build on.
    LateAnswerTest::SetUp();
    simulator.setRealTime(true);
  }
};

TEST_F(RealTimeLateAnswerTest, AnAsynchronousReadIsCompletedWhenTheAnswerIsDue) {
  std::mutex mutex;
  std::condition_variable completed;
  int calls = 0;
  IOReturn status = kIOReturnError;
  sim::Packet buffer(64, 0xEE);
  ASSERT_EQ(bus().submit(printer, kIn, buffer.data(), 64,
                         [&](IOReturn s, std::uint32_t) {
                           std::lock_guard lock(mutex);
                           ++calls;
                           status = s;
                           completed.notify_all();
                         }),
            kIOReturnSuccess);
  simulator.queueIn(printer, kIn, bytesOf("late"));
  std::unique_lock lock(mutex);
  // Waits for the completion; the limit only keeps a broken bus from hanging the test.
  ASSERT_TRUE(completed.wait_for(lock, std::chrono::seconds(60), [&] { return calls > 0; }));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(status, kIOReturnSuccess);
  EXPECT_EQ(buffer[0], 'l');
}

TEST_F(RealTimeLateAnswerTest, AnAbortEndsAReadWaitingForALateAnswer) {
  simulator.setAnswerDelay(printer, kIn, 60000);
  int calls = 0;
  IOReturn status = kIOReturnSuccess;
  sim::Packet buffer(64, 0xEE);
  ASSERT_EQ(bus().submit(printer, kIn, buffer.data(), 64,
                         [&](IOReturn s, std::uint32_t) {
                           ++calls;
                           status = s;
                         }),
            kIOReturnSuccess);
  simulator.queueIn(printer, kIn, bytesOf("late"));
  EXPECT_EQ(calls, 0);
  ASSERT_EQ(bus().abort(printer, kIn), kIOReturnSuccess);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(status, kIOReturnAborted);
  EXPECT_EQ(buffer[0], 0xEE);
}

TEST(LateAnswerJson, AnswerDelaysComeFromTheDocument) {
  std::string error;
  auto simulator = sim::SimulatedBus::fromJsonText(R"({"devices": [{"interfaces": [{"endpoints": [
      {"address": "0x01"}, {"address": "0x82"}]}], "answerDelays": {"0x82": 250}, "queueIn": {"0x82": ["6f 6b"]}}]})",
                                                   &error);
  ASSERT_NE(simulator, nullptr) << error;
  const sim::DeviceId id = simulator->devices().at(0);
  std::uint8_t buffer[64];
  std::uint32_t size = sizeof buffer;
  // The document sets 250 ms. This read gives up at 200, and the next one needs 50 of its 100, so
  // the clock ends at 250.
  EXPECT_EQ(contractOf(*simulator)->transfer(id, 0x82, buffer, &size, 5000, 200), kIOUSBTransactionTimeout);
  EXPECT_EQ(contractOf(*simulator)->transfer(id, 0x82, buffer, &size, 5000, 100), kIOReturnSuccess);
  EXPECT_EQ(size, 2u);
  EXPECT_EQ(simulator->virtualTimeMs(), 250u);
}

}  // namespace
}  // namespace ostrel::test
