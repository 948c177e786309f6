/*
 * Checks who owns the values in a CFArray and how its indices behave, mostly by reading retain
 * counts before and after each change. With null callbacks the array only stores pointers; with
 * kCFTypeArrayCallBacks it holds one reference per slot. Each test releases what it made, because
 * the fixture compares the number of live objects at the end with that at the start.
 */
#include "CfTest.h"

namespace ostrel::test {
namespace {

using ArrayTest = CfTest;

// The int addresses are not CF objects, so retaining or releasing them would be invalid; the
// string beside them has a count that shows neither happens.
TEST_F(ArrayTest, WithoutCallBacksPlainPointersAreHeldAndNeverRetained) {
  CFMutableArrayRef array = CFArrayCreateMutable(kCFAllocatorDefault, 0, nullptr);
  ASSERT_NE(array, nullptr);
  CFStringRef string = CFStringCreateWithCString(nullptr, "held", kCFStringEncodingUTF8);
  int plain[3] = {0, 0, 0};
  CFArrayAppendValue(array, string);
  for (int &value : plain) CFArrayAppendValue(array, &value);
  EXPECT_EQ(CFGetRetainCount(string), 1);
  ASSERT_EQ(CFArrayGetCount(array), 4);
  EXPECT_EQ(CFArrayGetValueAtIndex(array, 0), string);
  EXPECT_EQ(CFArrayGetValueAtIndex(array, 3), &plain[2]);
  CFArrayRemoveValueAtIndex(array, 0);
  EXPECT_EQ(CFGetRetainCount(string), 1);
  CFRelease(array);  // releases nothing it holds
  EXPECT_EQ(CFGetRetainCount(string), 1);
  CFRelease(string);
}

TEST_F(ArrayTest, WithTypeCallBacksValuesAreRetainedWhileHeld) {
  CFMutableArrayRef array = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
  CFStringRef first = CFStringCreateWithCString(nullptr, "first", kCFStringEncodingUTF8);
  CFStringRef second = CFStringCreateWithCString(nullptr, "second", kCFStringEncodingUTF8);
  CFArrayAppendValue(array, first);
  CFArrayAppendValue(array, second);
  CFArrayAppendValue(array, first);
  // One reference from creation plus one for each of its two slots; second has one slot, hence 2.
  EXPECT_EQ(CFGetRetainCount(first), 3);
  EXPECT_EQ(CFGetRetainCount(second), 2);
  // Only the slot at index 0 gives up its reference. The array is now second, first, which is why
  // index 1 reads "first" below.
  CFArrayRemoveValueAtIndex(array, 0);
  EXPECT_EQ(CFGetRetainCount(first), 2);
  CFRelease(first);
  CFRelease(second);
  // The array and the two strings make three; each string's last reference is now the array's.
  EXPECT_EQ(liveNow(), 3u);  // the array keeps both strings alive
  EXPECT_EQ(utf8(static_cast<CFStringRef>(CFArrayGetValueAtIndex(array, 1))), "first");
  CFRelease(array);
  EXPECT_EQ(liveNow(), 0u);
}

TEST_F(ArrayTest, RemovingMovesTheLaterValuesDown) {
  int values[5] = {};
  CFMutableArrayRef array = CFArrayCreateMutable(nullptr, 0, nullptr);
  for (int &value : values) CFArrayAppendValue(array, &value);
  // Leaves values 0, 2, 3 and 4, so index 3 then names values[4], and removing it moves nothing.
  CFArrayRemoveValueAtIndex(array, 1);
  CFArrayRemoveValueAtIndex(array, 3);  // the last one now
  const std::vector<const void *> expected = {&values[0], &values[2], &values[3]};
  ASSERT_EQ(CFArrayGetCount(array), 3);
  for (CFIndex i = 0; i < 3; ++i) EXPECT_EQ(CFArrayGetValueAtIndex(array, i), expected[static_cast<std::size_t>(i)]);
  CFRelease(array);
}

TEST_F(ArrayTest, IndicesOutsideTheArrayReadNullAndRemoveNothing) {
  CFMutableArrayRef array = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
  CFStringRef value = CFStringCreateWithCString(nullptr, "only", kCFStringEncodingUTF8);
  CFArrayAppendValue(array, value);
  // Index 1 equals the count, the nearest one past the end; the LONG limits would expose overflow
  // in index arithmetic.
  for (CFIndex index : {CFIndex(-1), CFIndex(1), CFIndex(1000), LONG_MIN, LONG_MAX}) {
    SCOPED_TRACE(index);
    EXPECT_EQ(CFArrayGetValueAtIndex(array, index), nullptr);
    CFArrayRemoveValueAtIndex(array, index);
    EXPECT_EQ(CFArrayGetCount(array), 1);
    // One reference is the test's and one the array's, so a stray release would show here.
    EXPECT_EQ(CFGetRetainCount(value), 2);
  }
  CFRelease(array);
  CFRelease(value);
}

TEST_F(ArrayTest, CreateCopiesTheValuesAndRetainsThemWithTypeCallBacks) {
  const SInt32 numbers[2] = {5, 6};
  CFNumberRef five = CFNumberCreate(nullptr, kCFNumberSInt32Type, &numbers[0]);
  CFNumberRef six = CFNumberCreate(nullptr, kCFNumberSInt32Type, &numbers[1]);
  const void *values[2] = {five, six};
  CFArrayRef array = CFArrayCreate(nullptr, values, 2, &kCFTypeArrayCallBacks);
  EXPECT_EQ(CFGetRetainCount(five), 2);
  CFArrayRef same = CFArrayCreate(nullptr, values, 2, &kCFTypeArrayCallBacks);
  // Two separate arrays are equal when their values are equal in the same order; the reversed one
  // below holds the same numbers and differs.
  EXPECT_TRUE(CFEqual(array, same));
  const void *reversed[2] = {six, five};
  CFArrayRef other = CFArrayCreate(nullptr, reversed, 2, &kCFTypeArrayCallBacks);
  EXPECT_FALSE(CFEqual(array, other));
  for (CFTypeRef object : {CFTypeRef(array), CFTypeRef(same), CFTypeRef(other)}) CFRelease(object);
  // All three arrays held five, and releasing them leaves only the creator's reference.
  EXPECT_EQ(CFGetRetainCount(five), 1);
  CFRelease(five);
  CFRelease(six);
}

TEST_F(ArrayTest, AnInjectedFaultMakesCreateMutableReturnNull) {
  // The fault is chosen by function name. The failed create leaves no object to release, and the
  // fixture's TearDown clears the fault for later tests.
  platform::injectFault("CFArrayCreateMutable", kIOReturnNoMemory);
  EXPECT_EQ(CFArrayCreateMutable(nullptr, 0, nullptr), nullptr);
}

}  // namespace
}  // namespace ostrel::test
