// What the tool makes of a status: the library names it and says what it means; the tool adds the
// exit code that tells its kind apart and, where a person can do something about it, a hint.
#include "StatusWords.h"

#include <array>
#include <cstdio>

#include "OstrelUsbXface/OstrelUsbStatus.h"
#include "Output.h"

namespace ostrel::tool {
namespace {

// A hint, and what it adds when the command at hand has the option that helps.
struct Hint {
  const char *text;
  const char *option = nullptr;  // e.g. "--retries"
  const char *withOption = nullptr;
};

struct StatusRow {
  IOReturn status;
  ExitCode exitCode;
  Hint hint{nullptr};
};

constexpr const char *kAccessHint =
    "give your user access to the printer's device node (`man ostrel-usb`, section REAL PRINTERS; `ostrel-usb doctor` "
    "says what stands in the way), or run as root";

constexpr std::array kStatusTable{
    StatusRow{kIOReturnNoMemory, ExitCode::otherError},
    StatusRow{kIOReturnNoResources, ExitCode::otherError},
    StatusRow{kIOReturnNoDevice, ExitCode::nothingFound, {"check that it is plugged in and switched on"}},
    StatusRow{kIOReturnNotPrivileged, ExitCode::permissionDenied, {kAccessHint}},
    StatusRow{kIOReturnExclusiveAccess,
              ExitCode::deviceBusy,
              {"close the other program (`ostrel-usb doctor` names it)", "--retries",
               ", or wait longer for it with --retries"}},
    StatusRow{kIOReturnInternalError, ExitCode::otherError},
    StatusRow{kIOReturnBusy, ExitCode::deviceBusy},
    StatusRow{kIOReturnNotPermitted, ExitCode::permissionDenied, {kAccessHint}},
    StatusRow{kIOUSBTransactionTimeout,
              ExitCode::transferFailed,
              {"the device may need longer", "--timeout", ": try a larger --timeout"}},
};

const StatusRow *findRow(IOReturn status) {
  for (const StatusRow &row : kStatusTable) {
    if (row.status == status) return &row;
  }
  return nullptr;
}

std::string hexStatus(IOReturn status) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(status));
  return text;
}

std::string hintFor(const Hint &hint) {
  if (hint.text == nullptr) return {};
  std::string text = hint.text;
  if (hint.option != nullptr && runningCommandHas(hint.option)) text += hint.withOption;
  return text;
}

}  // namespace

StatusWords wordsFor(IOReturn status) {
  const char *name = UsbStatusGetName(status);
  if (name == nullptr) return {"unknown status", "an error the tool has no words for"};
  return {name, UsbStatusGetMeaning(status)};
}

std::string nameAndCode(IOReturn status) { return std::string(wordsFor(status).name) + ", " + hexStatus(status); }

std::string describe(IOReturn status) {
  return std::string(wordsFor(status).meaning) + " (" + nameAndCode(status) + ")";
}

ExitCode exitCodeFor(IOReturn status) {
  // A caller asks only about failures; success here would be a bug, reported as a failure.
  if (status == kIOReturnSuccess) return ExitCode::otherError;
  const StatusRow *row = findRow(status);
  return row != nullptr ? row->exitCode : ExitCode::transferFailed;
}

std::string hintFor(IOReturn status) {
  const StatusRow *row = findRow(status);
  return row != nullptr ? hintFor(row->hint) : std::string();
}

Failure statusFailure(const std::string &whatFailed, IOReturn status) {
  return Failure(exitCodeFor(status), whatFailed + ": " + describe(status), status, hintFor(status));
}

}  // namespace ostrel::tool
