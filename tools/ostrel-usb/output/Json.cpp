/*
 * Holds JSON values as a tree of plain variants and hands them to the JSON library only at the
 * end, when jsonText converts the finished tree with toLibrary and dumps it. set, extend and push
 * change the value in place and return it, so calls can be chained. The hex helpers and the two
 * small builders give IDs and locations one form everywhere.
 */
#include "Json.h"

#include <cstdio>
#include <nlohmann/json.hpp>

namespace ostrel::tool {
namespace {

nlohmann::ordered_json toLibrary(const Json &value) {
  return std::visit(
      [](const auto &held) -> nlohmann::ordered_json {
        using Held = std::decay_t<decltype(held)>;
        if constexpr (std::is_same_v<Held, Json::Array>) {
          nlohmann::ordered_json array = nlohmann::ordered_json::array();
          for (const Json &element : held) array.push_back(toLibrary(element));
          return array;
        } else if constexpr (std::is_same_v<Held, Json::Object>) {
          nlohmann::ordered_json object = nlohmann::ordered_json::object();
          // set appends without looking for an earlier equal key; here a repeated key keeps its
          // first position and takes the last value.
          for (const auto &[key, member] : held) object[key] = toLibrary(member);
          return object;
        } else {
          return nlohmann::ordered_json(held);
        }
      },
      value.value());
}

// digits is a minimum width filled with zeros: 0x81 with 4 digits gives "0x0081".
std::string hexText(unsigned long value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*lx", digits, value);
  return text;
}

}  // namespace

Json &Json::set(const std::string &key, Json value) {
  if (std::holds_alternative<std::nullptr_t>(value_)) value_ = Object{};
  // On a value that is neither null nor an object, std::get throws std::bad_variant_access.
  std::get<Object>(value_).emplace_back(key, std::move(value));
  return *this;
}

Json &Json::extend(const Json &members) {
  // Anything but an object is passed over, so extending with null changes nothing.
  if (const auto *object = std::get_if<Object>(&members.value_)) {
    for (const auto &[key, value] : *object) set(key, value);
  }
  return *this;
}

Json &Json::push(Json value) {
  if (std::holds_alternative<std::nullptr_t>(value_)) value_ = Array{};
  std::get<Array>(value_).push_back(std::move(value));
  return *this;
}

std::string jsonText(const Json &document, JsonStyle style) {
  // An indent of -1 makes the library write the document on a single line.
  const int indent = style == JsonStyle::indented ? 2 : -1;
  return toLibrary(document).dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

std::string hex8(std::uint8_t value) { return hexText(value, 2); }
std::string hex16(std::uint16_t value) { return hexText(value, 4); }
std::string hex32(std::uint32_t value) { return hexText(value, 8); }

Json usbIdsJson(std::uint16_t vendor, std::uint16_t product) {
  return Json::object()
      .set("vendorId", vendor)
      .set("vendorIdHex", hex16(vendor))
      .set("productId", product)
      .set("productIdHex", hex16(product));
}

Json locationJson(std::optional<std::uint32_t> location) {
  return Json::object()
      .set("locationId", location ? Json(*location) : Json())
      .set("locationIdHex", location ? Json(hex32(*location)) : Json());
}

}  // namespace ostrel::tool
