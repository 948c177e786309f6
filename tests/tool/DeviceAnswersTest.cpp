// What the tool reads of a device, in the process: a configuration the device sends only the
// beginning of, because each control transfer carries fewer bytes than it holds, is recorded whole
// from what the bus read when the device came.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "DeviceAnswers.h"
#include "OstrelUsbXface/platform/SimulatedBus.h"
#include "RegistryEntries.h"

namespace ostrel::tool {
namespace {

struct TransferLimit {
  const char *name;
  std::uint32_t maxBytes;  // 0: no limit
};

void PrintTo(const TransferLimit &limit, std::ostream *out) { *out << limit.name; }

class DeviceAnswersTest : public ::testing::TestWithParam<TransferLimit> {
 protected:
  void SetUp() override {
    bus = sim::SimulatedBus::samplePrinter();
    bus->limitControlTransfers(bus->devices().front(), GetParam().maxBytes);
    sim::useSimulatedBus(bus);
  }
  void TearDown() override { sim::useSimulatedBus(nullptr); }

  std::shared_ptr<sim::SimulatedBus> bus;
};

TEST_P(DeviceAnswersTest, TheConfigurationIsTheWholeOneTheBusHolds) {
  std::vector<IoOwned> devices = deviceServices();
  ASSERT_EQ(devices.size(), 1u);
  const std::vector<std::uint8_t> held = dataProperty(devices.front().get(), kUSBDevicePropertyConfiguration);
  ASSERT_GT(held.size(), 20u) << "the limits below cut it";
  const DeviceAnswers answers = readDeviceAnswers(devices.front().get(), PortStatus::asked);
  EXPECT_EQ(answers.configurationStatus, kIOReturnSuccess);
  EXPECT_EQ(answers.configuration, held);
  EXPECT_TRUE(answers.notAnswered.empty());
}

INSTANTIATE_TEST_SUITE_P(Limits, DeviceAnswersTest,
                         ::testing::Values(TransferLimit{"NoLimit", 0},
                                           // Cut where a descriptor ends, and within one (asked again for its rest).
                                           TransferLimit{"CutBetweenDescriptors", 18},
                                           TransferLimit{"CutWithinADescriptor", 20}),
                         [](const ::testing::TestParamInfo<TransferLimit> &limits) {
                           return std::string(limits.param.name);
                         });

}  // namespace
}  // namespace ostrel::tool
