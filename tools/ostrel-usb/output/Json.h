// JSON documents as the tool writes them: values built in the order their keys are documented,
// written as indented or compact text. Only Json.cpp includes the JSON library, so that the
// commands do not compile it each.
#ifndef OSTREL_USB_TOOL_JSON_H
#define OSTREL_USB_TOOL_JSON_H

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace ostrel::tool {

enum class JsonStyle { indented, compact };

class Json {
 public:
  using Array = std::vector<Json>;
  using Object = std::vector<std::pair<std::string, Json>>;  // in the order the keys were set

  Json() = default;  // null
  Json(std::nullptr_t) {}
  Json(bool value) : value_(value) {}
  Json(int value) : value_(static_cast<std::int64_t>(value)) {}
  Json(long value) : value_(static_cast<std::int64_t>(value)) {}
  Json(long long value) : value_(static_cast<std::int64_t>(value)) {}
  Json(unsigned value) : value_(static_cast<std::uint64_t>(value)) {}
  Json(unsigned long value) : value_(static_cast<std::uint64_t>(value)) {}
  Json(unsigned long long value) : value_(static_cast<std::uint64_t>(value)) {}
  Json(double value) : value_(value) {}
  Json(std::string value) : value_(std::move(value)) {}
  Json(const char *value) : value_(std::string(value)) {}

  static Json object() { return Json(Object{}); }
  static Json array() { return Json(Array{}); }

  // Adds a member at the end of an object (a null value becomes an object first).
  Json &set(const std::string &key, Json value);
  // Adds the members of another object at the end of this one.
  Json &extend(const Json &members);
  // Adds an element at the end of an array (a null value becomes an array first).
  Json &push(Json value);

  // For the writer.
  const auto &value() const { return value_; }

 private:
  explicit Json(Object object) : value_(std::move(object)) {}
  explicit Json(Array array) : value_(std::move(array)) {}

  std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double, std::string, Array, Object> value_ = nullptr;
};

// The document as text, ending with a newline. Text that is not UTF-8 (a device's strings may be
// anything) has the bytes that are not replaced with U+FFFD rather than making the document invalid.
std::string jsonText(const Json &document, JsonStyle style);

// "0x3a5c", "0x14100000": how IDs and locations appear beside their numbers.
std::string hex16(std::uint16_t value);
std::string hex32(std::uint32_t value);
std::string hex8(std::uint8_t value);

// {"vendorId", "vendorIdHex", "productId", "productIdHex"}: a device's identity, as every result
// that names a device carries it.
Json usbIdsJson(std::uint16_t vendor, std::uint16_t product);
// {"locationId", "locationIdHex"}; both null for a location not known.
Json locationJson(std::optional<std::uint32_t> location);

}  // namespace ostrel::tool

#endif
