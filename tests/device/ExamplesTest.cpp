// The two examples against the sample printer: the C one prints the strings, the C++ one resets
// the controller.
#include <gtest/gtest.h>

#include "DeviceTestSupport.h"

// Calls each example's entry function in-process with standard output captured, and compares its
// return code and its text exactly. SetUp swaps in a bus with one ready-made device, so the
// controller test can also read back the writes recorded under that device's ID.
extern "C" int find_and_print(UInt16 vendor, UInt16 product);
int reset_controller(UInt16 vendor, UInt16 product);

namespace ostrel::test {
namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

class ExamplesTest : public SimulatorTest {
 protected:
  void SetUp() override {
    SimulatorTest::SetUp();
    bus = sim::SimulatedBus::samplePrinter();
    sim::useSimulatedBus(bus);
    // An ASSERT, because front() on an empty list would be undefined behaviour.
    ASSERT_EQ(bus->devices().size(), 1u);
    printerId = bus->devices().front();
  }
  sim::DeviceId printerId = 0;
};

TEST_F(ExamplesTest, CExamplePrintsSerialNumberAndProduct) {
  CaptureStdout();
  EXPECT_EQ(find_and_print(kVendor, kProduct), 0);
  EXPECT_EQ(GetCapturedStdout(), "device 0 of 3A5C:0101: serial \"OST0001\" product \"Ostrel Desk Printer\"\n");
  CaptureStdout();
  EXPECT_EQ(find_and_print(kVendor, 0x0999), 1);
  EXPECT_EQ(GetCapturedStdout(), "no device 3A5C:0999 attached\n");
}

TEST_F(ExamplesTest, CppExampleResetsTheController) {
  CaptureStdout();
  EXPECT_EQ(reset_controller(kVendor, kProduct), 0);
  EXPECT_EQ(GetCapturedStdout(), "controller of 3A5C:0101 restarted\n");
  // The comparison covers order: 1 goes to 0x7F92 first, then 0, so the memory read below must
  // find 0.
  const std::vector<std::pair<std::uint16_t, sim::Packet>> expected = {{0x7F92, {1}}, {0x7F92, {0}}};
  EXPECT_EQ(bus->controllerWrites(printerId), expected);
  EXPECT_EQ(bus->controllerMemory(printerId, 0x7F92), 0);
}

}  // namespace
}  // namespace ostrel::test
