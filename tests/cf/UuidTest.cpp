/*
 * Checks that CFUUIDGetConstantUUIDWithBytes gives one shared object for each set of sixteen
 * bytes, and that CFUUIDGetUUIDBytes gives those bytes back in order. The tests compare the
 * returned pointers themselves, so they prove identity and not just equal contents. They cover
 * repeated requests, releases by the caller, a long run of different constants and several threads
 * asking for the same bytes.
 */
#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include "CfTest.h"

namespace ostrel::test {
namespace {

using UuidTest = CfTest;

// C244E858-109C-11D4-91D4-0050E4C6426F
CFUUIDRef plugInId() {
  return CFUUIDGetConstantUUIDWithBytes(nullptr, 0xC2, 0x44, 0xE8, 0x58, 0x10, 0x9C, 0x11, 0xD4, 0x91, 0xD4, 0x00, 0x50,
                                        0xE4, 0xC6, 0x42, 0x6F);
}

TEST_F(UuidTest, TheSameBytesGiveTheSameObjectWhichIsNeverCountedOrFreed) {
  CFUUIDRef first = plugInId();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(plugInId(), first);
  CFUUIDRef other = CFUUIDGetConstantUUIDWithBytes(nullptr, 0xC2, 0x44, 0xE8, 0x58, 0x10, 0x9C, 0x11, 0xD4, 0x91, 0xD4,
                                                   0x00, 0x50, 0xE4, 0xC6, 0x42, 0x70);
  EXPECT_NE(other, first);
  // Two releases with no retain before them would free an ordinary object. A constant has to
  // ignore them, so the lookup and the byte read below still work.
  CFRelease(first);
  CFRelease(first);
  EXPECT_EQ(plugInId(), first);
  EXPECT_EQ(CFUUIDGetUUIDBytes(first).byte15, 0x6F);  // still alive
  EXPECT_EQ(liveNow(), 0u);
}

TEST_F(UuidTest, GetBytesGivesTheSixteenBytesInOrder) {
  const CFUUIDBytes bytes = CFUUIDGetUUIDBytes(plugInId());
  const UInt8 expected[16] = {0xC2, 0x44, 0xE8, 0x58, 0x10, 0x9C, 0x11, 0xD4,
                              0x91, 0xD4, 0x00, 0x50, 0xE4, 0xC6, 0x42, 0x6F};
  EXPECT_EQ(std::memcmp(&bytes, expected, 16), 0);
}

// Far more constants than a program usually names: each still has one object, with its bytes.
TEST_F(UuidTest, ManyConstantsEachKeepTheirOwnObject) {
  constexpr int kConstants = 200;
  std::vector<CFUUIDRef> made;
  for (int n = 0; n < kConstants; ++n) {
    // The index is split over the last two bytes: n = 199 gives 0x00 and 0xC7, and byte14 * 256 +
    // byte15 gives 199 again below.
    made.push_back(CFUUIDGetConstantUUIDWithBytes(nullptr, 0xAB, 0xCD, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                  static_cast<UInt8>(n >> 8), static_cast<UInt8>(n)));
  }
  for (int n = 0; n < kConstants; ++n) {
    SCOPED_TRACE(n);
    CFUUIDRef again = CFUUIDGetConstantUUIDWithBytes(nullptr, 0xAB, 0xCD, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                     static_cast<UInt8>(n >> 8), static_cast<UInt8>(n));
    EXPECT_EQ(again, made[static_cast<std::size_t>(n)]);
    const CFUUIDBytes bytes = CFUUIDGetUUIDBytes(again);
    EXPECT_EQ(bytes.byte0, 0xAB);
    EXPECT_EQ(bytes.byte14 * 256 + bytes.byte15, n);
  }
  // Sorting a copy puts equal pointers side by side, so std::unique returns the end only when no
  // two constants share an object.
  std::vector<CFUUIDRef> distinct = made;
  std::sort(distinct.begin(), distinct.end());
  EXPECT_EQ(std::unique(distinct.begin(), distinct.end()), distinct.end());
}

TEST_F(UuidTest, ThreadsAskingAtOnceAllGetTheSameObject) {
  constexpr int kThreads = 8;
  // Sized before the threads start: each thread writes only its own element, so no lock is needed.
  std::vector<CFUUIDRef> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&seen, t] {
      seen[static_cast<std::size_t>(t)] = CFUUIDGetConstantUUIDWithBytes(
          nullptr, 0x5C, 0x81, 0x87, 0xD0, 0x9E, 0xF3, 0x11, 0xD4, 0x8B, 0x45, 0x00, 0x0A, 0x27, 0x05, 0x28, 0x99);
    });
  }
  // The results may be read only after every thread has been joined.
  for (auto &thread : threads) thread.join();
  for (CFUUIDRef uuid : seen) EXPECT_EQ(uuid, seen[0]);
}

}  // namespace
}  // namespace ostrel::test
