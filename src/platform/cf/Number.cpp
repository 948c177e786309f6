#include "cf/Number.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <optional>

#include "diagnostics/Diagnostics.h"

namespace {

using ostrel::cf::as;
using ostrel::cf::kNumberTypeId;
using Value = std::variant<std::int64_t, double>;

// What a CFNumberType stands for in memory.
struct Layout {
  CFNumberType canonical;
  std::size_t size;
  bool floating;
};

std::optional<Layout> layoutOf(CFNumberType type) {
  switch (type) {
    case kCFNumberSInt8Type:
    case kCFNumberCharType:
      return Layout{kCFNumberSInt8Type, 1, false};
    case kCFNumberSInt16Type:
    case kCFNumberShortType:
      return Layout{kCFNumberSInt16Type, 2, false};
    case kCFNumberSInt32Type:
    case kCFNumberIntType:
      return Layout{kCFNumberSInt32Type, 4, false};
    case kCFNumberSInt64Type:
    case kCFNumberLongLongType:
      return Layout{kCFNumberSInt64Type, 8, false};
    case kCFNumberLongType:
      return Layout{sizeof(long) == 8 ? kCFNumberSInt64Type : kCFNumberSInt32Type, sizeof(long), false};
    case kCFNumberCFIndexType:
      return Layout{sizeof(CFIndex) == 8 ? kCFNumberSInt64Type : kCFNumberSInt32Type, sizeof(CFIndex), false};
    case kCFNumberFloat32Type:
    case kCFNumberFloatType:
      return Layout{kCFNumberFloat32Type, sizeof(float), true};
    case kCFNumberFloat64Type:
    case kCFNumberDoubleType:
      return Layout{kCFNumberFloat64Type, sizeof(double), true};
  }
  return std::nullopt;
}

Value readValue(const Layout &layout, const void *valuePtr) {
  if (layout.floating) {
    if (layout.size == sizeof(float)) {
      float f;
      std::memcpy(&f, valuePtr, sizeof f);
      return double(f);
    }
    double d;
    std::memcpy(&d, valuePtr, sizeof d);
    return d;
  }
  switch (layout.size) {
    case 1: {
      std::int8_t v;
      std::memcpy(&v, valuePtr, 1);
      return std::int64_t(v);
    }
    case 2: {
      std::int16_t v;
      std::memcpy(&v, valuePtr, 2);
      return std::int64_t(v);
    }
    case 4: {
      std::int32_t v;
      std::memcpy(&v, valuePtr, 4);
      return std::int64_t(v);
    }
    default: {
      std::int64_t v;
      std::memcpy(&v, valuePtr, 8);
      return v;
    }
  }
}

// INT64_MAX has no exact double; this is the next double above it, and the first one too large to
// cast.
constexpr double kTwoToThe63 = 9223372036854775808.0;

// A double as an integer: truncated toward zero and clamped to the 64-bit range (NaN gives 0);
// exact says whether nothing was lost.
std::int64_t doubleToInteger(double d, bool &exact) {
  if (std::isnan(d)) {
    exact = false;
    return 0;
  }
  if (d >= kTwoToThe63) {
    exact = false;
    return INT64_MAX;
  }
  // Strictly less, because -2^63 is itself a double and a valid int64_t.
  if (d < -kTwoToThe63) {
    exact = false;
    return INT64_MIN;
  }
  // The checks above keep this cast defined. 2.75 becomes 2, which converts back to 2.0, so exact
  // is false; 3.0 survives the round trip.
  const auto whole = static_cast<std::int64_t>(d);
  exact = static_cast<double>(whole) == d;
  return whole;
}

// An integer as a double; exact says whether the double holds the same value.
double integerToDouble(std::int64_t v, bool &exact) {
  const auto d = static_cast<double>(v);
  // INT64_MAX rounds up to 2^63, and casting that back would be undefined, so the range is tested
  // first. 9007199254740993 (2^53 + 1) rounds to 9007199254740992 and is reported as inexact.
  exact = d < kTwoToThe63 && static_cast<std::int64_t>(d) == v;
  return d;
}

// Writes the low `size` bytes of v (the truncation narrower integer types get) and says whether
// v fits that signed width.
bool writeInteger(std::int64_t v, std::size_t size, void *valuePtr) {
  switch (size) {
    case 1: {
      auto n = static_cast<std::int8_t>(static_cast<std::uint8_t>(v));
      std::memcpy(valuePtr, &n, 1);
      return n == v;
    }
    case 2: {
      auto n = static_cast<std::int16_t>(static_cast<std::uint16_t>(v));
      std::memcpy(valuePtr, &n, 2);
      return n == v;
    }
    case 4: {
      auto n = static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
      std::memcpy(valuePtr, &n, 4);
      return n == v;
    }
    default:
      std::memcpy(valuePtr, &v, 8);
      return true;
  }
}

// exact arrives with the outcome of any earlier integer conversion and can only be turned false
// here, never back to true.
bool writeFloating(double d, bool exact, std::size_t size, void *valuePtr) {
  if (size == sizeof(double)) {
    std::memcpy(valuePtr, &d, sizeof d);
    return exact;
  }
  // A finite double beyond float's range becomes an infinity (a plain cast would be undefined).
  float f;
  if (std::isfinite(d) && std::fabs(d) > double(std::numeric_limits<float>::max())) {
    f = std::copysign(std::numeric_limits<float>::infinity(), float(d > 0 ? 1 : -1));
    exact = false;
  } else {
    f = static_cast<float>(d);
  }
  std::memcpy(valuePtr, &f, sizeof f);
  // 0.5 survives the trip through float, 0.1 doesn't. NaN is accepted separately because it never
  // compares equal to itself.
  return exact && (static_cast<double>(f) == d || std::isnan(d));
}

__CFNumber *number(CFTypeRef cf) { return as<__CFNumber>(cf, kNumberTypeId); }

}  // namespace

__CFNumber::__CFNumber(CFNumberType numberType, Value numberValue)
    : Object(kNumberTypeId, ostrel::cf::Lifetime::Counted), type(numberType), value(numberValue) {}

// Equal by value, whatever the types: 1 and 1.0 are the same number.
bool __CFNumber::equals(const Object &other) const {
  const Value &theirs = static_cast<const __CFNumber &>(other).value;
  if (value.index() == theirs.index()) return value == theirs;
  const std::int64_t integer =
      std::holds_alternative<std::int64_t>(value) ? std::get<std::int64_t>(value) : std::get<std::int64_t>(theirs);
  const double floating = std::holds_alternative<double>(value) ? std::get<double>(value) : std::get<double>(theirs);
  bool exact = false;
  return doubleToInteger(floating, exact) == integer && exact;
}

std::string __CFNumber::describe() const {
  char text[64];
  // to_chars ignores the locale and writes the shortest text that reads back as the same double,
  // so 1.0 prints as "1".
  const auto [end, error] = std::holds_alternative<std::int64_t>(value)
                                ? std::to_chars(text, text + sizeof text, std::get<std::int64_t>(value))
                                : std::to_chars(text, text + sizeof text, std::get<double>(value));
  return error == std::errc() ? std::string(text, end) : std::string("?");
}

extern "C" {

CFTypeID CFNumberGetTypeID(void) { return kNumberTypeId; }

CFNumberRef CFNumberCreate(CFAllocatorRef, CFNumberType theType, const void *valuePtr) {
  // Anything but success from the diagnostics hook makes creation fail before the arguments are
  // looked at.
  if (ostrel::platform::diag::fault("CFNumberCreate") != kIOReturnSuccess) return nullptr;
  const std::optional<Layout> layout = layoutOf(theType);
  if (!layout || valuePtr == nullptr) return nullptr;
  try {
    return new __CFNumber(layout->canonical, readValue(*layout, valuePtr));
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}

CFNumberType CFNumberGetType(CFNumberRef theNumber) {
  const __CFNumber *n = number(theNumber);
  // 0 marks a reference that is NULL or not a number.
  return n == nullptr ? CFNumberType(0) : n->type;
}

Boolean CFNumberGetValue(CFNumberRef theNumber, CFNumberType theType, void *valuePtr) {
  const __CFNumber *n = number(theNumber);
  const std::optional<Layout> layout = layoutOf(theType);
  if (n == nullptr || !layout || valuePtr == nullptr) return false;
  bool exact = true;
  if (layout->floating) {
    const double d = std::holds_alternative<double>(n->value)
                         ? std::get<double>(n->value)
                         : integerToDouble(std::get<std::int64_t>(n->value), exact);
    return writeFloating(d, exact, layout->size, valuePtr);
  }
  const std::int64_t v = std::holds_alternative<std::int64_t>(n->value)
                             ? std::get<std::int64_t>(n->value)
                             : doubleToInteger(std::get<double>(n->value), exact);
  const bool fits = writeInteger(v, layout->size, valuePtr);
  return fits && exact;
}

}  // extern "C"
