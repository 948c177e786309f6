/*
 * Turns the JSON text of a bus description into a BusScript, and that into a SimulatedBus by way
 * of makeBus. parseBusScript checks the nesting, parses the text and gives the tree to busAt,
 * which walks down it through one reader per kind of value. Each reader takes a JSON value with
 * its path in the document and returns the finished part or calls fail, whose exception
 * parseBusScript turns into the error text, so a load yields a whole script or none. Within a
 * device the order of calls matters: interfaces and descriptors are settled before the scripts
 * that name endpoints and interfaces. Locations are filled in last, once the whole list of devices
 * has been read.
 */
#include "bus/sim/JsonLoader.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "bus/sim/Descriptors.h"
#include "bus/sim/FreeLocations.h"
#include "bus/sim/JsonInputLimits.h"
#include "bus/sim/RecordedDescriptors.h"
#include "cf/Utf8.h"

namespace ostrel::sim {
namespace detail {
namespace {

using nlohmann::json;

// Thrown inside the loader only; it becomes the message of the failed load.
struct LoadError {
  // Goes to the caller's *error unchanged, so the path of the bad value has to be part of it
  // already.
  std::string message;
};

// Ends the load from whatever depth of reader it is called at. Being noreturn, it can stand as the
// last statement of a reader that returns a value, as in packetAt and speedAt. An empty path means
// the document itself and adds no prefix; otherwise the message reads like "devices[0].speed:
// expected ...".
[[noreturn]] void fail(const std::string &path, const std::string &what) {
  throw LoadError{path.empty() ? what : path + ": " + what};
}

// Expects a byte: 0x81 gives "0x81", which with its terminator takes 5 of the 8 characters.
// snprintf would cut a value too wide for the buffer rather than overrun it.
std::string hexByte(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", value);
  return text;
}

// How a value looks in a message: its kind and the value itself, cut short.
std::string shown(const json &value) { return std::string(value.type_name()) + " " + shortened(value.dump()); }

// A key as a step of a path; a long one is cut short like any quoted value.
std::string member(const std::string &path, const std::string &key) {
  // Keys are not all names from this code: those under "queueIn" and "answerDelays" come from the
  // document and can have any length. The root has an empty path, so member("", "timing") is
  // "timing", without a leading dot.
  const std::string step = shortened(key);
  return path.empty() ? step : path + "." + step;
}
// Indices count from 0, as in JSON tools: the third device is "devices[2]".
std::string element(const std::string &path, std::size_t index) { return path + "[" + std::to_string(index) + "]"; }

// Checks that the value is an object holding no key outside `known`. Since absent keys fall back
// to defaults in the readers, a misspelt optional key would otherwise go unnoticed; here it fails
// with the list of keys that are allowed. A reader that gains a key must add it to its list too.
// The result is the argument itself, returned so that the check and the binding fit on one line.
const json &objectAt(const json &value, const std::string &path, std::initializer_list<const char *> known) {
  if (!value.is_object()) fail(path, "expected an object, got " + shown(value));
  for (const auto &entry : value.items()) {
    bool isKnown = false;
    // entry.key() is a std::string, so this compares the text of the keys and not the pointers.
    for (const char *key : known) isKnown = isKnown || entry.key() == key;
    if (!isKnown) {
      std::string list;
      for (const char *key : known) list += std::string(list.empty() ? "" : ", ") + key;
      fail(path, "unknown key " + quotedValue(entry.key()) + " (known keys: " + list + ")");
    }
  }
  return value;
}

// Returns a reference to its argument, not a copy, so the value passed in has to outlive the use
// of the result.
const json &arrayAt(const json &value, const std::string &path) {
  if (!value.is_array()) fail(path, "expected an array, got " + shown(value));
  return value;
}

// Hands each element of the array under `key`, when the object has one, to take(element, its path).
template <typename Take>
void forEachElement(const json &object, const std::string &path, const char *key, Take take) {
  // An absent key and an empty array both lead to no call of take. A key that is present with null
  // is not absent: it reaches arrayAt and fails there.
  if (!object.contains(key)) return;
  const std::string listPath = member(path, key);
  const json &list = arrayAt(object.at(key), listPath);
  // Elements are handed over in document order, which timelineAt depends on to follow arrivals and
  // departures.
  for (std::size_t i = 0; i < list.size(); ++i) take(list[i], element(listPath, i));
}

// A number, or a string holding one in decimal or "0x" hexadecimal.
std::uint64_t unsignedAt(const json &value, const std::string &path, unsigned bits) {
  std::uint64_t number = 0;
  // The parser stores an integer without a minus sign as unsigned and a negative one as signed,
  // and is_number_integer() is true for both. The unsigned test therefore has to come first, which
  // leaves the next branch for negative numbers. A number with a fraction or exponent, even 1.0,
  // is neither and ends in the last branch.
  if (value.is_number_unsigned()) {
    number = value.get<std::uint64_t>();
  } else if (value.is_number_integer()) {
    fail(path, "expected a number of 0 or more, got " + value.dump());
  } else if (value.is_string()) {
    const std::string text = value.get<std::string>();
    // A bare "0x" is only two characters long, so it counts as decimal and is then refused for its
    // 'x'.
    bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    std::string digits = hex ? text.substr(2) : text;
    // Sixteen hexadecimal digits fill exactly 64 bits, and sixteen decimal digits stay below
    // 10^16, so std::stoull cannot overflow below. That matters because its std::out_of_range is
    // neither of the exceptions parseBusScript catches. Testing each character also keeps out the
    // signs and leading spaces that std::stoull would accept.
    bool valid = !digits.empty() && digits.size() <= 16;
    for (char c : digits)
      valid =
          valid && (hex ? std::isxdigit(static_cast<unsigned char>(c)) : std::isdigit(static_cast<unsigned char>(c)));
    if (!valid) fail(path, "expected a number like 42 or \"0x2A\", got " + quotedValue(text));
    number = std::stoull(digits, nullptr, hex ? 16 : 10);
  } else {
    fail(path, "expected a number or a \"0x...\" string, got " + shown(value));
  }
  // The test for fewer than 64 bits comes first because shifting a 64-bit number by 64 is
  // undefined. With bits = 8, 255 >> 8 is 0 and passes, while 256 >> 8 is 1 and fails.
  if (bits < 64 && number >> bits != 0)
    fail(path, std::to_string(number) + " does not fit in " + std::to_string(bits) + " bits");
  return number;
}

// Reads an optional unsigned field. The cast loses nothing as long as `bits` is no more than T
// holds, because unsignedAt has refused whatever needs more. The default is T's full width, and
// callers pass less for a narrower field, such as 7 for a device address. The fallback stands in
// for an absent key only; a bad value is an error.
template <typename T>
T fieldOr(const json &object, const std::string &path, const char *key, T fallback, unsigned bits = sizeof(T) * 8) {
  if (!object.contains(key)) return fallback;
  return static_cast<T>(unsignedAt(object.at(key), member(path, key), bits));
}

// Only an absent key gives the fallback. An empty string that is present comes back as empty, so
// readers that need some text, such as recordingsAt, test for that themselves.
std::string stringOr(const json &object, const std::string &path, const char *key, std::string fallback) {
  if (!object.contains(key)) return fallback;
  const json &value = object.at(key);
  if (!value.is_string()) fail(member(path, key), "expected a string, got " + shown(value));
  return value.get<std::string>();
}

// A count of opens refused: -1 for good, 0 for none, or up to kMaxHold. A count too large to
// store is refused rather than wrapped round to a negative one, which would hold for good.
constexpr std::int64_t kMaxHold = 1000000;

// Stricter than unsignedAt: strings such as "5" and numbers such as 5.0 are refused.
int holdAt(const json &value, const std::string &path) {
  // Unsigned is tested first, as in unsignedAt, so the signed branch sees the negative numbers and
  // lets through -1 alone. Reading a large unsigned value as signed first could turn it into a
  // negative one: 18446744073709551615 would look like -1.
  const bool inRange = value.is_number_unsigned()  ? value.get<std::uint64_t>() <= kMaxHold
                       : value.is_number_integer() ? value.get<std::int64_t>() == -1
                                                   : false;
  if (!inRange) {
    fail(path, "expected a count of opens from -1 (for good) to " + std::to_string(kMaxHold) + ", got " + shown(value));
  }
  // The range check leaves -1 to 1000000, which both the signed read and the int can hold.
  return static_cast<int>(value.get<std::int64_t>());
}

// A number of `least` or more (an integer or not), finite.
double numberAt(const json &value, const std::string &path, double least, const char *what) {
  // The kind is tested first because get<double>() throws the JSON library's own exception on a
  // string or an object, and the message would then lack the path. Finiteness needs its own test,
  // since NaN < least is false and would pass.
  if (!value.is_number() || !std::isfinite(value.get<double>()) || value.get<double>() < least)
    fail(path, std::string("expected ") + what + ", got " + shown(value));
  return value.get<double>();
}

// "timing": the bus's bandwidth and the host's round trip, each with its default when left out.
BusTiming timingAt(const json &value, const std::string &path) {
  // Called for its checks alone. An empty object passes and keeps both defaults, yet it still has
  // an effect, since busAt turns on real time whenever "timing" is present.
  objectAt(value, path, {"bytesPerSecond", "hostRoundTripMs"});
  BusTiming timing;
  if (value.contains("bytesPerSecond")) {
    timing.bytesPerSecond =
        numberAt(value.at("bytesPerSecond"), member(path, "bytesPerSecond"), 1, "a bandwidth of 1 byte/s or more");
  }
  if (value.contains("hostRoundTripMs")) {
    timing.hostRoundTripMs =
        numberAt(value.at("hostRoundTripMs"), member(path, "hostRoundTripMs"), 0, "a time of 0 ms or more");
  }
  return timing;
}

// "intake": how the device takes data in a bus that keeps time.
IntakeScript intakeAt(const json &value, const std::string &path) {
  // Unlike "timing", an intake has no default pace: an empty object fails on the next check.
  objectAt(value, path, {"bytesPerSecond", "bufferBytes"});
  if (!value.contains("bytesPerSecond")) fail(path, "an intake needs \"bytesPerSecond\"");
  IntakeScript intake;
  // A pace of 0 is accepted here, whereas the bandwidth of the bus has to be at least 1.
  intake.bytesPerSecond =
      numberAt(value.at("bytesPerSecond"), member(path, "bytesPerSecond"), 0, "a pace of 0 bytes/s or more");
  // Held to 48 bits although the field is read as 64, so the largest buffer accepted is
  // 281474976710655 bytes.
  intake.bufferBytes = fieldOr<std::uint64_t>(value, path, "bufferBytes", 0, 48);
  return intake;
}

// The formats of description this loader reads. Format 2 added a device's exact descriptors and
// strings, the printer class's answers, the speed, bcdUSB, bus address and kernel drivers; format
// 3 a bus that keeps time and a device's intake; a document says which it needs with "format".
constexpr unsigned kNewestFormat = 3;

// Keys that came with a later format need the document to say so: an older program reading it
// then refuses it by its format, in words, rather than by a key it does not know.
void needFormat(const json &object, const std::string &path, unsigned format, unsigned needed,
                std::initializer_list<const char *> keys) {
  // A document that declares a later format than the keys need passes too: format 3 may use the
  // keys of format 2. Below that, mere presence of a key is enough to fail, whatever its value, so
  // a format 1 document with "speed": null is told about the format and not about the null.
  if (format >= needed) return;
  for (const char *key : keys) {
    if (object.contains(key)) {
      fail(member(path, key), "this key came with format " + std::to_string(needed) +
                                  " of the description; say \"format\": " + std::to_string(needed) +
                                  " at the top of the document");
    }
  }
}

// "1b 40", "1b40" or "" (a zero-length packet).
Packet hexAt(const std::string &text, const std::string &path) {
  Packet bytes;
  std::istringstream words(text);
  std::string word;
  // Extraction splits at white space of any kind and length, so text that is empty or all blanks
  // gives no words and hence an empty packet.
  while (words >> word) {
    // Pairs may not straddle a space: "1b 4 0" fails at the word "4", though its digits would add
    // up to two bytes.
    bool valid = word.size() % 2 == 0;
    for (char c : word) valid = valid && std::isxdigit(static_cast<unsigned char>(c));
    if (!valid)
      fail(path, "bad hex " + quotedValue(word) + " in " + quotedValue(text) +
                     " (bytes are pairs of hex digits, like \"1b 40\")");
    // The word "1b40" is taken two characters at a time: "1b" gives 0x1B and "40" gives 0x40. The
    // checks above guarantee that each piece is two hex digits, so std::stoul has nothing to throw
    // on.
    for (std::size_t i = 0; i < word.size(); i += 2) {
      bytes.push_back(static_cast<std::uint8_t>(std::stoul(word.substr(i, 2), nullptr, 16)));
    }
  }
  return bytes;
}

// A packet: a hex string, {"hex": "..."} or {"text": "..."}.
Packet packetAt(const json &value, const std::string &path) {
  // The bare string is the short form of {"hex": ...}; text sent as characters needs the object
  // form, so "AB" here is the single byte 0xAB.
  if (value.is_string()) return hexAt(value.get<std::string>(), path);
  if (value.is_object()) {
    objectAt(value, path, {"hex", "text"});
    // objectAt has ruled out other keys, so one member means exactly one of "hex" and "text". An
    // empty object, or one with both, goes on to the failure below.
    if (value.size() == 1) {
      if (value.contains("text")) return textPacket(stringOr(value, path, "text", ""));
      return hexAt(stringOr(value, path, "hex", ""), member(path, "hex"));
    }
  }
  fail(path, "expected a packet: a hex string like \"1b 40\", {\"hex\": \"...\"} or {\"text\": \"...\"}, got " +
                 shown(value));
}

// An empty array gives no packets, which differs from [""], a list of one zero-length packet.
std::vector<Packet> packetsAt(const json &value, const std::string &path) {
  std::vector<Packet> packets;
  const json &list = arrayAt(value, path);
  for (std::size_t i = 0; i < list.size(); ++i) packets.push_back(packetAt(list[i], element(path, i)));
  return packets;
}

// Accepts the name or the number USB gives the transfer type. A number written as a string, such
// as "2", matches no name and falls through both tests to the failure, unlike in the fields
// unsignedAt reads.
std::uint8_t transferTypeAt(const json &value, const std::string &path) {
  if (value.is_string()) {
    const std::string name = value.get<std::string>();
    if (name == "control") return kUSBControl;
    if (name == "isochronous") return kUSBIsoc;
    if (name == "bulk") return kUSBBulk;
    if (name == "interrupt") return kUSBInterrupt;
  }
  if (value.is_number_unsigned() && value.get<std::uint64_t>() <= 3)
    return static_cast<std::uint8_t>(value.get<std::uint64_t>());
  fail(path, "expected \"bulk\", \"interrupt\", \"control\", \"isochronous\" or 0 to 3, got " + shown(value));
}

// "low", "full", "high", "super", "superPlus", or kUSBDeviceSpeedLow (0) to kUSBDeviceSpeedSuperPlus (4).
std::uint8_t speedAt(const json &value, const std::string &path) {
  // A name's position is the value returned, so the order has to follow the kUSBDeviceSpeed
  // constants. The length of this list also sets the upper bound for a speed given as a number.
  static const char *const names[] = {"low", "full", "high", "super", "superPlus"};
  if (value.is_string()) {
    for (std::uint8_t speed = 0; speed < std::size(names); ++speed)
      if (value.get<std::string>() == names[speed]) return speed;
  }
  // A string that matched no name gets here as well; it is not a number, so it goes on to the
  // failure.
  if (value.is_number_unsigned() && value.get<std::uint64_t>() < std::size(names))
    return static_cast<std::uint8_t>(value.get<std::uint64_t>());
  fail(path, "expected \"low\", \"full\", \"high\", \"super\", \"superPlus\" or 0 to 4, got " + shown(value));
}

// Reads one endpoint and checks it by itself; whether its address clashes with another is left to
// checkUnique, which sees the whole device. Fields left out keep the values Endpoint starts with.
Endpoint endpointAt(const json &value, const std::string &path) {
  objectAt(value, path, {"address", "type", "maxPacketSize", "interval"});
  if (!value.contains("address")) fail(path, "an endpoint needs an \"address\"");
  Endpoint endpoint;
  endpoint.address = fieldOr<std::uint8_t>(value, path, "address", 0);
  // The low four bits are the endpoint number, which must not be 0 as that is the control
  // endpoint, and bits 4 to 6 must be clear. So 0x81 passes, 0x80 fails for its number 0, and 0x91
  // fails because 0x91 & 0x70 is 0x10.
  if ((endpoint.address & 0x0F) == 0 || (endpoint.address & 0x70) != 0) {
    fail(member(path, "address"),
         hexByte(endpoint.address) + " is not an endpoint address (1 to 15, plus 0x80 for IN)");
  }
  if (value.contains("type")) endpoint.transferType = transferTypeAt(value.at("type"), member(path, "type"));
  // Eleven bits allow sizes up to 2047.
  endpoint.maxPacketSize = fieldOr<std::uint16_t>(value, path, "maxPacketSize", endpoint.maxPacketSize, 11);
  // A bulk or interrupt endpoint of packet size 0 could carry no data at all.
  const bool carriesPackets = endpoint.transferType == kUSBBulk || endpoint.transferType == kUSBInterrupt;
  // Runs after both the type and the size have been read, so it judges the values in force,
  // defaults included. Control and isochronous endpoints may have size 0.
  if (carriesPackets && endpoint.maxPacketSize == 0) {
    fail(member(path, "maxPacketSize"), std::string(endpoint.transferType == kUSBBulk ? "a bulk" : "an interrupt") +
                                            " endpoint needs a packet size of 1 or more");
  }
  endpoint.interval = fieldOr<std::uint8_t>(value, path, "interval", endpoint.interval);
  return endpoint;
}

// The most bytes one control transfer carries: an answer longer than that could never be read.
constexpr std::size_t kMostControlBytes = 0xFFFF;

// "deviceId": the ID's text, or {"answer": packet} for the whole answer as a printer sends it.
Packet deviceIdAt(const json &value, const std::string &path) {
  // The text form is given without its length: deviceIdAnswer builds the answer from it. Two bytes
  // are kept back for the length field, so the longest text is 65535 - 2 = 65533 bytes.
  if (value.is_string()) {
    const std::string text = value.get<std::string>();
    if (text.size() > kMostControlBytes - 2)
      fail(path, "a device ID of " + std::to_string(text.size()) + " bytes is longer than its length field can count");
    return deviceIdAnswer(text);
  }
  if (value.is_object()) {
    objectAt(value, path, {"answer"});
    // The bytes given here are used as they are; only their number is checked. An object without
    // "answer" leaves this block and fails below.
    if (value.contains("answer")) {
      Packet answer = packetAt(value.at("answer"), member(path, "answer"));
      if (answer.size() > kMostControlBytes)
        fail(member(path, "answer"), "an answer of " + std::to_string(answer.size()) +
                                         " bytes is longer than one control transfer carries (65535)");
      return answer;
    }
  }
  fail(path, "expected the device ID's text, or {\"answer\": packet} with the answer's bytes, got " + shown(value));
}

// Comparing a JSON value with a C string is false, not an error, when the value is of another
// kind, so a number or null reaches the failure with its path.
SoftReset softResetAt(const json &value, const std::string &path) {
  if (value == "either") return SoftReset::eitherForm;
  if (value == "interface") return SoftReset::interfaceForm;
  if (value == "other") return SoftReset::otherForm;
  if (value == "stall") return SoftReset::stalls;
  fail(path, "expected \"either\", \"interface\", \"other\" or \"stall\", got " + shown(value));
}

// Reads one alternate setting of an interface, so an interface with two alternates takes two
// entries with the same number. `format` is passed down because some keys need format 2 wherever
// they stand.
Interface interfaceAt(const json &value, const std::string &path, unsigned format) {
  objectAt(value, path,
           {"number", "alternateSetting", "class", "subClass", "protocol", "endpoints", "deviceId", "portStatus",
            "softReset", "kernelDriver"});
  needFormat(value, path, format, 2, {"deviceId", "portStatus", "softReset", "kernelDriver"});
  Interface interface;
  // A missing number is not taken from the position in the list. Two entries that both leave out
  // "number" and "alternateSetting" therefore get the same pair, and checkUnique reports the
  // second as a repeat.
  interface.number = fieldOr<std::uint8_t>(value, path, "number", interface.number);
  interface.alternateSetting = fieldOr<std::uint8_t>(value, path, "alternateSetting", interface.alternateSetting);
  interface.interfaceClass = fieldOr<std::uint8_t>(value, path, "class", interface.interfaceClass);
  interface.interfaceSubClass = fieldOr<std::uint8_t>(value, path, "subClass", interface.interfaceSubClass);
  interface.interfaceProtocol = fieldOr<std::uint8_t>(value, path, "protocol", interface.interfaceProtocol);
  interface.kernelDriver = stringOr(value, path, "kernelDriver", interface.kernelDriver);
  forEachElement(value, path, "endpoints", [&interface](const json &endpoint, const std::string &endpointPath) {
    interface.endpoints.push_back(endpointAt(endpoint, endpointPath));
  });
  // This key and the next two are assigned only when present, so that otherwise the interface
  // keeps the state it starts with.
  if (value.contains("deviceId")) interface.deviceIdAnswer = deviceIdAt(value.at("deviceId"), member(path, "deviceId"));
  if (value.contains("portStatus"))
    interface.portStatus = static_cast<std::uint8_t>(unsignedAt(value.at("portStatus"), member(path, "portStatus"), 8));
  if (value.contains("softReset")) interface.softReset = softResetAt(value.at("softReset"), member(path, "softReset"));
  return interface;
}

// An endpoint of the device in the direction a script needs.
enum class Direction { In, Out, Either };

// Reads an endpoint address that a script refers to and checks it against the device. The device's
// interfaces must be complete by then, including those taken from a configuration descriptor,
// which is why deviceAt reads the scripts after them.
std::uint8_t endpointRefAt(const json &value, const std::string &path, const Device &device, Direction direction) {
  auto address = static_cast<std::uint8_t>(unsignedAt(value, path, 8));
  bool isIn = (address & 0x80) != 0;
  // All alternates are searched, so an endpoint that only one alternate setting has can be named
  // as well.
  bool exists = std::any_of(device.interfaces.begin(), device.interfaces.end(), [&](const Interface &interface) {
    return std::any_of(interface.endpoints.begin(), interface.endpoints.end(),
                       [&](const Endpoint &endpoint) { return endpoint.address == address; });
  });
  if (!exists) fail(path, "the device has no endpoint " + hexByte(address));
  // Bit 7 of the address is the direction: 0x81 is IN and 0x01 is OUT. Direction::Either passes
  // both tests, and failureAt uses it because a failure may be set for either kind.
  if (direction == Direction::In && !isIn)
    fail(path, hexByte(address) + " is an OUT endpoint; an IN endpoint is needed here");
  if (direction == Direction::Out && isIn)
    fail(path, hexByte(address) + " is an IN endpoint; an OUT endpoint is needed here");
  return address;
}

// Reads a responder, which ties an OUT endpoint to the IN endpoint its replies belong to. Both
// must exist on the device and point the right way. "rules" may be missing; its entries keep the
// document's order.
ResponderScript responderAt(const json &value, const std::string &path, const Device &device) {
  objectAt(value, path, {"out", "in", "rules", "otherwise"});
  if (!value.contains("out") || !value.contains("in")) fail(path, "a responder needs \"out\" and \"in\" endpoints");
  ResponderScript responder;
  responder.outEndpoint = endpointRefAt(value.at("out"), member(path, "out"), device, Direction::Out);
  responder.inEndpoint = endpointRefAt(value.at("in"), member(path, "in"), device, Direction::In);
  forEachElement(value, path, "rules", [&responder](const json &item, const std::string &rulePath) {
    const json &rule = objectAt(item, rulePath, {"when", "reply"});
    if (!rule.contains("when") || !rule.contains("reply")) fail(rulePath, "a rule needs \"when\" and \"reply\"");
    // "when" is a single packet and "reply" a list of them, so one reply still needs its brackets,
    // and an empty list is a valid reply of no packets.
    responder.rules.push_back(
        {packetAt(rule.at("when"), member(rulePath, "when")), packetsAt(rule.at("reply"), member(rulePath, "reply"))});
  });
  // Without this key the responder keeps the behaviour it starts with. otherwiseReply is filled
  // only together with Otherwise::Reply.
  if (value.contains("otherwise")) {
    const json &otherwise = value.at("otherwise");
    const std::string otherwisePath = member(path, "otherwise");
    if (otherwise == "echo") {
      responder.otherwise = Otherwise::Echo;
    } else if (otherwise == "silence") {
      responder.otherwise = Otherwise::Silence;
    } else if (otherwise.is_array()) {
      responder.otherwise = Otherwise::Reply;
      responder.otherwiseReply = packetsAt(otherwise, otherwisePath);
    } else {
      fail(otherwisePath, "expected \"echo\", \"silence\" or a list of packets, got " + shown(otherwise));
    }
  }
  return responder;
}

// An interface's alternates may share endpoint addresses (a printer's bidirectional alternate
// keeps the OUT endpoint of its unidirectional one); two interfaces may not, nor one alternate.
void checkUnique(const Device &device, const std::string &path) {
  // Holds pairs of interface number and alternate setting, since either may repeat alone but not
  // both together.
  std::set<std::pair<std::uint8_t, std::uint8_t>> settings;
  // Maps an endpoint address to the number of the first interface seen with it. It spans the whole
  // device, while inThisAlternate below starts afresh for each alternate setting.
  std::map<std::uint8_t, std::uint8_t> interfaceOfAddress;
  for (std::size_t i = 0; i < device.interfaces.size(); ++i) {
    const Interface &interface = device.interfaces[i];
    const std::string interfacePath = element(member(path, "interfaces"), i);
    if (!settings.emplace(interface.number, interface.alternateSetting).second) {
      fail(interfacePath, "interface " + std::to_string(interface.number) + " alternate setting " +
                              std::to_string(interface.alternateSetting) + " appears twice");
    }
    std::set<std::uint8_t> inThisAlternate;
    for (std::size_t k = 0; k < interface.endpoints.size(); ++k) {
      const std::uint8_t address = interface.endpoints[k].address;
      const std::string endpointPath = element(member(interfacePath, "endpoints"), k);
      if (!inThisAlternate.insert(address).second) {
        fail(endpointPath, "endpoint " + hexByte(address) + " appears twice in the alternate setting");
      }
      // emplace leaves an existing entry alone, so `owner` is the first interface that had the
      // address. If interface 0 has 0x01 in alternates 0 and 1, the owner is 0 both times and both
      // pass; if interface 1 then lists 0x01, the owner is still 0 and the load fails.
      const auto owner = interfaceOfAddress.emplace(address, interface.number).first;
      if (owner->second != interface.number) {
        fail(endpointPath,
             "endpoint " + hexByte(address) + " is already an endpoint of interface " + std::to_string(owner->second));
      }
    }
  }
}

// descriptors.device: identity fields given beside it must say what it says.
void deviceDescriptorAt(const json &device, const std::string &path, const json &value, Device &target) {
  const std::string devicePath = member(member(path, "descriptors"), "device");
  Packet bytes = packetAt(value, devicePath);
  // The length is tested first so that bytes[1] exists when it is read. showStringsOfTable relies
  // on this check too: a stored device descriptor is either empty or long enough for offsets 14 to
  // 16.
  if (bytes.size() != kUSBDeviceDescLength || bytes[1] != kUSBDeviceDesc)
    fail(devicePath,
         "a device descriptor is 18 bytes, the second of them 1; got " + std::to_string(bytes.size()) + " bytes");
  for (const DescriptorField &field : deviceDescriptorFields(bytes)) {
    // The document is asked rather than `target`, because identityAt has already filled that with
    // given values and defaults alike, and a default must not count as a disagreement.
    if (!device.contains(field.key)) continue;
    const std::uint64_t given = unsignedAt(device.at(field.key), member(path, field.key), field.bits);
    if (given != field.value) {
      auto shownValue = [&field](std::uint64_t number) {
        char text[16];
        std::snprintf(text, sizeof text, field.bits == 16 ? "0x%04X" : "0x%02X", static_cast<unsigned>(number));
        return std::string(text);
      };
      fail(member(path, field.key),
           shownValue(given) + " disagrees with descriptors.device, which says " + shownValue(field.value));
    }
  }
  // Has to come before the move on the next line, which leaves `bytes` without its contents.
  takeIdentity(bytes, target);
  target.deviceDescriptor = std::move(bytes);
}

// descriptors.configuration: interfaces given beside it must be the ones it lists.
void configurationDescriptorAt(const json &device, const std::string &path, const json &value, Device &target) {
  const std::string configurationPath = member(member(path, "descriptors"), "configuration");
  Packet bytes = packetAt(value, configurationPath);
  if (bytes.size() > kMostControlBytes)
    fail(configurationPath, "longer than one control transfer carries (65535 bytes)");
  std::string problem;
  // Gives no list when the bytes cannot be read as a configuration, with the reason in `problem`.
  std::optional<std::vector<Interface>> listed = interfacesOfConfiguration(bytes, &problem);
  if (!listed) fail(configurationPath, problem);
  // Presence of the key decides, not whether the list has entries: "interfaces": [] is compared
  // with the descriptor and is not replaced by it. When the two agree, the interfaces read from
  // the keys stay, along with what the document says of them beyond the descriptor.
  if (device.contains("interfaces")) {
    const std::string difference = firstDifference(target.interfaces, *listed);
    if (!difference.empty()) fail(member(path, "interfaces"), "disagree with descriptors.configuration: " + difference);
  } else {
    target.interfaces = std::move(*listed);
  }
  target.configurationDescriptor = std::move(bytes);
}

// "descriptors": {"device": packet, "configuration": packet}. The device descriptor is what the
// registry reads identity from, and the configuration what it reads the interfaces from: keys that
// say the same must say it alike.
void descriptorsAt(const json &device, const std::string &path, Device &target) {
  // The caller has checked that the key is there. target.interfaces must already hold the
  // document's own interfaces, since the configuration is compared with them.
  const json &value = objectAt(device.at("descriptors"), member(path, "descriptors"), {"device", "configuration"});
  if (value.contains("device")) deviceDescriptorAt(device, path, value.at("device"), target);
  if (value.contains("configuration")) configurationDescriptorAt(device, path, value.at("configuration"), target);
}

// "strings": [{"index": 1, "language": "0x0409", "text": "..."} or {..., "descriptor": packet}].
void stringsAt(const json &value, const std::string &path, Device &device) {
  const json &list = arrayAt(value, path);
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::string entryPath = element(path, i);
    const json &entry = objectAt(list[i], entryPath, {"index", "language", "text", "descriptor"});
    if (!entry.contains("index")) fail(entryPath, "a string needs an \"index\"");
    // The two results are equal when both keys are present or both are missing, so this refuses
    // either case and leaves exactly one source for the bytes.
    if (entry.contains("text") == entry.contains("descriptor"))
      fail(entryPath, "a string needs either \"text\" or \"descriptor\"");
    StringDescriptor string;
    string.index = static_cast<std::uint8_t>(unsignedAt(entry.at("index"), member(entryPath, "index"), 8));
    if (string.index == 0) fail(member(entryPath, "index"), "string 0 is the list of languages: give \"languages\"");
    if (entry.contains("language"))
      string.language = static_cast<std::uint16_t>(unsignedAt(entry.at("language"), member(entryPath, "language"), 16));
    if (entry.contains("text")) {
      string.bytes = stringDescriptorBytes(stringOr(entry, entryPath, "text", ""));
    } else {
      string.bytes = packetAt(entry.at("descriptor"), member(entryPath, "descriptor"));
      // bLength is one byte: no device answers more of a string.
      if (string.bytes.size() > 255) fail(member(entryPath, "descriptor"), "a string descriptor is at most 255 bytes");
    }
    device.strings.push_back(std::move(string));
  }
}

// The text of a string descriptor as the system shows it: its UTF-16 code units up to bLength
// and a first NUL, as UTF-8 (a lone surrogate becomes U+FFFD).
std::string textOfString(const Packet &descriptor) {
  std::u16string units;
  // The smaller of the declared and the actual length is the limit, so a bLength that claims too
  // much does not lead past the end. An empty descriptor has no first byte to read and gives an
  // empty text.
  const std::size_t end = descriptor.empty() ? 0 : std::min<std::size_t>(descriptor[0], descriptor.size());
  // Units begin after the length and type bytes, and i + 1 < end drops half a unit at the end. The
  // bytes 06 03 48 00 69 00 give end = 6 and the units 0x0048 and 0x0069, "Hi"; with a first byte
  // of 05 the second unit is incomplete and the result is "H".
  for (std::size_t i = 2; i + 1 < end; i += 2) {
    // USB sends the low byte first.
    const auto unit = static_cast<char16_t>(descriptor[i] | (descriptor[i + 1] << 8));
    if (unit == 0) break;
    units.push_back(unit);
  }
  return cf::encodeUtf8Replacing(units);
}

// A device whose strings are given, but not the texts the system shows for them: the system shows
// the strings the device descriptor names, in the first language the device lists.
void showStringsOfTable(const json &value, Device &device) {
  // Also guards the call of front() below, which needs at least one language. "languages": []
  // therefore leaves the texts as they are.
  if (device.strings.empty() || device.languages.empty()) return;
  const Packet &descriptor = device.deviceDescriptor;
  // Offsets 14, 15 and 16 of a device descriptor hold the string indices of manufacturer, product
  // and serial number. Without a descriptor the simulator's own constants are used. `keys` and
  // `texts` below follow the same order, so the three arrays have to change together.
  const std::uint8_t indices[3] = {descriptor.empty() ? kManufacturerIndex : descriptor[14],
                                   descriptor.empty() ? kProductIndex : descriptor[15],
                                   descriptor.empty() ? kSerialNumberIndex : descriptor[16]};
  const char *keys[3] = {"manufacturer", "product", "serialNumber"};
  std::string *texts[3] = {&device.manufacturer, &device.product, &device.serialNumber};
  // Only the table is asked: a device of no other texts.
  Device tableOnly;
  tableOnly.strings = device.strings;
  for (int i = 0; i < 3; ++i) {
    // A text in the document wins over the table, even an empty one. Index 0 in a device
    // descriptor means that the device has no such string.
    if (value.contains(keys[i]) || indices[i] == 0) continue;
    // An index the table has no string for leaves the text unchanged.
    if (std::optional<Packet> string = stringDescriptorFor(tableOnly, indices[i], device.languages.front()))
      *texts[i] = textOfString(*string);
  }
}

// The device's own fields: identity, speed, location, address and the texts the system shows.
void identityAt(const json &value, const std::string &path, Device &device) {
  // Each call passes the field's present value as the fallback, so the defaults live in Device
  // alone and a missing key changes nothing.
  device.vendorId = fieldOr<std::uint16_t>(value, path, "vendorId", device.vendorId);
  device.productId = fieldOr<std::uint16_t>(value, path, "productId", device.productId);
  device.releaseNumber = fieldOr<std::uint16_t>(value, path, "releaseNumber", device.releaseNumber);
  device.usbVersion = fieldOr<std::uint16_t>(value, path, "usbVersion", device.usbVersion);
  if (value.contains("speed")) device.speed = speedAt(value.at("speed"), member(path, "speed"));
  device.deviceClass = fieldOr<std::uint8_t>(value, path, "deviceClass", device.deviceClass);
  device.deviceSubClass = fieldOr<std::uint8_t>(value, path, "deviceSubClass", device.deviceSubClass);
  device.deviceProtocol = fieldOr<std::uint8_t>(value, path, "deviceProtocol", device.deviceProtocol);
  device.maxPacketSize0 = fieldOr<std::uint8_t>(value, path, "maxPacketSize0", device.maxPacketSize0);
  // For a device without this key the value is provisional: giveDistinctLocations replaces it once
  // all devices are read.
  device.locationId = fieldOr<std::uint32_t>(value, path, "locationId", device.locationId);
  // USB addresses have 7 bits, so 127 is the highest: 128 >> 7 is 1 and is refused.
  device.deviceAddress = fieldOr<std::uint8_t>(value, path, "deviceAddress", device.deviceAddress, 7);
  device.manufacturer = stringOr(value, path, "manufacturer", device.manufacturer);
  device.product = stringOr(value, path, "product", device.product);
  device.serialNumber = stringOr(value, path, "serialNumber", device.serialNumber);
}

// "languages": the language IDs string descriptor 0 lists, replacing the default one.
void languagesAt(const json &value, const std::string &path, Device &device) {
  // Without the key the device keeps its default list, which is not the same as giving an empty
  // array.
  if (!value.contains("languages")) return;
  const std::string listPath = member(path, "languages");
  const json &list = arrayAt(value.at("languages"), listPath);
  // String descriptor 0 holds 126 languages at most.
  if (list.size() > 126) fail(listPath, "a device lists at most 126 languages");
  // The default goes first, as the document's list replaces it and does not extend it. The first
  // entry matters most: showStringsOfTable looks up the texts in that language.
  device.languages.clear();
  for (std::size_t i = 0; i < list.size(); ++i)
    device.languages.push_back(static_cast<std::uint16_t>(unsignedAt(list[i], element(listPath, i), 16)));
}

// Hands each entry of the object under `key` (IN endpoints and what each gets), when the device
// has one, to take(endpoint, value, its path). `what` says in a message what the values are.
template <typename Take>
void forEachInEndpoint(const json &object, const std::string &path, const char *key, const Device &device,
                       const char *what, Take take) {
  if (!object.contains(key)) return;
  const std::string mapPath = member(path, key);
  const json &entries = object.at(key);
  if (!entries.is_object())
    fail(mapPath, std::string("expected an object of IN endpoints and ") + what + ", got " + shown(entries));
  for (const auto &entry : entries.items()) {
    const std::string entryPath = member(mapPath, entry.key());
    // JSON keys are strings, so the key is wrapped as a JSON string for unsignedAt to read, in
    // hexadecimal or decimal. "0x81" and "129" are thus two keys for one endpoint, and take may be
    // called twice with the same address.
    take(endpointRefAt(json(entry.key()), entryPath, device, Direction::In), entry.value(), entryPath);
  }
}

// Reads one entry of "failTransfers": the endpoint, the status its transfers fail with and how
// many of them do.
TransferFailureScript failureAt(const json &value, const std::string &path, const Device &device) {
  const json &failure = objectAt(value, path, {"endpoint", "status", "count"});
  if (!failure.contains("endpoint") || !failure.contains("status"))
    fail(path, "a failure needs an \"endpoint\" and a \"status\"");
  TransferFailureScript entry;
  entry.endpoint = endpointRefAt(failure.at("endpoint"), member(path, "endpoint"), device, Direction::Either);
  // IOReturn is signed, so error codes with the top bit set, 0x80000000 and up, become negative
  // numbers with the same bits.
  entry.status = static_cast<IOReturn>(unsignedAt(failure.at("status"), member(path, "status"), 32));
  // One transfer fails unless a count is given. Thirty-one bits keep the count within the positive
  // range of an int.
  entry.count = fieldOr<unsigned>(failure, path, "count", 1, 31);
  return entry;
}

// What the endpoints do: packets queued, responders, streaming, delayed answers, failures.
void endpointScriptsAt(const json &value, const std::string &path, DeviceScript &script) {
  // A reference into the script being filled. The device part must be complete, because each
  // reader below checks endpoint addresses against it.
  const Device &device = script.device;
  forEachInEndpoint(value, path, "queueIn", device, "their packets",
                    [&script](std::uint8_t endpoint, const json &packets, const std::string &entryPath) {
                      auto queued = packetsAt(packets, entryPath);
                      auto &queue = script.queuedIn[endpoint];
                      // Appends rather than assigns, so that an endpoint written under two
                      // spellings, such as "0x81" and "129", keeps the packets of both keys.
                      queue.insert(queue.end(), queued.begin(), queued.end());
                    });
  // OUT endpoints that have a responder already. A second one would leave it open which of them
  // answers a write; sharing an IN endpoint between responders is allowed.
  std::set<std::uint8_t> outs;
  forEachElement(value, path, "responders", [&](const json &item, const std::string &responderPath) {
    ResponderScript responder = responderAt(item, responderPath, device);
    if (!outs.insert(responder.outEndpoint).second)
      fail(responderPath, "a second responder for OUT endpoint " + hexByte(responder.outEndpoint));
    script.responders.push_back(std::move(responder));
  });
  forEachElement(value, path, "streaming", [&](const json &item, const std::string &itemPath) {
    script.streaming.push_back(endpointRefAt(item, itemPath, device, Direction::In));
  });
  forEachInEndpoint(value, path, "answerDelays", device, "their delays in ms",
                    [&script](std::uint8_t endpoint, const json &delay, const std::string &entryPath) {
                      // Assigned, not added up: if two keys name the same endpoint, the later one
                      // counts. Thirty-one bits allow delays up to 2147483647 ms.
                      script.answerDelays[endpoint] = static_cast<std::uint32_t>(unsignedAt(delay, entryPath, 31));
                    });
  forEachElement(value, path, "failTransfers", [&](const json &item, const std::string &failurePath) {
    script.failures.push_back(failureAt(item, failurePath, device));
  });
}

// "holdDevice" and "holdInterfaces": opens that another client's hold refuses.
void holdsAt(const json &value, const std::string &path, DeviceScript &script) {
  // Without the key deviceHold keeps the value the script starts with.
  if (value.contains("holdDevice")) script.deviceHold = holdAt(value.at("holdDevice"), member(path, "holdDevice"));
  const Device &device = script.device;
  forEachElement(value, path, "holdInterfaces", [&](const json &item, const std::string &holdPath) {
    const json &hold = objectAt(item, holdPath, {"interface", "opens"});
    if (!hold.contains("interface") || !hold.contains("opens"))
      fail(holdPath, "a hold needs \"interface\" and \"opens\"");
    auto number = static_cast<std::uint8_t>(unsignedAt(hold.at("interface"), member(holdPath, "interface"), 8));
    // Alternates share their interface's number, so one match among them is enough, and the hold
    // is stored for the number as a whole. A second entry for the same number replaces the first.
    bool exists = std::any_of(device.interfaces.begin(), device.interfaces.end(),
                              [&](const Interface &interface) { return interface.number == number; });
    if (!exists) fail(member(holdPath, "interface"), "the device has no interface " + std::to_string(number));
    script.interfaceHolds[number] = holdAt(hold.at("opens"), member(holdPath, "opens"));
  });
}

// "recordWritesTo" and "recordControlTo": files another process reads while the device works.
void recordingsAt(const json &value, const std::string &path, DeviceScript &script) {
  // Both calls must come before the loop: stringOr refuses a value that is not a string with its
  // path, so get<std::string>() below cannot throw. As an empty path is refused, an empty string
  // in the script means that the key was not given.
  script.recordWritesTo = stringOr(value, path, "recordWritesTo", "");
  script.recordControlTo = stringOr(value, path, "recordControlTo", "");
  for (const char *key : {"recordWritesTo", "recordControlTo"}) {
    if (value.contains(key) && value.at(key).get<std::string>().empty()) fail(member(path, key), "an empty path");
  }
}

// Reads one step and checks it by itself; whether arrivals and departures alternate is for
// timelineAt to see. The step has optional conditions, "afterMs" and "whenFileExists", and exactly
// one effect.
TimelineStepScript timelineStepAt(const json &value, const std::string &path, const Device &device) {
  const json &step = objectAt(value, path, {"afterMs", "whenFileExists", "event", "portStatus", "interface"});
  TimelineStepScript entry;
  entry.afterMs = fieldOr<std::uint32_t>(step, path, "afterMs", 0, 31);
  entry.whenFileExists = stringOr(step, path, "whenFileExists", "");
  // An empty name stands for no condition in the script, so one written in the document is refused
  // rather than silently dropped.
  if (step.contains("whenFileExists") && entry.whenFileExists.empty())
    fail(member(path, "whenFileExists"), "an empty path");
  // Equal results mean both keys or neither, as with the two sources of a string in stringsAt.
  if (step.contains("event") == step.contains("portStatus"))
    fail(path, "a step needs either an \"event\" (\"arrive\" or \"leave\") or a \"portStatus\"");
  if (step.contains("event")) {
    if (step.contains("interface")) fail(member(path, "interface"), "only a \"portStatus\" step names an interface");
    const std::string event = stringOr(step, path, "event", "");
    if (event != "arrive" && event != "leave")
      fail(member(path, "event"), "expected \"arrive\" or \"leave\", got " + shown(step.at("event")));
    entry.action = event == "arrive" ? TimelineStepScript::Action::arrive : TimelineStepScript::Action::leave;
    return entry;
  }
  entry.action = TimelineStepScript::Action::portStatus;
  entry.portStatus = static_cast<std::uint8_t>(unsignedAt(step.at("portStatus"), member(path, "portStatus"), 8));
  // Interface 0 when not given. The check below covers this default too, so a device whose printer
  // interface has another number must name it.
  entry.interfaceNumber = fieldOr<std::uint8_t>(step, path, "interface", 0);
  // The number and the printing class must match in the same entry; one alternate of the interface
  // that is of the printing class is enough.
  const bool printer = std::any_of(device.interfaces.begin(), device.interfaces.end(), [&](const Interface &i) {
    return i.number == entry.interfaceNumber && i.interfaceClass == kUSBPrintingInterfaceClass;
  });
  if (!printer)
    fail(path,
         "the device has no printer interface " + std::to_string(entry.interfaceNumber) + " to change the status of");
  return entry;
}

// "timeline": the device's arrivals, departures and changes of port status, in order. A device
// whose first event is an arrival is absent until then; the events alternate.
void timelineAt(const json &value, const std::string &path, DeviceScript &script) {
  // Empty until the first event, because only that event shows whether the device was there at the
  // start.
  std::optional<bool> present;
  forEachElement(value, path, "timeline", [&](const json &item, const std::string &stepPath) {
    TimelineStepScript step = timelineStepAt(item, stepPath, script.device);
    if (step.action != TimelineStepScript::Action::portStatus) {
      const bool arrives = step.action == TimelineStepScript::Action::arrive;
      // The first event sets the state it needs: "arrive" makes this false and "leave" makes it
      // true, so the first one cannot fail. For "arrive", "arrive" the state goes from false to
      // true, and the second finds true == true and is refused. Steps of port status take no part
      // in this.
      if (!present) present = !arrives;
      if (*present == arrives)
        fail(member(stepPath, "event"), arrives ? "the device is here already" : "the device has left already");
      present = arrives;
    }
    script.timeline.push_back(std::move(step));
  });
}

// Reads one device with its scripts. The keys are checked first, then the device itself is
// completed, and only then come the parts that refer to its endpoints and interfaces; the calls
// below cannot be reordered freely.
DeviceScript deviceAt(const json &value, const std::string &path, unsigned format) {
  objectAt(value, path, {"vendorId",       "productId",       "releaseNumber",  "usbVersion",     "speed",
                         "deviceClass",    "deviceSubClass",  "deviceProtocol", "maxPacketSize0", "locationId",
                         "deviceAddress",  "manufacturer",    "product",        "serialNumber",   "interfaces",
                         "queueIn",        "responders",      "streaming",      "answerDelays",   "failTransfers",
                         "holdDevice",     "holdInterfaces",  "descriptors",    "languages",      "strings",
                         "recordWritesTo", "recordControlTo", "timeline",       "intake",         "controlAnswers"});
  needFormat(value, path, format, 2, {"usbVersion", "speed", "deviceAddress", "descriptors", "languages", "strings"});
  needFormat(value, path, format, 3, {"intake"});
  DeviceScript script;
  Device &device = script.device;
  // Precedes the descriptors: takeIdentity then works on a device that already holds the
  // document's values and the defaults.
  identityAt(value, path, device);
  forEachElement(value, path, "interfaces", [&](const json &item, const std::string &interfacePath) {
    device.interfaces.push_back(interfaceAt(item, interfacePath, format));
  });
  // Needs the interfaces read above, to compare with the configuration, and may supply them when
  // the document gives none.
  if (value.contains("descriptors")) descriptorsAt(value, path, device);
  // After the descriptors, so that interfaces taken from a configuration descriptor are held to
  // the same rules.
  checkUnique(device, path);
  languagesAt(value, path, device);
  if (value.contains("strings")) stringsAt(value.at("strings"), member(path, "strings"), device);
  // Needs three things settled before it: the device descriptor for the string indices, the
  // languages and the table of strings.
  showStringsOfTable(value, device);
  endpointScriptsAt(value, path, script);
  holdsAt(value, path, script);
  recordingsAt(value, path, script);
  timelineAt(value, path, script);
  if (value.contains("intake")) script.intake = intakeAt(value.at("intake"), member(path, "intake"));
  // "controlAnswers": false, a wedged printer that answers no control request.
  if (value.contains("controlAnswers")) {
    const json &answers = value.at("controlAnswers");
    if (!answers.is_boolean()) fail(member(path, "controlAnswers"), "expected true or false, got " + shown(answers));
    script.answersControlRequests = answers.get<bool>();
  }
  return script;
}

// Devices that name no location get one that no other device of the document has.
void giveDistinctLocations(const json &list, BusScript &script) {
  // Gathered from all devices before the first location is given out, since a later device may
  // name one that an earlier device would get. If the second of three devices names 0x14100000,
  // the first gets 0x14200000 and the third 0x14300000. Two devices may name the same location;
  // the set simply holds it once.
  std::set<std::uint32_t> named;
  for (std::size_t i = 0; i < list.size(); ++i) {
    // script.devices must match the list index by index, which busAt ensures by adding one entry
    // per element. deviceAt has also made sure that each element is an object.
    if (list[i].contains("locationId")) named.insert(script.devices[i].device.locationId);
  }
  FreeLocations unnamed(std::move(named));
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i].contains("locationId")) continue;
    std::optional<std::uint32_t> location = unnamed.next();
    if (!location) fail(element("devices", i), "no location ID is left for a device that names none");
    script.devices[i].device.locationId = *location;
  }
}

// Reads the document from the top. The format is settled first because needFormat and the device
// readers depend on it, and locations come last because they need all the devices. References into
// `document` are used only during the call; the script is returned by value.
BusScript busAt(const json &document) {
  objectAt(document, "", {"format", "devices", "realTime", "timing"});
  BusScript script;
  // A document that does not say its format is read as format 1, so keys of later formats are
  // refused in it.
  unsigned format = 1;
  if (document.contains("format")) {
    const std::uint64_t given = unsignedAt(document.at("format"), "format", 32);
    if (given == 0) fail("format", "formats are counted from 1");
    // Compared before the cast and before the devices are read, so a newer document is refused by
    // its format and not by some key inside a device. An unknown key at the top level is still
    // reported first, by objectAt.
    if (given > kNewestFormat) {
      fail("format", "format " + std::to_string(given) + " is newer than this program reads (1 to " +
                         std::to_string(kNewestFormat) + "); a newer ostrel-usb wrote it");
    }
    format = static_cast<unsigned>(given);
  }
  if (document.contains("realTime")) {
    const json &realTime = document.at("realTime");
    if (!realTime.is_boolean()) fail("realTime", "expected true or false, got " + shown(realTime));
    script.realTime = realTime.get<bool>();
  }
  needFormat(document, "", format, 3, {"timing"});
  if (document.contains("timing")) {
    // Time is kept in real time only.
    if (document.contains("realTime") && !script.realTime) fail("timing", "a bus that keeps time runs in real time");
    // With "timing" present, real time is switched on even if "realTime" was left out; only an
    // explicit false contradicts it, and that was refused just above.
    script.timing = timingAt(document.at("timing"), "timing");
    script.realTime = true;
  }
  if (!document.contains("devices")) fail("", "the document needs a \"devices\" array");
  // An empty array is accepted and gives a bus without devices.
  const json &list = arrayAt(document.at("devices"), "devices");
  for (std::size_t i = 0; i < list.size(); ++i)
    script.devices.push_back(deviceAt(list[i], element("devices", i), format));
  giveDistinctLocations(list, script);
  return script;
}

// nlohmann's messages start with an internal tag; what follows already names line and column.
std::string withoutTag(const std::string &message) {
  // The tag looks like "[json.exception.parse_error.101] " and is dropped only if the message
  // starts with it: rfind with position 0 looks nowhere but at the start. Adding 2 skips the
  // bracket and the space.
  auto end = message.find("] ");
  return message.rfind("[json.exception.", 0) == 0 && end != std::string::npos ? message.substr(end + 2) : message;
}

// Lets callers pass null when they do not want the reason.
void setError(std::string *error, std::string message) {
  if (error != nullptr) *error = std::move(message);
}

}  // namespace

// Returns the script, or nothing with the reason in *error. Errors from the parser and from the
// readers come as two unrelated exception types. The parser's messages repeat document text, so
// they are trimmed here, while the readers shorten the values they quote themselves. On success
// *error is not touched.
std::optional<BusScript> parseBusScript(const std::string &text, std::string *error) {
  try {
    // Checked first: the parser itself copes with any depth, but showing such a value in a
    // message, like copying it, goes one call deeper for every level.
    if (std::optional<std::string> tooDeep = nestingTooDeep(text)) fail("", "parse error at " + *tooDeep);
    // The parsed tree is a temporary that lives until busAt has returned, so the references the
    // readers hold into it stay valid, and the script takes nothing from it by reference.
    return busAt(json::parse(text));
  } catch (const json::exception &failure) {
    setError(error, withShortQuotes(withoutTag(failure.what())));
  } catch (const LoadError &failure) {
    setError(error, failure.message);
  }
  return std::nullopt;
}

}  // namespace detail

// Null means failure, in the parsing or in makeBus, which gets the same `error` to report to.
std::shared_ptr<SimulatedBus> SimulatedBus::fromJsonText(const std::string &text, std::string *error) {
  auto script = detail::parseBusScript(text, error);
  return script ? detail::makeBus(*script, error) : nullptr;
}

namespace {

// The whole file, or nothing with the reason in *error.
std::optional<std::string> readDescription(const std::string &path, std::string *error) {
  // The messages built here name the file already, so fromJsonFile returns them without adding the
  // path again.
  auto refuse = [&](const std::string &why) -> std::optional<std::string> {
    if (error != nullptr) *error = "cannot open \"" + path + "\": " + why;
    return std::nullopt;
  };
  // A directory opens as a stream that reads nothing; say what it is instead of a parse error.
  std::error_code ignored;
  // The overload with an error code does not throw. For a path that cannot be examined it returns
  // false, and opening the file then reports the reason.
  if (std::filesystem::is_directory(path, ignored)) return refuse(std::strerror(EISDIR));
  std::ifstream file(path, std::ios::binary);
  if (!file) return refuse(std::strerror(errno));
  // Read in pieces up to the limit, so that an endless source (a device, a pipe) ends too.
  std::string text;
  char piece[64 * 1024];
  // The last piece is usually short: read() then fails, but gcount() tells how much arrived, and
  // it must still be appended. For 100000 bytes the loop takes 65536, then 34464 with the stream
  // already failed; the next read() delivers 0 and ends it.
  while (file.read(piece, sizeof piece) || file.gcount() > 0) {
    text.append(piece, static_cast<std::size_t>(file.gcount()));
    // Checked after each piece, so the text exceeds the limit by at most one piece before it is
    // given up. A file of exactly the limit is accepted.
    if (text.size() > detail::kMaxFileBytes) {
      return refuse("larger than " + std::to_string(detail::kMaxFileBytes / (1024 * 1024)) +
                    " MiB, more than any description of a bus needs");
    }
  }
  // Reaching the end sets the eof and fail bits, not the bad bit, so this singles out a read error
  // from a normal end.
  if (file.bad()) return refuse(std::strerror(errno));
  return text;
}

}  // namespace

// Reads the file and hands its text to fromJsonText, returning null on failure with the file named
// in *error.
std::shared_ptr<SimulatedBus> SimulatedBus::fromJsonFile(const std::string &path, std::string *error) {
  std::optional<std::string> text = readDescription(path, error);
  if (!text) return nullptr;
  // A local string takes the reason first, so that the path can be put before it, and `error`
  // itself may be null.
  std::string message;
  auto bus = fromJsonText(*text, &message);
  if (!bus && error != nullptr) *error = path + ": " + message;
  return bus;
}

}  // namespace ostrel::sim
