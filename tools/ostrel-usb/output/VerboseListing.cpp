/*
 * Turns a finished DeviceAnswers record into the text lines or the JSON object that show it,
 * sending no request to the device. Both forms go through the languages, the strings and then the
 * interfaces of the printing class, and where a request failed they put its status in place of the
 * answer. Device IDs and port status are rebuilt from the recorded bytes by helpers that both
 * forms share, so the two decode them alike. The text begins with what timed out, while the JSON
 * ends with it.
 */
#include "VerboseListing.h"

#include <cstdio>
#include <map>

#include "Hex.h"
#include "OstrelUsbXface/OstrelUsbXface.h"
#include "PrinterDeviceId.h"
#include "StatusWords.h"
#include "TextEscape.h"

namespace ostrel::tool {
namespace {

// Always four digits, so 0x409 becomes "0x0409". The mask drops anything above 16 bits, which
// keeps the text at six characters and a terminator, within the 8 bytes.
std::string hex4(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04x", value & 0xFFFF);
  return text;
}

// For requests about the device as a whole; printerLines builds its own wording because its lines
// begin with the interface number.
std::string failedLine(const std::string &what, IOReturn status) {
  return "  " + what + ": not answered: " + describe(status) + "\n";
}

// The record keeps only the raw status byte, so the three flags are worked out again from its
// bits.
UsbPrinterPortStatus portStatusOf(std::uint8_t raw) {
  return UsbPrinterPortStatus{raw, (raw & kUsbPrinterPaperEmpty) != 0, (raw & kUsbPrinterSelected) != 0,
                              (raw & kUsbPrinterNoError) != 0};
}

// The caller owns the parsed ID and has to keep the returned object alive for as long as it uses
// the pointer from get().
OwnedDeviceId deviceIdOf(const Bytes &answer) {
  return OwnedDeviceId(CreateUsbPrinterDeviceId(answer.data(), static_cast<UInt32>(answer.size())));
}

// {"status": "kIOUSBPipeStalled", "statusCode": ..., "statusCodeHex": ...} of a request refused.
Json refusalJson(IOReturn status) {
  const auto code = static_cast<std::uint32_t>(status);
  return Json::object().set("status", wordsFor(status).name).set("statusCode", code).set("statusCodeHex", hex32(code));
}

// A refused language list ends the text here: readStrings asks for strings once per listed
// language, so without languages there are none to show. An empty list that was answered is a
// different case and reads "languages: (none)".
std::string stringLines(const DeviceAnswers &details) {
  if (details.languagesStatus != kIOReturnSuccess) return failedLine("languages", details.languagesStatus);
  std::string out = "  languages:";
  for (std::uint16_t language : details.languages) out += " " + hex4(language);
  out += details.languages.empty() ? " (none)\n" : "\n";
  for (const StringAnswer &string : details.strings) {
    // The text comes from the device, so control characters are escaped before it goes between the
    // quotes; a line break in it would otherwise split the line.
    out += "  string " + std::to_string(string.index) + " (" + hex4(string.language) + "): \"" +
           escapeControlCharacters(stringText(string.descriptor)) + "\"\n";
  }
  return out;
}

std::string printerLines(const DeviceAnswers &details) {
  std::string out;
  for (const InterfaceAnswers &interface : details.interfaces) {
    // Only printing interfaces were asked for these answers. For any other, the absent device ID
    // would wrongly show up as a request not answered.
    if (interface.interfaceClass != kUSBPrintingInterfaceClass) continue;
    const std::string name = "  interface " + std::to_string(interface.number);
    if (interface.deviceIdAnswer) {
      const OwnedDeviceId deviceId = deviceIdOf(*interface.deviceIdAnswer);
      out += name + " device ID:\n" + deviceIdText(deviceId.get(), "    ");
      for (const std::string &note : quirkNotes(deviceId.get())) out += "    (" + note + ")\n";
    } else {
      out += name + " device ID: not answered: " + describe(interface.deviceIdStatus) + "\n";
    }
    // A port status nobody asked for gets no line at all, which keeps it apart from one that was
    // asked for and refused.
    if (!interface.portStatusAsked) continue;
    if (interface.portStatus) {
      out += name + " port status:\n" + portStatusText(portStatusOf(*interface.portStatus), "    ");
    } else {
      out += name + " port status: not answered: " + describe(interface.portStatusStatus) + "\n";
    }
  }
  return out;
}

// The parts a device did not answer after a timeout, in words.
std::string silenceLine(const DeviceAnswers &details) {
  if (details.notAnswered.empty()) return "";
  static const std::map<std::string, std::string> kWords = {{"deviceDescriptor", "device descriptor"},
                                                            {"configuration", "configuration"},
                                                            {"languages", "languages"},
                                                            {"strings", "strings"},
                                                            {"printerInterfaces", "printer interfaces"}};
  std::string parts;
  for (const std::string &part : details.notAnswered) {
    const auto words = kWords.find(part);
    // A part without an entry in the table appears under its own key. "strings" and
    // "printerInterfaces" together give "strings, printer interfaces".
    parts += (parts.empty() ? "" : ", ") + (words != kWords.end() ? words->second : part);
  }
  return "  not answered: " + parts + " (a request timed out, so the device was asked nothing more)\n";
}

}  // namespace

std::string answerLines(const DeviceAnswers &details) {
  return silenceLine(details) + stringLines(details) + printerLines(details);
}

Json answersJson(const DeviceAnswers &details) {
  Json answers = Json::object();
  if (details.languagesStatus != kIOReturnSuccess) {
    // The "languages" key stays even when the request was refused, with an empty Json() as its
    // value and the reason beside it in "languagesRefused". The device ID and port status below
    // follow the same pattern.
    answers.set("languages", Json()).set("languagesRefused", refusalJson(details.languagesStatus));
  } else {
    Json languages = Json::array();
    for (std::uint16_t language : details.languages) languages.push(hex4(language));
    answers.set("languages", languages);
  }
  Json strings = Json::array();
  for (const StringAnswer &string : details.strings) {
    // The text goes in as decoded, without the escaping that the text lines apply.
    strings.push(Json::object()
                     .set("index", string.index)
                     .set("language", hex4(string.language))
                     .set("text", stringText(string.descriptor)));
  }
  answers.set("strings", strings);
  Json printers = Json::array();
  for (const InterfaceAnswers &interface : details.interfaces) {
    if (interface.interfaceClass != kUSBPrintingInterfaceClass) continue;
    Json entry = Json::object().set("number", interface.number);
    if (interface.deviceIdAnswer) {
      // The temporary that owns the parsed ID lives until the end of this whole statement, so the
      // pointer is still valid while deviceIdJson reads it.
      entry.set("deviceId", deviceIdJson(deviceIdOf(*interface.deviceIdAnswer).get()));
    } else {
      entry.set("deviceId", Json()).set("deviceIdRefused", refusalJson(interface.deviceIdStatus));
    }
    // Neither port status key is set when it was not asked for, so a missing "portStatus" means
    // unasked and "portStatusRefused" means the request failed.
    if (interface.portStatusAsked && interface.portStatus) {
      entry.set("portStatus", portStatusJson(portStatusOf(*interface.portStatus)));
    } else if (interface.portStatusAsked) {
      entry.set("portStatus", Json()).set("portStatusRefused", refusalJson(interface.portStatusStatus));
    }
    printers.push(entry);
  }
  answers.set("printerInterfaces", printers);
  Json notAnswered = Json::array();
  // These are the recorded keys, such as "printerInterfaces", not the words silenceLine puts in
  // their place.
  for (const std::string &part : details.notAnswered) notAnswered.push(part);
  answers.set("notAnswered", notAnswered);
  return answers;
}

}  // namespace ostrel::tool
