// The device URI of a printer reached through this backend:
//   ostrelusb://MAKE/MODEL?serial=SERIAL[&interface=N]
//   ostrelusb://MAKE/MODEL?location=0xLOCATION[&interface=N]
// MAKE and MODEL are percent-encoded; the serial number names the printer wherever it is
// plugged in, the location only where it is plugged in now, which is what names a printer that
// has no serial number or shares it with another attached printer. The interface is named only
// when it is not 0.
#ifndef OSTREL_BACKEND_DEVICEURI_H
#define OSTREL_BACKEND_DEVICEURI_H

#include <cstdint>
#include <optional>
#include <string>

namespace ostrel::backend {

inline constexpr const char *kUriScheme = "ostrelusb";

struct PrinterAddress {
  std::string make;
  std::string model;
  std::optional<std::string> serial;      // exactly one of serial and location
  std::optional<std::uint32_t> location;  //
  std::uint8_t interfaceNumber = 0;
};

std::string formatUri(const PrinterAddress &address);
// Null, with what is wrong in `error` (a sentence for the job's log), when the URI is not one of
// the forms above: another scheme, no make or model, a bad escape, an unknown or repeated query
// key, a value that is no number, or neither or both of serial and location.
std::optional<PrinterAddress> parseUri(const std::string &uri, std::string *error);

std::string percentEncoded(const std::string &text);

}  // namespace ostrel::backend

#endif
