/*
 * Pins down the text that objects give as their description, by building small objects and
 * comparing what descriptionOf returns. Where the text holds an address, the tests either format
 * the same address themselves or match it with a pattern. Containers are checked for how they lay
 * out their entries, and CFShow for writing the same text to standard error.
 */
#include <gmock/gmock.h>

#include "CfTest.h"

namespace ostrel::test {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using DescriptionTest = CfTest;

TEST_F(DescriptionTest, ValuesDescribeThemselvesReadably) {
  const SInt32 integer = -42;
  const double floating = 1.5;
  const UInt8 bytes[3] = {0x01, 0x02, 0xFF};
  CFStringRef string = CFStringCreateWithCString(nullptr, "Ostrel Desk Printer", kCFStringEncodingUTF8);
  CFNumberRef number = CFNumberCreate(nullptr, kCFNumberSInt32Type, &integer);
  CFNumberRef real = CFNumberCreate(nullptr, kCFNumberFloat64Type, &floating);
  CFDataRef data = CFDataCreate(nullptr, bytes, 3);
  EXPECT_EQ(descriptionOf(string), "Ostrel Desk Printer");
  EXPECT_EQ(descriptionOf(number), "-42");
  EXPECT_EQ(descriptionOf(real), "1.5");
  // The address differs from run to run, so a pattern stands in for it. The bytes are printed as
  // lower-case hex without gaps: 0x01, 0x02, 0xFF become 0102ff.
  EXPECT_THAT(descriptionOf(data), MatchesRegex("<CFData 0x[0-9a-f]+>\\{length = 3, bytes = 0x0102ff\\}"));
  EXPECT_THAT(descriptionOf(CFUUIDGetConstantUUIDWithBytes(nullptr, 0x9D, 0xC7, 0xB7, 0x80, 0x9E, 0xC0, 0x11, 0xD4,
                                                           0xA5, 0x4F, 0x00, 0x0A, 0x27, 0x05, 0x28, 0x61)),
              HasSubstr("9DC7B780-9EC0-11D4-A54F-000A27052861"));
  // The casts give the list one element type; without them the loop could not deduce it. The UUID
  // is a shared constant and is not released.
  for (CFTypeRef object : {CFTypeRef(string), CFTypeRef(number), CFTypeRef(real), CFTypeRef(data)}) CFRelease(object);
}

TEST_F(DescriptionTest, AnArrayListsItsValuesByIndex) {
  const SInt32 seven = 7;
  CFNumberRef number = CFNumberCreate(nullptr, kCFNumberSInt32Type, &seven);
  const void *values[2] = {CFSTR("first"), number};
  CFArrayRef array = CFArrayCreate(nullptr, values, 2, &kCFTypeArrayCallBacks);
  // The array retained the number through kCFTypeArrayCallBacks, so the creator's reference can go
  // before the description is made.
  CFRelease(number);
  char expected[128];
  std::snprintf(expected, sizeof expected, "<CFArray %p>{count = 2, values = (\n\t0 : first\n\t1 : 7\n)}",
                static_cast<const void *>(array));
  EXPECT_EQ(descriptionOf(array), expected);
  CFRelease(array);
}

TEST_F(DescriptionTest, PlainPointersShowAsAddressesWhenNobodyKnowsThem) {
  int value = 0;
  // Null callbacks make the array store bare pointers: it does not retain them, and its
  // description cannot treat them as objects. Here the value is the address of an int.
  CFMutableArrayRef array = CFArrayCreateMutable(nullptr, 0, nullptr);
  CFArrayAppendValue(array, &value);
  char expected[32];
  std::snprintf(expected, sizeof expected, "\t0 : <%p>\n", static_cast<void *>(&value));
  EXPECT_THAT(descriptionOf(array), HasSubstr(expected));
  CFRelease(array);
}

TEST_F(DescriptionTest, ADictionaryListsKeyEqualsValueLines) {
  const SInt32 vendor = 14940;
  CFNumberRef number = CFNumberCreate(nullptr, kCFNumberSInt32Type, &vendor);
  CFMutableDictionaryRef dictionary = CFDictionaryCreateMutable(nullptr, 0);
  CFDictionarySetValue(dictionary, CFSTR("idVendor"), number);
  CFDictionarySetValue(dictionary, CFSTR("IOProviderClass"), CFSTR("IOUSBDevice"));
  CFRelease(number);
  const std::string text = descriptionOf(dictionary);
  // The pattern fixes only the frame and the count. The entries are looked for one by one below,
  // so the test does not depend on the order in which the dictionary lists them.
  EXPECT_THAT(text, MatchesRegex("<CFDictionary 0x[0-9a-f]+>\\{count = 2, entries =>\n.*\\}"));
  EXPECT_THAT(text, HasSubstr("\n\tidVendor = 14940\n"));
  EXPECT_THAT(text, HasSubstr("\n\tIOProviderClass = IOUSBDevice\n"));
  CFRelease(dictionary);
}

TEST_F(DescriptionTest, ShowPrintsTheDescriptionAndANewlineToStandardError) {
  CFStringRef string = CFStringCreateWithCString(nullptr, "shown text", kCFStringEncodingUTF8);
  ::testing::internal::CaptureStderr();
  CFShow(string);
  // Reading the capture also ends it, and the comparison is exact, so nothing else may write to
  // standard error in between.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "shown text\n");
  CFRelease(string);
}

}  // namespace
}  // namespace ostrel::test
