/*
 * Tests number objects: conversion between types on reading, the type reported, equality across
 * types and the handling of bad arguments. The conversions are driven by a table: make builds a
 * number from a row, read fetches it as another type into a guarded buffer, and the test compares
 * the value, the fit result and whether bytes beyond the value were touched. The remaining tests
 * call the number functions directly. All of them run on CfTest, so each number made must be
 * released by the end.
 */
#include <cmath>
#include <cstring>
#include <limits>

#include "CfTest.h"

namespace ostrel::test {
namespace {

using NumberTest = CfTest;

// A number made from a value of one type and read back as another.
struct Conversion {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char *name;
  CFNumberType madeAs;
  std::int64_t integer;  // the value it is made from, for integer types
  double floating;       // the value it is made from, for floating types
  CFNumberType readAs;
  // A double can hold every expected value in the table, which lets one field serve all types.
  double expected;  // what is read, as a double
  // The expected result of CFNumberGetValue: false when the value read differs from the one
  // stored.
  bool fits;
};

// CFNumberCreate reads as many bytes through the pointer as the type calls for, so the value is
// first put into a variable of exactly that type. The caller releases the result.
CFNumberRef make(const Conversion &c) {
  switch (c.madeAs) {
    case kCFNumberSInt8Type: {
      auto v = static_cast<std::int8_t>(c.integer);
      return CFNumberCreate(nullptr, c.madeAs, &v);
    }
    case kCFNumberSInt16Type: {
      auto v = static_cast<std::int16_t>(c.integer);
      return CFNumberCreate(nullptr, c.madeAs, &v);
    }
    case kCFNumberSInt32Type: {
      auto v = static_cast<std::int32_t>(c.integer);
      return CFNumberCreate(nullptr, c.madeAs, &v);
    }
    case kCFNumberSInt64Type:
      return CFNumberCreate(nullptr, c.madeAs, &c.integer);
    case kCFNumberFloat32Type: {
      auto v = static_cast<float>(c.floating);
      return CFNumberCreate(nullptr, c.madeAs, &v);
    }
    default:
      // Any type without a case is handed a pointer to a double, so a row with another source type
      // needs a case of its own.
      return CFNumberCreate(nullptr, c.madeAs, &c.floating);
  }
}

// Reads into a buffer filled with 0xAB, so that writing too many bytes shows.
double read(CFNumberRef number, CFNumberType type, bool &fits, bool &spilled) {
  // The widest value read is 8 bytes, which leaves at least 8 filler bytes behind it to show a
  // spill.
  unsigned char buffer[16];
  std::memset(buffer, 0xAB, sizeof buffer);
  fits = CFNumberGetValue(number, type, buffer);
  // Holds for the 64-bit integer and for the double; the narrower cases lower it.
  std::size_t size = 8;
  double value = 0;
  switch (type) {
    case kCFNumberSInt8Type: {
      std::int8_t v;
      std::memcpy(&v, buffer, 1);
      value = v;
      size = 1;
      break;
    }
    case kCFNumberSInt16Type: {
      std::int16_t v;
      std::memcpy(&v, buffer, 2);
      value = v;
      size = 2;
      break;
    }
    case kCFNumberSInt32Type: {
      std::int32_t v;
      std::memcpy(&v, buffer, 4);
      value = v;
      size = 4;
      break;
    }
    case kCFNumberSInt64Type: {
      std::int64_t v;
      std::memcpy(&v, buffer, 8);
      // Large values round here: 9223372036854775807 becomes 2^63 as a double. The HugeDoubleToInt
      // row expects the same rounded number, so the two compare equal.
      value = double(v);
      break;
    }
    case kCFNumberFloat32Type: {
      float v;
      std::memcpy(&v, buffer, 4);
      value = v;
      size = 4;
      break;
    }
    default:
      std::memcpy(&value, buffer, 8);
      break;
  }
  spilled = false;
  // Looks at the bytes from the value's end to the buffer's end. For a 16-bit read these are bytes
  // 2 to 15, and one changed byte is enough to set the flag.
  for (std::size_t i = size; i < sizeof buffer; ++i) spilled = spilled || buffer[i] != 0xAB;
  return value;
}

class NumberConversionTest : public CfTest, public ::testing::WithParamInterface<Conversion> {};

TEST_P(NumberConversionTest, ReadsTheValueOrItsLowBitsAndSaysWhetherItFits) {
  const Conversion &c = GetParam();
  CFNumberRef number = make(c);
  ASSERT_NE(number, nullptr);
  bool fits = false;
  bool spilled = false;
  const double value = read(number, c.readAs, fits, spilled);
  // NaN is not equal to itself, so it needs a check of its own.
  if (std::isnan(c.expected))
    EXPECT_TRUE(std::isnan(value));
  else
    EXPECT_EQ(value, c.expected);
  EXPECT_EQ(fits, c.fits);
  EXPECT_FALSE(spilled) << "wrote past the value's size";
  CFRelease(number);
}

constexpr double kInf = std::numeric_limits<double>::infinity();

// Integers that do not fit keep their low bits: 0x1FFFF leaves 0xFFFF, which is -1 in 16 bits;
// 0x8001 is 32769, and 32769 - 65536 = -32767; 300 - 256 = 44; 0x100000005 leaves 5. Doubles
// behave differently: -1.75 loses its fraction and gives -1, and 1e300 stops at the largest 64-bit
// integer. A float has 24 significant bits, so 16777217, which is 2^24 + 1, reads as 16777216.
// Each of these reports false although a value is written.
INSTANTIATE_TEST_SUITE_P(
    Table, NumberConversionTest,
    ::testing::Values(
        Conversion{"Int32To16Truncates", kCFNumberSInt32Type, 0x1FFFF, 0, kCFNumberSInt16Type, -1, false},
        Conversion{"Int32To16Fits", kCFNumberSInt32Type, 0x7FFF, 0, kCFNumberSInt16Type, 0x7FFF, true},
        Conversion{"NegativeTo16Fits", kCFNumberSInt32Type, -2, 0, kCFNumberSInt16Type, -2, true},
        Conversion{"ProductIdAbove7FFF", kCFNumberSInt32Type, 0x8001, 0, kCFNumberSInt16Type, -32767, false},
        Conversion{"Int32To8Truncates", kCFNumberSInt32Type, 300, 0, kCFNumberSInt8Type, 44, false},
        Conversion{"Int64To32Truncates", kCFNumberSInt64Type, 0x100000005LL, 0, kCFNumberSInt32Type, 5, false},
        Conversion{"Int8Widens", kCFNumberSInt8Type, -5, 0, kCFNumberSInt64Type, -5, true},
        Conversion{"Int16To32", kCFNumberSInt16Type, -300, 0, kCFNumberSInt32Type, -300, true},
        Conversion{"WholeDoubleToInt", kCFNumberFloat64Type, 0, 2.0, kCFNumberSInt32Type, 2, true},
        Conversion{"FractionTruncatesTowardZero", kCFNumberFloat64Type, 0, -1.75, kCFNumberSInt32Type, -1, false},
        Conversion{"HugeDoubleToInt", kCFNumberFloat64Type, 0, 1e300, kCFNumberSInt64Type, 9223372036854775807.0,
                   false},
        Conversion{"IntToDouble", kCFNumberSInt32Type, 3, 0, kCFNumberFloat64Type, 3, true},
        Conversion{"IntTooPreciseForFloat", kCFNumberSInt32Type, 16777217, 0, kCFNumberFloat32Type, 16777216, false},
        Conversion{"DoubleToFloatExact", kCFNumberFloat64Type, 0, 0.5, kCFNumberFloat32Type, 0.5, true},
        Conversion{"DoubleBeyondFloat", kCFNumberFloat64Type, 0, 1e300, kCFNumberFloat32Type, kInf, false},
        Conversion{"FloatToDouble", kCFNumberFloat32Type, 0, 0.25, kCFNumberFloat64Type, 0.25, true},
        Conversion{"NanToDouble", kCFNumberFloat64Type, 0, std::nan(""), kCFNumberFloat64Type, std::nan(""), true}),
    [](const auto &param) { return std::string(param.param.name); });

// A number made with a C type name such as kCFNumberIntType reports the fixed-size type of the
// same width, so code that compares types must expect kCFNumberSInt32Type there.
TEST_F(NumberTest, TheTypeIsTheCanonicalOneOfItsSize) {
  const int i = 1;
  const long long ll = 2;
  const double d = 3;
  const std::vector<std::pair<CFNumberRef, CFNumberType>> cases = {
      {CFNumberCreate(nullptr, kCFNumberIntType, &i), kCFNumberSInt32Type},
      {CFNumberCreate(nullptr, kCFNumberLongLongType, &ll), kCFNumberSInt64Type},
      {CFNumberCreate(nullptr, kCFNumberDoubleType, &d), kCFNumberFloat64Type},
  };
  for (const auto &[number, type] : cases) {
    EXPECT_EQ(CFNumberGetType(number), type);
    CFRelease(number);
  }
}

TEST_F(NumberTest, NumbersAreEqualByValueWhateverTheirType) {
  const SInt16 one16 = 1;
  const SInt64 one64 = 1;
  const double oneDouble = 1.0;
  const double oneAndAHalf = 1.5;
  CFNumberRef a = CFNumberCreate(nullptr, kCFNumberSInt16Type, &one16);
  CFNumberRef b = CFNumberCreate(nullptr, kCFNumberSInt64Type, &one64);
  CFNumberRef c = CFNumberCreate(nullptr, kCFNumberFloat64Type, &oneDouble);
  CFNumberRef d = CFNumberCreate(nullptr, kCFNumberFloat64Type, &oneAndAHalf);
  // All three pairs are checked, so equality holds between two integer widths as well as between
  // integer and double.
  EXPECT_TRUE(CFEqual(a, b));
  EXPECT_TRUE(CFEqual(b, c));
  EXPECT_TRUE(CFEqual(c, a));
  EXPECT_FALSE(CFEqual(a, d));
  for (CFNumberRef n : {a, b, c, d}) CFRelease(n);
}

TEST_F(NumberTest, BadArgumentsMakeNothingAndReadNothing) {
  const SInt32 value = 7;
  EXPECT_EQ(CFNumberCreate(nullptr, kCFNumberSInt32Type, nullptr), nullptr);
  // Neither 99 here nor 0 below is a number type.
  EXPECT_EQ(CFNumberCreate(nullptr, static_cast<CFNumberType>(99), &value), nullptr);
  CFNumberRef number = CFNumberCreate(nullptr, kCFNumberSInt32Type, &value);
  SInt32 out = 0;
  EXPECT_FALSE(CFNumberGetValue(number, static_cast<CFNumberType>(0), &out));
  // A refused read must leave the caller's variable as it was.
  EXPECT_EQ(out, 0);
  EXPECT_FALSE(CFNumberGetValue(number, kCFNumberSInt32Type, nullptr));
  CFRelease(number);
}

TEST_F(NumberTest, AnInjectedFaultMakesCreateReturnNull) {
  const SInt32 value = 7;
  // SetUp and TearDown both clear the faults, so this one cannot reach another test.
  platform::injectFault("CFNumberCreate", kIOReturnNoMemory);
  // The arguments are valid, so the null result can come only from the fault.
  EXPECT_EQ(CFNumberCreate(nullptr, kCFNumberSInt32Type, &value), nullptr);
}

}  // namespace
}  // namespace ostrel::test
