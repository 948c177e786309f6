/*
 * Checks that CFData keeps, copies, cuts and compares bytes exactly, by running an operation and
 * holding the outcome against the bytes or length expected. bytesOf turns a whole object into a
 * vector, so one comparison covers both length and content. Ranges outside the data and negative
 * lengths must leave the object and the caller's buffer as they were. Each test owns what its
 * Create calls return and releases it before it ends.
 */
#include <cstring>
#include <vector>

#include "CfTest.h"

namespace ostrel::test {
namespace {

using DataTest = CfTest;

// An empty object gives an empty vector, since begin and end are then the same pointer.
std::vector<UInt8> bytesOf(CFDataRef data) {
  return std::vector<UInt8>(CFDataGetBytePtr(data), CFDataGetBytePtr(data) + CFDataGetLength(data));
}

TEST_F(DataTest, AppendingPacketsKeepsEveryByteInOrder) {
  CFMutableDataRef data = CFDataCreateMutable(kCFAllocatorDefault, 0);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(CFDataGetLength(data), 0);
  EXPECT_NE(CFDataGetBytePtr(data), nullptr);  // usable with memcpy even while empty
  std::vector<UInt8> expected;
  UInt8 packet[64];
  for (int n = 0; n < 300; ++n) {
    // Packet n counts up from n * 7 modulo 256, so packet 1 holds 7 to 70. Neighbouring packets
    // differ, which makes a lost, repeated or swapped one show. In all, 300 * 64 = 19200 bytes go
    // into an object created with capacity 0, so it has to grow on the way.
    for (std::size_t i = 0; i < sizeof packet; ++i) packet[i] = static_cast<UInt8>(n * 7 + i);
    CFDataAppendBytes(data, packet, sizeof packet);
    expected.insert(expected.end(), packet, packet + sizeof packet);
  }
  EXPECT_EQ(bytesOf(data), expected);
  std::vector<UInt8> copy(expected.size());
  CFDataGetBytes(data, CFRangeMake(0, CFDataGetLength(data)), copy.data());
  EXPECT_EQ(copy, expected);
  CFRelease(data);
}

TEST_F(DataTest, DataMayBeAppendedToItself) {
  CFMutableDataRef data = CFDataCreateMutable(nullptr, 0);
  const UInt8 bytes[3] = {1, 2, 3};
  CFDataAppendBytes(data, bytes, 3);
  // Each round doubles the data: 3, 6, 12 and so on to 3 * 64 = 192 bytes after six. The source
  // pointer lies inside the block that the append may have to grow, so the append must not read
  // through it once the block has moved.
  for (int i = 0; i < 6; ++i) CFDataAppendBytes(data, CFDataGetBytePtr(data), CFDataGetLength(data));
  ASSERT_EQ(CFDataGetLength(data), 3 * 64);
  for (CFIndex i = 0; i < CFDataGetLength(data); ++i) EXPECT_EQ(CFDataGetBytePtr(data)[i], bytes[i % 3]);
  CFRelease(data);
}

// Large enough that growing moves the block: the bytes appended are found again where they went.
TEST_F(DataTest, LargeDataMayBeAppendedToItselfFromAnywhereInIt) {
  CFMutableDataRef data = CFDataCreateMutable(nullptr, 0);
  std::vector<UInt8> expected(4096);
  for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<UInt8>(i * 7);
  CFDataAppendBytes(data, expected.data(), static_cast<CFIndex>(expected.size()));
  while (CFDataGetLength(data) < (4 << 20)) {
    const CFIndex length = CFDataGetLength(data);
    const CFIndex from = length / 3;  // the middle of itself, up to its end
    // The model needs a separate copy of the tail, because a vector may not insert a range of its
    // own elements. In the first round length is 4096 and from is 1365, so 2731 bytes are added to
    // make 6827.
    const std::vector<UInt8> tail(expected.begin() + from, expected.end());
    CFDataAppendBytes(data, CFDataGetBytePtr(data) + from, length - from);
    expected.insert(expected.end(), tail.begin(), tail.end());
  }
  EXPECT_EQ(bytesOf(data), expected);
  CFRelease(data);
}

TEST_F(DataTest, ACapacityIsOnlyAHint) {
  CFMutableDataRef data = CFDataCreateMutable(nullptr, 4);
  const UInt8 bytes[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  CFDataAppendBytes(data, bytes, sizeof bytes);
  EXPECT_EQ(bytesOf(data), std::vector<UInt8>(bytes, bytes + sizeof bytes));
  CFRelease(data);
}

struct DeleteCase {
  CFIndex location;
  CFIndex length;
  std::vector<UInt8> left;  // what stays of 0..7
};

class DataDeleteTest : public CfTest, public ::testing::WithParamInterface<DeleteCase> {};

TEST_P(DataDeleteTest, DeletesTheRangeOrRefusesOneOutside) {
  const UInt8 bytes[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  CFMutableDataRef data = CFDataCreateMutable(nullptr, 0);
  CFDataAppendBytes(data, bytes, sizeof bytes);
  // The call returns nothing, so a refusal can be seen only by all eight bytes still being there.
  CFDataDeleteBytes(data, CFRangeMake(GetParam().location, GetParam().length));
  EXPECT_EQ(bytesOf(data), GetParam().left);
  CFRelease(data);
}

const std::vector<UInt8> kAll = {0, 1, 2, 3, 4, 5, 6, 7};
// The range {8, 0} sits exactly at the end and {9, 0} starts past it; both leave everything. With
// {1, LONG_MAX} and {LONG_MAX, 1} the sum of location and length overflows CFIndex, so a bounds
// check that adds them could wrongly accept the range.
INSTANTIATE_TEST_SUITE_P(Ranges, DataDeleteTest,
                         ::testing::Values(DeleteCase{0, 8, {}}, DeleteCase{0, 3, {3, 4, 5, 6, 7}},
                                           DeleteCase{2, 3, {0, 1, 5, 6, 7}}, DeleteCase{5, 3, {0, 1, 2, 3, 4}},
                                           DeleteCase{8, 0, kAll}, DeleteCase{3, 0, kAll},
                                           // outside the data: nothing happens
                                           DeleteCase{6, 3, kAll}, DeleteCase{9, 0, kAll}, DeleteCase{-1, 2, kAll},
                                           DeleteCase{2, -1, kAll}, DeleteCase{1, LONG_MAX, kAll},
                                           DeleteCase{LONG_MAX, 1, kAll}));

TEST_F(DataTest, GetBytesCopiesARangeAndRefusesOneOutside) {
  const UInt8 bytes[6] = {10, 11, 12, 13, 14, 15};
  CFDataRef data = CFDataCreate(nullptr, bytes, sizeof bytes);
  UInt8 buffer[4] = {0, 0, 0, 0};
  CFDataGetBytes(data, CFRangeMake(2, 3), buffer);
  // Three bytes are copied from index 2; the fourth byte of the buffer must keep its 0.
  EXPECT_EQ(std::vector<UInt8>(buffer, buffer + 4), (std::vector<UInt8>{12, 13, 14, 0}));
  UInt8 untouched[4] = {0xAA, 0xAA, 0xAA, 0xAA};
  // Bytes 4 and 5 exist but 6 and 7 do not. The copy is refused whole, not shortened, so not even
  // 14 and 15 may replace the 0xAA fill.
  CFDataGetBytes(data, CFRangeMake(4, 4), untouched);
  CFDataGetBytes(data, CFRangeMake(-2, 2), untouched);
  EXPECT_EQ(std::vector<UInt8>(untouched, untouched + 4), std::vector<UInt8>(4, 0xAA));
  CFRelease(data);
}

TEST_F(DataTest, SetLengthCutsOrZeroFills) {
  const UInt8 bytes[3] = {7, 8, 9};
  CFMutableDataRef data = CFDataCreateMutable(nullptr, 0);
  CFDataAppendBytes(data, bytes, 3);
  CFDataSetLength(data, 5);
  EXPECT_EQ(bytesOf(data), (std::vector<UInt8>{7, 8, 9, 0, 0}));
  CFDataGetMutableBytePtr(data)[4] = 1;
  CFDataSetLength(data, 2);
  EXPECT_EQ(bytesOf(data), (std::vector<UInt8>{7, 8}));
  // A negative length is ignored: the two bytes stay.
  CFDataSetLength(data, -1);
  EXPECT_EQ(CFDataGetLength(data), 2);
  CFRelease(data);
}

TEST_F(DataTest, EqualDataHaveEqualBytes) {
  const UInt8 bytes[3] = {1, 2, 3};
  CFDataRef first = CFDataCreate(nullptr, bytes, 3);
  CFDataRef second = CFDataCreate(nullptr, bytes, 3);
  CFDataRef shorter = CFDataCreate(nullptr, bytes, 2);
  EXPECT_TRUE(CFEqual(first, second));
  EXPECT_FALSE(CFEqual(first, shorter));
  for (CFDataRef d : {first, second, shorter}) CFRelease(d);
}

TEST_F(DataTest, AnInjectedFaultMakesCreateMutableReturnNull) {
  // The schedule picks the second call alone, so the calls before and after it show that the
  // failure is not permanent.
  platform::injectFault("CFDataCreateMutable", kIOReturnNoMemory, platform::FaultSchedule::nth(2));
  CFMutableDataRef first = CFDataCreateMutable(nullptr, 0);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(CFDataCreateMutable(nullptr, 0), nullptr);
  CFMutableDataRef third = CFDataCreateMutable(nullptr, 0);
  EXPECT_NE(third, nullptr);
  CFRelease(first);
  CFRelease(third);
}

}  // namespace
}  // namespace ostrel::test
