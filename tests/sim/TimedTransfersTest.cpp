// The bookkeeping of a bus that keeps time, on time points the test gives it (no clock is read):
// IN transfers share the bus's bandwidth with OUT ones, and a device's intake bounds only what is
// written to it, never what it sends.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <vector>

#include "bus/sim/TimedWrites.h"

namespace ostrel::test {
namespace {

using sim::detail::EndedWrite;
using sim::detail::TimedWrite;
using sim::detail::TimedWrites;
using sim::detail::TimePoint;
using std::chrono::microseconds;

constexpr double kBandwidth = 1e6;  // bytes per second
constexpr sim::DeviceId kPrinter = 1;
constexpr sim::DeviceId kOther = 2;
constexpr std::uint8_t kOut = 0x01;
constexpr std::uint8_t kIn = 0x82;

struct Transfer {
  sim::DeviceId device;
  std::uint8_t endpoint;
  std::uint32_t size;
};

struct Case {
  const char *name;
  std::optional<double> printerIntake;  // bytes per second, without a buffer; none: unbounded
  std::vector<Transfer> transfers;
  std::uint32_t readSize;      // the IN transfer on kPrinter, added after the others
  microseconds readEndsAfter;  // when its last byte goes
};

std::ostream &operator<<(std::ostream &out, const Case &c) { return out << c.name; }

class TimedTransfersTest : public ::testing::TestWithParam<Case> {};

TEST_P(TimedTransfersTest, AReadMovesAtWhatTheBusLeavesItUnboundByTheDevicesIntake) {
  const Case &c = GetParam();
  TimedWrites bus;
  bus.setBandwidth(kBandwidth);
  if (c.printerIntake) bus.setIntake(kPrinter, *c.printerIntake, 0);
  const TimePoint start = TimePoint{} + std::chrono::seconds(1);
  std::vector<EndedWrite> finished;
  bus.advanceTo(start, finished);
  for (const Transfer &t : c.transfers) bus.add(TimedWrite{t.device, t.endpoint, 512, nullptr, t.size, {}, 0, 0});
  const std::uint64_t read = bus.add(TimedWrite{kPrinter, kIn, 512, nullptr, c.readSize, {}, 0, 0});

  auto readEnded = [&] {
    for (const EndedWrite &end : finished)
      if (end.write.id == read) return true;
    return false;
  };
  bus.advanceTo(start + c.readEndsAfter - microseconds(10), finished);
  EXPECT_FALSE(readEnded());
  EXPECT_EQ(bus.waiting(kPrinter, kIn), 1U);

  bus.advanceTo(start + c.readEndsAfter + microseconds(10), finished);
  ASSERT_TRUE(readEnded());
  for (const EndedWrite &end : finished) {
    if (end.write.id != read) continue;
    EXPECT_EQ(end.status, kIOReturnSuccess);
    EXPECT_EQ(end.taken, c.readSize);
    const double endedAfterUs = std::chrono::duration<double, std::micro>(end.at - start).count();
    EXPECT_NEAR(endedAfterUs, static_cast<double>(c.readEndsAfter.count()), 2.0);
  }
  EXPECT_EQ(bus.waiting(kPrinter, kIn), 0U);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TimedTransfersTest,
    ::testing::Values(
        Case{"AloneAtTheWholeBandwidth", std::nullopt, {}, 500'000, microseconds(500'000)},
        Case{"BesideAWriteToTheSameDeviceHalfEach",
             std::nullopt,
             {{kPrinter, kOut, 1'000'000}},
             500'000,
             microseconds(1'000'000)},
        Case{"BesideAWriteToAnotherDeviceHalfEach",
             std::nullopt,
             {{kOther, kOut, 1'000'000}},
             500'000,
             microseconds(1'000'000)},
        // The printer takes nothing: its write holds no bandwidth, and the read has it all.
        Case{"FromAPrinterThatTakesNothing", 0.0, {{kPrinter, kOut, 1'000'000}}, 500'000, microseconds(500'000)},
        // The printer takes a quarter of the bus; the read has the other three quarters.
        Case{"FromAPrinterThatTakesSlowly", 250'000.0, {{kPrinter, kOut, 1'000'000}}, 750'000, microseconds(1'000'000)},
        // The write to the other device ends at 0.5 s (half of 500 kB a second); the read has the
        // whole bus after it: 250 kB by then, 250 kB more in 0.25 s.
        Case{"TakesTheWholeBusOnceTheWriteBesideItEnded",
             std::nullopt,
             {{kOther, kOut, 250'000}},
             500'000,
             microseconds(750'000)}),
    [](const ::testing::TestParamInfo<Case> &param) { return std::string(param.param.name); });

}  // namespace
}  // namespace ostrel::test
