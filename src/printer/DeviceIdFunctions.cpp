// The C functions of device ID objects: making one from an answer, and what it holds.
#include <new>

#include "DeviceIdObject.h"
#include "OstrelUsbXface/OstrelUsbPrinterClass.h"

extern "C" {

UsbPrinterDeviceIdHandle CreateUsbPrinterDeviceId(const UInt8 *answer, UInt32 length) {
  auto *deviceId = new (std::nothrow) OstrelUsbPrinterDeviceId;
  if (deviceId == nullptr) return nullptr;
  try {
    // A null answer counts as length 0, whatever length says, and gives an object without fields
    // rather than a failure.
    deviceId->parsed = ostrel::printer::parseDeviceId(answer, answer != nullptr ? length : 0);
  } catch (const std::bad_alloc &) {
    // The exception is turned into a null result because it must not pass into C callers.
    delete deviceId;
    return nullptr;
  }
  return deviceId;
}

// Null is accepted. Pointers obtained from the getters below point into the object and die with
// it.
void ReleaseUsbPrinterDeviceId(UsbPrinterDeviceIdHandle deviceId) { delete deviceId; }

const UInt8 *UsbPrinterDeviceIdGetAnswer(UsbPrinterDeviceIdHandle deviceId, UInt32 *length) {
  *length = static_cast<UInt32>(deviceId->parsed.answer.size());
  // These are the bytes as received, with the two length bytes in front.
  return deviceId->parsed.answer.data();
}

// The parsed text ends before the first NUL of the answer, so a C string shows all of it.
const char *UsbPrinterDeviceIdGetString(UsbPrinterDeviceIdHandle deviceId) { return deviceId->parsed.text.c_str(); }

UInt32 UsbPrinterDeviceIdGetQuirks(UsbPrinterDeviceIdHandle deviceId) { return deviceId->parsed.quirks; }

UInt32 UsbPrinterDeviceIdGetFieldCount(UsbPrinterDeviceIdHandle deviceId) {
  return static_cast<UInt32>(deviceId->parsed.fields.size());
}

const char *UsbPrinterDeviceIdGetKey(UsbPrinterDeviceIdHandle deviceId, UInt32 index) {
  const auto &fields = deviceId->parsed.fields;
  return index < fields.size() ? fields[index].first.c_str() : nullptr;
}

const char *UsbPrinterDeviceIdGetValueAtIndex(UsbPrinterDeviceIdHandle deviceId, UInt32 index) {
  const auto &fields = deviceId->parsed.fields;
  return index < fields.size() ? fields[index].second.c_str() : nullptr;
}

const char *UsbPrinterDeviceIdGetValue(UsbPrinterDeviceIdHandle deviceId, const char *key) {
  if (key == nullptr) return nullptr;
  // An exact key wins, ignoring case; then its synonyms are tried, so "MFG" also finds a
  // "MANUFACTURER" field.
  const std::string *value = ostrel::printer::valueOf(deviceId->parsed, key);
  return value != nullptr ? value->c_str() : nullptr;
}

}  // extern "C"
