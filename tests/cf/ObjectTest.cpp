/*
 * Tests what all object kinds have in common: reference counting, also from several threads, type
 * IDs and equality. It also covers the interned constant strings, which are left out of the live
 * count and ignore retain, release and changes. Objects made with a Create function are released
 * by the test, while constants and the thread's run loop are not owned by it. The live count from
 * CfTest shows when an object is really freed.
 */
#include "CfTest.h"

#include <thread>

namespace ostrel::test {
namespace {

using ObjectTest = CfTest;

TEST_F(ObjectTest, RetainAndReleaseCountReferencesAndTheLastReleaseFrees) {
  CFMutableDataRef data = CFDataCreateMutable(kCFAllocatorDefault, 0);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(liveNow(), 1u);
  EXPECT_EQ(CFGetRetainCount(data), 1);
  EXPECT_EQ(CFRetain(data), data);
  EXPECT_EQ(CFGetRetainCount(data), 2);
  CFRelease(data);
  EXPECT_EQ(CFGetRetainCount(data), 1);
  EXPECT_EQ(liveNow(), 1u);
  CFRelease(data);
  EXPECT_EQ(liveNow(), 0u);
}

TEST_F(ObjectTest, ReferencesTakenOnManyThreadsAreAllCounted) {
  CFStringRef string = CFStringCreateWithCString(nullptr, "shared", kCFStringEncodingUTF8);
  constexpr int kThreads = 8;
  constexpr int kRounds = 10000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([string] {
      // Each thread retains 10000 times and releases 9999 times, a net gain of one. With the first
      // reference, 8 threads must leave a count of 9; an update lost between threads would give
      // another number. The count cannot reach zero on the way, because the test holds its own
      // reference throughout.
      for (int i = 0; i < kRounds; ++i) CFRetain(string);
      for (int i = 0; i < kRounds - 1; ++i) CFRelease(string);
    });
  }
  for (auto &thread : threads) thread.join();
  EXPECT_EQ(CFGetRetainCount(string), 1 + kThreads);
  // Gives back the one reference each thread left; the release after the loop drops the test's
  // own.
  for (int t = 0; t < kThreads; ++t) CFRelease(string);
  CFRelease(string);
}

TEST_F(ObjectTest, EachKindHasItsOwnTypeId) {
  const UInt8 bytes[] = {1};
  const SInt32 one = 1;
  CFDataRef data = CFDataCreate(nullptr, bytes, 1);
  CFStringRef string = CFStringCreateWithCString(nullptr, "x", kCFStringEncodingASCII);
  CFArrayRef array = CFArrayCreate(nullptr, nullptr, 0, &kCFTypeArrayCallBacks);
  CFNumberRef number = CFNumberCreate(nullptr, kCFNumberSInt32Type, &one);
  CFMutableDictionaryRef dictionary = CFDictionaryCreateMutable(nullptr, 0);
  // A constant that the test does not own, so it is missing from the releases at the end.
  CFUUIDRef uuid = CFUUIDGetConstantUUIDWithBytes(nullptr, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
  const std::vector<std::pair<CFTypeRef, CFTypeID>> cases = {
      {data, CFDataGetTypeID()},
      {string, CFStringGetTypeID()},
      {array, CFArrayGetTypeID()},
      {number, CFNumberGetTypeID()},
      {dictionary, CFDictionaryGetTypeID()},
      {uuid, CFUUIDGetTypeID()},
      {CFRunLoopGetCurrent(), CFRunLoopGetTypeID()},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(CFGetTypeID(cases[i].first), cases[i].second);
    // Compares each ID with all the others, so two kinds that share an ID fail whatever their
    // positions.
    for (std::size_t j = 0; j < cases.size(); ++j) {
      if (j != i) {
        EXPECT_NE(cases[i].second, cases[j].second);
      }
    }
  }
  EXPECT_NE(CFRunLoopSourceGetTypeID(), CFRunLoopGetTypeID());
  EXPECT_EQ(liveNow(), 5u);  // the UUID is a constant and the main thread's loop is the thread's
  // Null is accepted and gives 0.
  EXPECT_EQ(CFGetTypeID(nullptr), 0u);
  // Objects of different kinds are never equal.
  EXPECT_FALSE(CFEqual(data, string));
  for (CFTypeRef object :
       {CFTypeRef(data), CFTypeRef(string), CFTypeRef(array), CFTypeRef(number), CFTypeRef(dictionary)}) {
    CFRelease(object);
  }
}

TEST_F(ObjectTest, InternedConstantsAreImmortalAndNotCounted) {
  CFStringRef literal = CFSTR("idVendor");
  EXPECT_EQ(liveNow(), 0u);
  EXPECT_EQ(CFSTR("idVendor"), literal);
  const std::string spelt = "idVendor";  // same text from another buffer
  // The buffer has a different address from the literal, so getting the same object back shows
  // that constants are looked up by their text.
  EXPECT_EQ(__CFStringMakeConstantString(spelt.c_str()), literal);
  EXPECT_NE(CFSTR("idProduct"), literal);
  // The number itself is not specified here; it only has to stay the same.
  const CFIndex count = CFGetRetainCount(literal);
  // Three releases and one retain would take two references from a counted object. The constant
  // must keep its count and its text.
  for (int i = 0; i < 3; ++i) CFRelease(literal);
  CFRetain(literal);
  EXPECT_EQ(CFGetRetainCount(literal), count);
  EXPECT_EQ(utf8(literal), "idVendor");
  EXPECT_EQ(liveNow(), 0u);
}

TEST_F(ObjectTest, ConstantStringsCannotBeChanged) {
  // The cast gets past the compiler's type check, so it is the string functions themselves that
  // have to refuse the change.
  CFMutableStringRef constant = const_cast<CFMutableStringRef>(CFSTR("fixed text"));
  CFStringAppendCString(constant, " and more", kCFStringEncodingUTF8);
  CFStringDelete(constant, CFRangeMake(0, 5));
  // The same text gives the same interned object, so a change made above would show here.
  EXPECT_EQ(utf8(CFSTR("fixed text")), "fixed text");
}

TEST_F(ObjectTest, EqualityIsByContentWithinAKind) {
  CFStringRef made = CFStringCreateWithCString(nullptr, "kCFRunLoopDefaultMode", kCFStringEncodingUTF8);
  EXPECT_TRUE(CFEqual(made, kCFRunLoopDefaultMode));
  EXPECT_TRUE(CFEqual(made, made));
  EXPECT_FALSE(CFEqual(made, kCFRunLoopCommonModes));
  EXPECT_FALSE(CFEqual(made, nullptr));
  // Null equals nothing, not even another null.
  EXPECT_FALSE(CFEqual(nullptr, nullptr));
  CFRelease(made);
}

}  // namespace
}  // namespace ostrel::test
