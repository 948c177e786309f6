/*
 * Checks how the dictionary finds and owns its entries: keys are compared by content, and keys and
 * values are retained when set and given up on replacement, removal or the dictionary's own
 * release. Most checks read a retain count right after one step, so the order of the statements is
 * part of each test. CfTest's TearDown compares the live objects with the number at SetUp, so a
 * reference left over at the end of a test fails it.
 */
#include "CfTest.h"

namespace ostrel::test {
namespace {

using DictionaryTest = CfTest;

// The caller owns the number, which starts with a retain count of 1, and must release it.
CFNumberRef number(SInt32 value) { return CFNumberCreate(nullptr, kCFNumberSInt32Type, &value); }

TEST_F(DictionaryTest, KeysAreFoundByContentAndValuesAreBorrowed) {
  CFMutableDictionaryRef dictionary = CFDictionaryCreateMutable(kCFAllocatorDefault, 0);
  ASSERT_NE(dictionary, nullptr);
  CFNumberRef vendor = number(0x3A5C);
  CFDictionarySetValue(dictionary, CFSTR("idVendor"), vendor);
  EXPECT_EQ(CFGetRetainCount(vendor), 2);
  // A separate object with the same characters as the constant key, so the lookup can succeed only
  // by comparing text.
  CFStringRef sameText = CFStringCreateWithCString(nullptr, "idVendor", kCFStringEncodingUTF8);
  EXPECT_EQ(CFDictionaryGetValue(dictionary, sameText), vendor);
  EXPECT_EQ(CFGetRetainCount(vendor), 2);  // Get does not retain
  EXPECT_EQ(CFDictionaryGetValue(dictionary, CFSTR("idProduct")), nullptr);

  // Numbers as keys match by value.
  const double oneAsDouble = 1.0;
  CFNumberRef one = number(1);
  CFNumberRef oneDouble = CFNumberCreate(nullptr, kCFNumberFloat64Type, &oneAsDouble);
  CFDictionarySetValue(dictionary, one, CFSTR("one"));
  EXPECT_EQ(CFDictionaryGetValue(dictionary, oneDouble), CFSTR("one"));
  // Two entries, idVendor and 1; looking up 1.0 added none.
  EXPECT_EQ(CFDictionaryGetCount(dictionary), 2);

  for (CFTypeRef object :
       {CFTypeRef(dictionary), CFTypeRef(vendor), CFTypeRef(sameText), CFTypeRef(one), CFTypeRef(oneDouble)}) {
    CFRelease(object);
  }
}

TEST_F(DictionaryTest, ReplacingAValueReleasesTheOldOneAndKeepsTheKey) {
  CFMutableDictionaryRef dictionary = CFDictionaryCreateMutable(nullptr, 0);
  CFStringRef key = CFStringCreateWithCString(nullptr, "key", kCFStringEncodingUTF8);
  CFNumberRef oldValue = number(1);
  CFNumberRef newValue = number(2);
  CFDictionarySetValue(dictionary, key, oldValue);
  EXPECT_EQ(CFGetRetainCount(key), 2);
  CFDictionarySetValue(dictionary, key, newValue);
  // Down from 2 to 1: only the test's own reference is left.
  EXPECT_EQ(CFGetRetainCount(oldValue), 1);
  EXPECT_EQ(CFGetRetainCount(newValue), 2);
  // Still 2: replacing a value neither retains the key again nor lets it go.
  EXPECT_EQ(CFGetRetainCount(key), 2);
  EXPECT_EQ(CFDictionaryGetCount(dictionary), 1);
  // Setting the value it already holds, with only the dictionary's reference left, keeps it alive.
  CFRelease(newValue);
  // The dictionary holds the only reference here. Releasing the old value before retaining the new
  // one would free the number in mid-call; retaining first takes its count through 1, 2, 1.
  CFDictionarySetValue(dictionary, key, CFDictionaryGetValue(dictionary, key));
  ASSERT_EQ(CFGetRetainCount(CFDictionaryGetValue(dictionary, key)), 1);
  CFRelease(oldValue);
  CFRelease(key);
  CFRelease(dictionary);
}

TEST_F(DictionaryTest, RemovingReleasesKeyAndValue) {
  CFMutableDictionaryRef dictionary = CFDictionaryCreateMutable(nullptr, 0);
  CFStringRef key = CFStringCreateWithCString(nullptr, "key", kCFStringEncodingUTF8);
  CFNumberRef value = number(5);
  CFDictionarySetValue(dictionary, key, value);
  CFDictionaryRemoveValue(dictionary, CFSTR("absent"));
  EXPECT_EQ(CFDictionaryGetCount(dictionary), 1);
  // The constant is a different object from key and matches it by text; both counts then drop from
  // 2 to 1.
  CFDictionaryRemoveValue(dictionary, CFSTR("key"));
  EXPECT_EQ(CFDictionaryGetCount(dictionary), 0);
  EXPECT_EQ(CFGetRetainCount(key), 1);
  EXPECT_EQ(CFGetRetainCount(value), 1);
  CFRelease(key);
  CFRelease(value);
  CFRelease(dictionary);
}

TEST_F(DictionaryTest, ReleasingTheDictionaryReleasesWhatItHolds) {
  CFMutableDictionaryRef dictionary = CFDictionaryCreateMutable(nullptr, 0);
  CFNumberRef value = number(9);
  CFDictionarySetValue(dictionary, CFSTR("a"), value);
  CFDictionarySetValue(dictionary, CFSTR("b"), value);
  CFRelease(value);
  // The dictionary and the number; the constant keys are not counted, and a number held under two
  // keys is still one object.
  EXPECT_EQ(liveNow(), 2u);
  CFRelease(dictionary);
  EXPECT_EQ(liveNow(), 0u);
}

}  // namespace
}  // namespace ostrel::test
