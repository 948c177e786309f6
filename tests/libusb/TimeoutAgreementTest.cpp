// A read ends at whichever of its two bounds (no data for that long, or the whole transfer taking
// that long) comes first, on every bus: the same table of cases runs on the simulated bus, in
// virtual time and in real time, and on the libusb bus over an emulated printer, and each must
// come out as the table says. The printer answers a set time after the answer is queued; the
// bounds are far from that time on either side, so that a loaded machine cannot change an outcome.
#include <ostream>
#include <string>

#include "EmulatedBusFixture.h"
#include "OstrelUsbXface/platform/SimulatedBus.h"
#include "bus/sim/SimulatedBusImpl.h"

namespace ostrel::test {
namespace {

constexpr std::uint32_t kAnswerDelayMs = 300;

struct BoundsCase {
  const char *name;
  std::uint32_t answerDelayMs;
  std::uint32_t noDataMs;
  std::uint32_t completionMs;
  bool answered;  // else kIOUSBTransactionTimeout
};

void PrintTo(const BoundsCase &c, std::ostream *out) { *out << c.name; }

struct Outcome {
  IOReturn status = kIOReturnError;
  Bytes bytes;
};

Outcome readOnce(platform::Bus &bus, platform::DeviceId device, std::uint8_t endpoint, const BoundsCase &c) {
  std::uint8_t buffer[64];
  std::uint32_t size = sizeof buffer;
  Outcome outcome;
  outcome.status = bus.transfer(device, endpoint, buffer, &size, c.noDataMs, c.completionMs);
  if (outcome.status == kIOReturnSuccess) outcome.bytes.assign(buffer, buffer + size);
  return outcome;
}

const Bytes kAnswer{'R', 'E', 'A', 'D', 'Y'};

Outcome onSimulatedBus(const BoundsCase &c, bool realTime) {
  sim::SimulatedBus simulator;
  simulator.setRealTime(realTime);
  sim::Device device;
  device.vendorId = 0x3A5C;
  device.productId = 0x0101;
  sim::Interface printer;
  printer.endpoints = {{kBulkOut, kUSBBulk, 64, 0}, {kBulkIn, kUSBBulk, 64, 0}};
  device.interfaces = {printer};
  const sim::DeviceId id = simulator.attach(device);
  simulator.setAnswerDelay(id, kBulkIn, c.answerDelayMs);
  simulator.queueIn(id, kBulkIn, kAnswer);
  return readOnce(*simulator.impl(), id, kBulkIn, c);
}

class TimeoutAgreementTest : public EmulatedBusTest, public ::testing::WithParamInterface<BoundsCase> {
 protected:
  void expectOutcome(const Outcome &outcome, const char *where) {
    SCOPED_TRACE(where);
    const BoundsCase &c = GetParam();
    if (c.answered) {
      EXPECT_EQ(outcome.status, kIOReturnSuccess);
      EXPECT_EQ(outcome.bytes, kAnswer);
    } else {
      EXPECT_EQ(outcome.status, kIOUSBTransactionTimeout);
    }
  }
};

TEST_P(TimeoutAgreementTest, EveryBusEndsTheReadAtItsFirstBound) {
  const BoundsCase &c = GetParam();
  expectOutcome(onSimulatedBus(c, false), "simulated bus, virtual time");
  expectOutcome(onSimulatedBus(c, true), "simulated bus, real time");

  EmulatedPrinter &printer = addPrinter();
  startBus();
  const auto device = onlyDevice();
  ASSERT_EQ(bus->claimInterface(device, 0), kIOReturnSuccess);
  printer.setAnswerDelay(std::chrono::milliseconds(c.answerDelayMs));
  printer.queueIn(kBulkIn, kAnswer);
  expectOutcome(readOnce(*bus, device, kBulkIn, c), "libusb bus");
  EXPECT_EQ(bus->releaseInterface(device, 0), kIOReturnSuccess);
}

INSTANTIATE_TEST_SUITE_P(
    Bounds, TimeoutAgreementTest,
    ::testing::Values(
        // The exchange's read: 5 s of silence allowed, but 50 ms for the whole read.
        BoundsCase{"CompletionBoundFirst", kAnswerDelayMs, 5000, 50, false},
        BoundsCase{"NoDataBoundFirst", kAnswerDelayMs, 50, 5000, false},
        BoundsCase{"BothBoundsLater", kAnswerDelayMs, 5000, 5000, true},
        BoundsCase{"OnlyTheNoDataBound", kAnswerDelayMs, 5000, 0, true},
        BoundsCase{"OnlyTheCompletionBound", kAnswerDelayMs, 0, 5000, true},
        BoundsCase{"NoBoundAtAll", kAnswerDelayMs, 0, 0, true},
        BoundsCase{"AnswerAlreadyThere", 0, 5000, 50, true}),
    [](const auto &param) { return std::string(param.param.name); });

}  // namespace
}  // namespace ostrel::test
