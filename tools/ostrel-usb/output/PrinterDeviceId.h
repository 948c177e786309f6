// A printer's device ID as the tool shows it: the text with its pairs, the notes on what the
// printer got wrong, and the same as JSON. Shared by `device-id` and `list -v`.
#ifndef OSTREL_USB_TOOL_PRINTERDEVICEID_H
#define OSTREL_USB_TOOL_PRINTERDEVICEID_H

#include <memory>
#include <string>
#include <vector>

#include "Hex.h"
#include "Json.h"
#include "OstrelUsbXface/OstrelUsbXface.h"

namespace ostrel::tool {

struct DeviceIdReleaser {
  void operator()(OstrelUsbPrinterDeviceId *deviceId) const { ReleaseUsbPrinterDeviceId(deviceId); }
};
using OwnedDeviceId = std::unique_ptr<OstrelUsbPrinterDeviceId, DeviceIdReleaser>;

// The answer's bytes as the printer sent them.
Bytes answerOf(UsbPrinterDeviceIdHandle deviceId);
// What the reading made up for, one sentence each ("the printer wrote the length little-endian").
std::vector<std::string> quirkNotes(UsbPrinterDeviceIdHandle deviceId);
// The quirks by name, for JSON ("lengthSwapped", ...).
std::vector<std::string> quirkNames(UsbPrinterDeviceIdHandle deviceId);
// The text on one line, then one line per pair ("  MFG: Ostrel"), each prefixed by indent.
std::string deviceIdText(UsbPrinterDeviceIdHandle deviceId, const std::string &indent = "");
// {"deviceId": text, "answer": "00 2a 4d ...", "fields": [{"key", "value"}], "manufacturer",
//  "model", "commandSet", "class", "description", "serialNumber" (null when absent), "quirks"}
Json deviceIdJson(UsbPrinterDeviceIdHandle deviceId);

// The port status in words, one line per bit, each prefixed by indent.
std::string portStatusText(const UsbPrinterPortStatus &status, const std::string &indent = "");
// {"portStatus": byte, "portStatusHex": "0x18", "paperEmpty", "selected", "error"}
Json portStatusJson(const UsbPrinterPortStatus &status);

// Bytes as "00 2a 4d", lower-case, the way descriptions and JSON output write them.
std::string spacedHex(const Bytes &bytes);

}  // namespace ostrel::tool

#endif
