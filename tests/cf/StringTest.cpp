/*
 * Checks the CFString functions, which measure length, index, range and comparison in UTF-16 code
 * units and not in bytes or characters. Creating a string from encoded text is strict and gives
 * null for bad input, while appended units are stored unchecked, so an unpaired surrogate shows up
 * only when the string is converted to UTF-8. A range that does not fit is refused whole, leaving
 * the string or the buffer as it was. Tables of cases drive most of the checks, and a test
 * releases the strings it creates.
 */
#include "CfTest.h"

namespace ostrel::test {
namespace {

using StringTest = CfTest;

struct RoundTrip {
  // Becomes the last part of the test's name, so it must be unique and made of letters and digits.
  const char *name;
  // Passed on as a C string, so a zero byte inside it would cut the text short.
  std::string utf8;
  std::u16string units;
};

class StringRoundTripTest : public CfTest, public ::testing::WithParamInterface<RoundTrip> {};

TEST_P(StringRoundTripTest, Utf8BecomesUtf16UnitsAndBack) {
  CFStringRef string = CFStringCreateWithCString(nullptr, GetParam().utf8.c_str(), kCFStringEncodingUTF8);
  ASSERT_NE(string, nullptr);
  EXPECT_EQ(unitsOf(string), GetParam().units);
  // Length counts units: the NonBmp text has 6 bytes in UTF-8 and 3 characters, but 4 units,
  // because the middle character takes two.
  EXPECT_EQ(CFStringGetLength(string), static_cast<CFIndex>(GetParam().units.size()));
  EXPECT_EQ(utf8(string), GetParam().utf8);
  // The same text made the other way, straight from units, must equal the decoded one. The cast is
  // there because char16_t is a type of its own in C++.
  CFStringRef fromUnits =
      CFStringCreateWithCharacters(nullptr, reinterpret_cast<const UniChar *>(GetParam().units.data()),
                                   static_cast<CFIndex>(GetParam().units.size()));
  EXPECT_TRUE(CFEqual(fromUnits, string));
  CFRelease(fromUnits);
  CFRelease(string);
}

INSTANTIATE_TEST_SUITE_P(Texts, StringRoundTripTest,
                         ::testing::Values(RoundTrip{"Empty", "", u""}, RoundTrip{"Ascii", "OST0001", u"OST0001"},
                                           RoundTrip{"TwoBytes", "Caf\xC3\xA9", u"Caf\u00E9"},
                                           RoundTrip{"ThreeBytes", "\xE6\x97\xA5\xE6\x9C\xAC", u"\u65E5\u672C"},
                                           // U+1F5A8 lies outside the basic plane: two units, a surrogate pair
                                           RoundTrip{"NonBmp", "P\xF0\x9F\x96\xA8!", u"P\xD83D\xDDA8!"}),
                         [](const auto &param) { return std::string(param.param.name); });

TEST_F(StringTest, TextThatIsNotValidForItsEncodingMakesNoString) {
  const std::vector<std::pair<const char *, CFStringEncoding>> invalid = {
      {"\xC3", kCFStringEncodingUTF8},              // truncated
      {"\xC0\xAF", kCFStringEncodingUTF8},          // overlong
      {"\xED\xA0\x80", kCFStringEncodingUTF8},      // an encoded surrogate
      {"\xF4\x90\x80\x80", kCFStringEncodingUTF8},  // past U+10FFFF
      {"\x80", kCFStringEncodingUTF8},              // a lone continuation byte
      {"Caf\xC3\xA9", kCFStringEncodingASCII},      // not ASCII
      {"plain", 0x12345678},                        // unknown encoding
  };
  for (const auto &[text, encoding] : invalid) {
    SCOPED_TRACE(text);
    EXPECT_EQ(CFStringCreateWithCString(nullptr, text, encoding), nullptr);
  }
  // A refused text must not leave a partly made object behind.
  EXPECT_EQ(liveNow(), 0u);
}

TEST_F(StringTest, GetCStringNeedsRoomForTheTerminator) {
  CFStringRef string = CFStringCreateWithCString(nullptr, "Caf\xC3\xA9", kCFStringEncodingUTF8);  // 5 bytes
  char buffer[8];
  // The text fills all 5 bytes and leaves no place for the terminator, so the call fails instead
  // of cutting the text; 6 bytes are just enough.
  EXPECT_FALSE(CFStringGetCString(string, buffer, 5, kCFStringEncodingUTF8));
  // Has to be an ASSERT: the buffer is uninitialised, and the comparison below may read it only
  // after a successful call.
  ASSERT_TRUE(CFStringGetCString(string, buffer, 6, kCFStringEncodingUTF8));
  EXPECT_STREQ(buffer, "Caf\xC3\xA9");
  // There is room enough here; the call fails because the last character has no ASCII form.
  EXPECT_FALSE(CFStringGetCString(string, buffer, sizeof buffer, kCFStringEncodingASCII));
  EXPECT_FALSE(CFStringGetCString(string, buffer, 0, kCFStringEncodingUTF8));
  CFRelease(string);
}

TEST_F(StringTest, AppendedUnitsAreKeptAsGivenEvenAnUnpairedSurrogate) {
  CFMutableStringRef string = CFStringCreateMutable(nullptr, 0);
  ASSERT_NE(string, nullptr);
  // One call per unit, so the high surrogate 0xD83D arrives alone and is followed by a letter
  // where its low half would belong.
  for (UniChar unit : {UniChar(u'S'), UniChar(0xD83D), UniChar(u'N')}) CFStringAppendCharacters(string, &unit, 1);
  EXPECT_EQ(unitsOf(string), (std::u16string{u'S', char16_t(0xD83D), u'N'}));
  EXPECT_EQ(CFStringGetCharacterAtIndex(string, 1), 0xD83D);
  char buffer[16];
  EXPECT_FALSE(CFStringGetCString(string, buffer, sizeof buffer, kCFStringEncodingUTF8));  // no UTF-8 form
  // The string stays usable after the failed conversion. These two bytes decode to one unit, so
  // the length goes from 3 to 4 and the new unit is at index 3.
  CFStringAppendCString(string, "\xC3\xA9", kCFStringEncodingUTF8);
  EXPECT_EQ(CFStringGetLength(string), 4);
  EXPECT_EQ(CFStringGetCharacterAtIndex(string, 3), 0x00E9);
  EXPECT_EQ(CFStringGetCharacterAtIndex(string, 4), 0);  // past the end
  CFRelease(string);
}

TEST_F(StringTest, GetCharactersCopiesARangeAndRefusesOneOutside) {
  CFStringRef string = CFStringCreateWithCString(nullptr, "abcdef", kCFStringEncodingASCII);
  // The dashes reveal which places were written: three units from index 2 fill c, d and e, and the
  // fourth place keeps its dash.
  UniChar buffer[4] = {u'-', u'-', u'-', u'-'};
  CFStringGetCharacters(string, CFRangeMake(2, 3), buffer);
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t *>(buffer), 4), u"cde-");
  // In turn: an end at 7 in a string of 6, a negative start, an empty range that starts past the
  // end, and a length so large that adding the location to it would overflow.
  for (CFRange outside : {CFRangeMake(4, 3), CFRangeMake(-1, 2), CFRangeMake(7, 0), CFRangeMake(1, LONG_MAX)}) {
    UniChar untouched[2] = {u'-', u'-'};
    CFStringGetCharacters(string, outside, untouched);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t *>(untouched), 2), u"--");
  }
  CFRelease(string);
}

struct StringDeleteCase {
  CFIndex location;
  CFIndex length;
  std::u16string left;  // what stays of "abcdef"
};

class StringDeleteTest : public CfTest, public ::testing::WithParamInterface<StringDeleteCase> {};

TEST_P(StringDeleteTest, DeletesTheRangeOrRefusesOneOutside) {
  CFMutableStringRef string = CFStringCreateMutable(nullptr, 0);
  CFStringAppendCString(string, "abcdef", kCFStringEncodingASCII);
  CFStringDelete(string, CFRangeMake(GetParam().location, GetParam().length));
  EXPECT_EQ(unitsOf(string), GetParam().left);
  CFRelease(string);
}

// Ranges that end exactly at 6 are accepted, so {4, 2} leaves "abcd". {4, 3} ends at 7 and deletes
// nothing, rather than being shortened to fit. {2, LONG_MAX} would overflow if location and length
// were added.
INSTANTIATE_TEST_SUITE_P(Ranges, StringDeleteTest,
                         ::testing::Values(StringDeleteCase{0, 6, u""}, StringDeleteCase{1, 2, u"adef"},
                                           StringDeleteCase{4, 2, u"abcd"}, StringDeleteCase{6, 0, u"abcdef"},
                                           StringDeleteCase{4, 3, u"abcdef"}, StringDeleteCase{7, 0, u"abcdef"},
                                           StringDeleteCase{-1, 1, u"abcdef"}, StringDeleteCase{0, -1, u"abcdef"},
                                           StringDeleteCase{2, LONG_MAX, u"abcdef"}));

struct CompareCase {
  std::u16string first;
  std::u16string second;
  CFComparisonResult expected;
};

TEST_F(StringTest, CompareGoesCodeUnitByCodeUnit) {
  // "B" is 0x42 and "a" is 0x61, which puts the capital first. In the last pair, comparing whole
  // code points would give the opposite answer, since 0x1F5A8 is greater than 0xFFFD.
  const std::vector<CompareCase> cases = {
      {u"OST0001", u"OST0001", kCFCompareEqualTo},
      {u"", u"", kCFCompareEqualTo},
      {u"", u"a", kCFCompareLessThan},
      {u"abc", u"abd", kCFCompareLessThan},
      {u"abc", u"ab", kCFCompareGreaterThan},
      {u"B", u"a", kCFCompareLessThan},  // no case folding
      // by units, a surrogate (U+1F5A8 starts with 0xD83D) sorts before U+FFFD
      {u"\xD83D\xDDA8", u"\xFFFD", kCFCompareLessThan},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.first) + " vs " + testing::PrintToString(c.second));
    CFStringRef first = CFStringCreateWithCharacters(nullptr, reinterpret_cast<const UniChar *>(c.first.data()),
                                                     static_cast<CFIndex>(c.first.size()));
    CFStringRef second = CFStringCreateWithCharacters(nullptr, reinterpret_cast<const UniChar *>(c.second.data()),
                                                      static_cast<CFIndex>(c.second.size()));
    EXPECT_EQ(CFStringCompare(first, second, 0), c.expected);
    // The results are -1, 0 and 1, so swapping the operands must negate the answer.
    EXPECT_EQ(CFStringCompare(second, first, 0), static_cast<CFComparisonResult>(-c.expected));
    CFRelease(first);
    CFRelease(second);
  }
}

TEST_F(StringTest, AnInjectedFaultMakesCreateMutableReturnNull) {
  // The fault is used up by one call: the first create returns null and the one after it succeeds.
  platform::injectFault("CFStringCreateMutable", kIOReturnNoMemory);
  EXPECT_EQ(CFStringCreateMutable(nullptr, 0), nullptr);
  CFMutableStringRef next = CFStringCreateMutable(nullptr, 0);
  EXPECT_NE(next, nullptr);
  CFRelease(next);
}

}  // namespace
}  // namespace ostrel::test
