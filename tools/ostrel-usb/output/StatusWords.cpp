// The one table from status to words and exit code.
#include "StatusWords.h"

#include <array>
#include <cstdio>

namespace ostrel::tool {
namespace {

struct StatusRow {
  IOReturn status;
  StatusWords words;
  ExitCode exitCode;
  const char *hint;  // what the person can do about it, or nullptr
};

constexpr std::array kStatusTable{
    StatusRow{kIOReturnSuccess, {"kIOReturnSuccess", "success"}, ExitCode::success, nullptr},
    StatusRow{kIOReturnError, {"kIOReturnError", "general failure"}, ExitCode::transferFailed, nullptr},
    StatusRow{kIOReturnNoMemory, {"kIOReturnNoMemory", "out of memory"}, ExitCode::otherError, nullptr},
    StatusRow{kIOReturnNoResources, {"kIOReturnNoResources", "out of system resources"}, ExitCode::otherError, nullptr},
    StatusRow{kIOReturnNoDevice,
              {"kIOReturnNoDevice", "the device is not attached (any more)"},
              ExitCode::nothingFound,
              "check that it is plugged in and switched on"},
    StatusRow{kIOReturnNotPrivileged,
              {"kIOReturnNotPrivileged", "permission denied"},
              ExitCode::permissionDenied,
              "run as root, or give your user access to the device (see docs/real-printers.md)"},
    StatusRow{kIOReturnBadArgument, {"kIOReturnBadArgument", "invalid argument"}, ExitCode::transferFailed, nullptr},
    StatusRow{kIOReturnExclusiveAccess,
              {"kIOReturnExclusiveAccess", "another program holds the device"},
              ExitCode::deviceBusy,
              "close the other program, or wait longer with --retries"},
    StatusRow{kIOReturnUnsupported,
              {"kIOReturnUnsupported", "not supported by the device"},
              ExitCode::transferFailed,
              nullptr},
    StatusRow{kIOReturnInternalError,
              {"kIOReturnInternalError", "internal error of the USB system"},
              ExitCode::otherError,
              nullptr},
    StatusRow{
        kIOReturnIOError, {"kIOReturnIOError", "input/output error on the bus"}, ExitCode::transferFailed, nullptr},
    StatusRow{kIOReturnNotOpen,
              {"kIOReturnNotOpen", "the device or interface is not open"},
              ExitCode::transferFailed,
              nullptr},
    StatusRow{kIOReturnBusy, {"kIOReturnBusy", "the USB system is busy"}, ExitCode::deviceBusy, nullptr},
    StatusRow{kIOReturnTimeout, {"kIOReturnTimeout", "the operation timed out"}, ExitCode::transferFailed, nullptr},
    StatusRow{kIOReturnNotPermitted,
              {"kIOReturnNotPermitted", "operation not permitted"},
              ExitCode::permissionDenied,
              "run as root, or give your user access to the device (see docs/real-printers.md)"},
    StatusRow{kIOReturnUnderrun,
              {"kIOReturnUnderrun", "fewer bytes than expected (underrun)"},
              ExitCode::transferFailed,
              nullptr},
    StatusRow{kIOReturnOverrun,
              {"kIOReturnOverrun", "the device sent more than was asked for (overrun)"},
              ExitCode::transferFailed,
              nullptr},
    StatusRow{kIOReturnAborted, {"kIOReturnAborted", "the transfer was aborted"}, ExitCode::transferFailed, nullptr},
    StatusRow{kIOReturnNotResponding,
              {"kIOReturnNotResponding", "the device does not respond"},
              ExitCode::transferFailed,
              nullptr},
    StatusRow{kIOUSBPipeStalled, {"kIOUSBPipeStalled", "the endpoint stalled"}, ExitCode::transferFailed, nullptr},
    StatusRow{kIOUSBTransactionTimeout,
              {"kIOUSBTransactionTimeout", "the transfer timed out"},
              ExitCode::transferFailed,
              "the device may need longer: try a larger --timeout"},
    StatusRow{kIOUSBNoAsyncPortErr,
              {"kIOUSBNoAsyncPortErr", "no event source for asynchronous transfers"},
              ExitCode::transferFailed,
              nullptr},
    StatusRow{kIOUSBUnknownPipeErr,
              {"kIOUSBUnknownPipeErr", "no such pipe on the interface"},
              ExitCode::transferFailed,
              nullptr},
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

}  // namespace

StatusWords wordsFor(IOReturn status) {
  if (const StatusRow *row = findRow(status)) return row->words;
  return {"unknown status", "an error the tool has no words for"};
}

std::string nameAndCode(IOReturn status) { return std::string(wordsFor(status).name) + ", " + hexStatus(status); }

std::string describe(IOReturn status) {
  return std::string(wordsFor(status).meaning) + " (" + nameAndCode(status) + ")";
}

ExitCode exitCodeFor(IOReturn status) {
  const StatusRow *row = findRow(status);
  if (row == nullptr) return ExitCode::transferFailed;
  // A caller asks only about failures; success here would be a bug, reported as a failure.
  return row->exitCode == ExitCode::success ? ExitCode::otherError : row->exitCode;
}

Failure statusFailure(const std::string &whatFailed, IOReturn status) {
  const StatusRow *row = findRow(status);
  return Failure(exitCodeFor(status), whatFailed + ": " + describe(status), status,
                 row != nullptr && row->hint != nullptr ? row->hint : "");
}

}  // namespace ostrel::tool
