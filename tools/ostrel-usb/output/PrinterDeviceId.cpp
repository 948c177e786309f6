/*
 * Renders a printer's device ID and port status as indented text or as JSON, reading the ID
 * through the accessor functions of its handle. The text form escapes control characters itself,
 * while the JSON form passes strings on unescaped and leaves that to the JSON writer. Quirk bits
 * become words through one table, which serves both the short names and the full sentences. The
 * handle is only read here, so closing it stays with the caller.
 */
#include "PrinterDeviceId.h"

#include <cstdio>

#include "TextEscape.h"

namespace ostrel::tool {
namespace {

// One row of the table: a mask to test against the handle's quirk bits, the short name that goes
// into the JSON, and a sentence for a person.
struct Quirk {
  UInt32 bit;
  const char *name;
  const char *note;
};

// The row order is the order of both lists when several bits are set. A bit without a row is
// passed over silently, so a new quirk needs a row here to be reported.
constexpr Quirk kQuirks[] = {
    {kUsbPrinterDeviceIdLengthSwapped, "lengthSwapped", "the printer wrote the ID's length the wrong way round"},
    {kUsbPrinterDeviceIdLengthMismatch, "lengthMismatch",
     "the ID's length disagrees with what the printer sent; the ID is shown as sent"},
    {kUsbPrinterDeviceIdPadded, "padded", "NULs or other bytes followed the ID; they are not shown"},
    {kUsbPrinterDeviceIdNoFinalSemicolon, "noFinalSemicolon", "the ID does not end with ';'"},
    {kUsbPrinterDeviceIdNoLength, "noLength", "the answer is shorter than the ID's length field"},
};

// The null check has to come first, because Json builds a std::string from the pointer. A key that
// is present with an empty value stays an empty string.
Json valueOrNull(UsbPrinterDeviceIdHandle deviceId, const char *key) {
  const char *value = UsbPrinterDeviceIdGetValue(deviceId, key);
  return value != nullptr ? Json(value) : Json();
}

}  // namespace

// The bytes are copied, so the result does not depend on the handle's own storage.
Bytes answerOf(UsbPrinterDeviceIdHandle deviceId) {
  UInt32 length = 0;
  const UInt8 *bytes = UsbPrinterDeviceIdGetAnswer(deviceId, &length);
  return Bytes(bytes, bytes + length);
}

std::vector<std::string> quirkNotes(UsbPrinterDeviceIdHandle deviceId) {
  std::vector<std::string> notes;
  for (const Quirk &quirk : kQuirks)
    if ((UsbPrinterDeviceIdGetQuirks(deviceId) & quirk.bit) != 0) notes.emplace_back(quirk.note);
  return notes;
}

std::vector<std::string> quirkNames(UsbPrinterDeviceIdHandle deviceId) {
  std::vector<std::string> names;
  for (const Quirk &quirk : kQuirks)
    if ((UsbPrinterDeviceIdGetQuirks(deviceId) & quirk.bit) != 0) names.emplace_back(quirk.name);
  return names;
}

// The whole ID comes first, then a line for each field, set two spaces further in: with an indent
// of two, a field prints as "    MFG: Ostrel".
std::string deviceIdText(UsbPrinterDeviceIdHandle deviceId, const std::string &indent) {
  std::string out = indent + escapeControlCharacters(UsbPrinterDeviceIdGetString(deviceId)) + "\n";
  for (UInt32 i = 0; i < UsbPrinterDeviceIdGetFieldCount(deviceId); ++i) {
    out += indent + "  " + escapeControlCharacters(UsbPrinterDeviceIdGetKey(deviceId, i)) + ": " +
           escapeControlCharacters(UsbPrinterDeviceIdGetValueAtIndex(deviceId, i)) + "\n";
  }
  return out;
}

Json deviceIdJson(UsbPrinterDeviceIdHandle deviceId) {
  Json fields = Json::array();
  // The array holds the fields in index order, including those whose keys get no named member
  // below.
  for (UInt32 i = 0; i < UsbPrinterDeviceIdGetFieldCount(deviceId); ++i) {
    fields.push(Json::object()
                    .set("key", UsbPrinterDeviceIdGetKey(deviceId, i))
                    .set("value", UsbPrinterDeviceIdGetValueAtIndex(deviceId, i)));
  }
  Json quirks = Json::array();
  for (const std::string &name : quirkNames(deviceId)) quirks.push(name);
  return Json::object()
      .set("deviceId", UsbPrinterDeviceIdGetString(deviceId))
      .set("answer", spacedHex(answerOf(deviceId)))
      .set("fields", fields)
      .set("manufacturer", valueOrNull(deviceId, "MFG"))
      .set("model", valueOrNull(deviceId, "MDL"))
      .set("commandSet", valueOrNull(deviceId, "CMD"))
      .set("class", valueOrNull(deviceId, "CLS"))
      .set("description", valueOrNull(deviceId, "DES"))
      .set("serialNumber", valueOrNull(deviceId, "SN"))
      .set("quirks", quirks);
}

// The flags have opposite senses: paperEmpty set means trouble, noError set means none.
std::string portStatusText(const UsbPrinterPortStatus &status, const std::string &indent) {
  char raw[8];
  std::snprintf(raw, sizeof raw, "0x%02x", status.raw);
  return indent + "status byte: " + raw + "\n" + indent + "paper:       " + (status.paperEmpty ? "empty" : "loaded") +
         "\n" + indent + "selected:    " + (status.selected ? "yes" : "no (offline)") + "\n" + indent +
         "error:       " + (status.noError ? "none" : "the printer reports an error") + "\n";
}

// The comparisons turn the flags into JSON booleans, where the bare values would be written as
// numbers. "error" is the inverse of noError: a noError of 0 gives true.
Json portStatusJson(const UsbPrinterPortStatus &status) {
  return Json::object()
      .set("portStatus", status.raw)
      .set("portStatusHex", hex8(status.raw))
      .set("paperEmpty", status.paperEmpty != 0)
      .set("selected", status.selected != 0)
      .set("error", status.noError == 0);
}

std::string spacedHex(const Bytes &bytes) {
  std::string text;
  char digits[4];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // The first pair goes without a leading space, so 00 1b gives "00 1b". Later pairs take three
    // characters and the closing NUL, which fills digits exactly.
    std::snprintf(digits, sizeof digits, i == 0 ? "%02x" : " %02x", bytes[i]);
    text += digits;
  }
  return text;
}

}  // namespace ostrel::tool
