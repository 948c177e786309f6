// Writes whose data the pipe cannot carry or whose copy cannot be made send nothing and say why,
// instead of going out cut short or not at all while reporting success.
#include "InterfaceFixture.h"
#include "WriteLimitSeam.h"

namespace ostrel::test {
namespace {

class WriteLimitTest : public InterfaceTest {
 protected:
  void SetUp() override {
    InterfaceTest::SetUp();
    openPrinter();
  }
  void TearDown() override {
    claimedObject = nullptr;
    InterfaceTest::TearDown();
  }
};

TEST_F(WriteLimitTest, DataLongerThanThirtyTwoBitsIsRefusedAndNothingSent) {
  auto request = mutableData(pattern(16));
  claimedObject = request.get();
  claimedLength = CFIndex{1} << 32;  // one byte more than the pipe's length can say
  EXPECT_EQ(object->Write(request, 100, 50, true), kIOReturnBadArgument);
  EXPECT_EQ(object->GetStatus(), kIOReturnBadArgument);
  EXPECT_EQ(count("WritePipeTO"), 0u);
  EXPECT_EQ(count("ReadPipeTO"), 0u);
  EXPECT_TRUE(bus->writes(printerId, kOut).empty());
}

TEST_F(WriteLimitTest, CopyThatCannotBeAllocatedIsNoMemoryAndNothingSent) {
#if !defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "needs the sanitizer's allocation limit to make the copy fail";
#endif
  auto request = mutableData(pattern(16));
  claimedObject = request.get();
  claimedLength = CFIndex{3} << 30;  // fits 32 bits, but above the allocation limit
  EXPECT_EQ(UsbInterfaceWrite(object, request, 100, 50, 0), kIOReturnNoMemory);
  EXPECT_EQ(object->GetStatus(), kIOReturnNoMemory);
  EXPECT_EQ(count("WritePipeTO"), 0u);
  EXPECT_TRUE(bus->writes(printerId, kOut).empty());
}

TEST_F(WriteLimitTest, TheSeamLeavesOtherObjectsAlone) {
  auto request = mutableData(pattern(16));
  auto other = mutableData(pattern(3));
  claimedObject = other.get();
  claimedLength = CFIndex{1} << 32;
  EXPECT_EQ(object->Write(request, 100, 50, false), kIOReturnSuccess);
  EXPECT_EQ(bus->writes(printerId, kOut), std::vector<sim::Packet>{pattern(16)});
}

}  // namespace
}  // namespace ostrel::test
