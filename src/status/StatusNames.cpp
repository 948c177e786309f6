// The one table of the statuses the library and its platform return: each one's constant name and
// its meaning in a person's words. Programs (the tool among them) take their words from here.
#include <array>

#include "OstrelUsbXface/OstrelUsbStatus.h"

namespace {

// The strings are literals with static storage, so a pointer handed out from a row stays valid for
// the whole run and must not be freed.
struct StatusName {
  IOReturn status;
  const char *name;
  const char *meaning;
};

// The array's length is deduced from the rows, so adding a status means adding a row and nothing
// else. The row's values are compile-time constants, which lets other static initialisers use the
// table. Should two rows ever carry the same status value, the earlier one would answer for both.
constexpr std::array kStatusNames{
    StatusName{kIOReturnSuccess, "kIOReturnSuccess", "success"},
    StatusName{kIOReturnError, "kIOReturnError", "general failure"},
    StatusName{kIOReturnNoMemory, "kIOReturnNoMemory", "out of memory"},
    StatusName{kIOReturnNoResources, "kIOReturnNoResources", "out of system resources"},
    StatusName{kIOReturnNoDevice, "kIOReturnNoDevice", "the device is not attached (any more)"},
    StatusName{kIOReturnNotPrivileged, "kIOReturnNotPrivileged", "permission denied"},
    StatusName{kIOReturnBadArgument, "kIOReturnBadArgument", "invalid argument"},
    StatusName{kIOReturnExclusiveAccess, "kIOReturnExclusiveAccess", "another program holds the device"},
    StatusName{kIOReturnUnsupported, "kIOReturnUnsupported", "not supported by the device"},
    StatusName{kIOReturnInternalError, "kIOReturnInternalError", "internal error of the USB system"},
    StatusName{kIOReturnIOError, "kIOReturnIOError", "input/output error on the bus"},
    StatusName{kIOReturnNotOpen, "kIOReturnNotOpen", "the device or interface is not open"},
    StatusName{kIOReturnBusy, "kIOReturnBusy", "the USB system is busy"},
    StatusName{kIOReturnTimeout, "kIOReturnTimeout", "the operation timed out"},
    StatusName{kIOReturnNotPermitted, "kIOReturnNotPermitted", "operation not permitted"},
    StatusName{kIOReturnUnderrun, "kIOReturnUnderrun", "fewer bytes than expected (underrun)"},
    StatusName{kIOReturnOverrun, "kIOReturnOverrun", "the device sent more than was asked for (overrun)"},
    StatusName{kIOReturnAborted, "kIOReturnAborted", "the transfer was aborted"},
    StatusName{kIOReturnNotResponding, "kIOReturnNotResponding", "the device does not respond"},
    StatusName{kIOUSBPipeStalled, "kIOUSBPipeStalled", "the endpoint stalled"},
    StatusName{kIOUSBTransactionTimeout, "kIOUSBTransactionTimeout", "the transfer timed out"},
    StatusName{kIOUSBNoAsyncPortErr, "kIOUSBNoAsyncPortErr", "no event source for asynchronous transfers"},
    StatusName{kIOUSBUnknownPipeErr, "kIOUSBUnknownPipeErr", "no such pipe on the interface"},
};

// Compares the whole status value, row by row, and stops at the first match; the result points
// into the table itself.
const StatusName *find(IOReturn status) {
  for (const StatusName &row : kStatusNames)
    if (row.status == status) return &row;
  // A status without a row is reported as absent, not given a substitute text, so each caller can
  // choose its own wording.
  return nullptr;
}

}  // namespace

extern "C" {

// Returns null for a status the table lacks, so check the result before printing it as a string.
// kIOReturnBusy, for example, gives "kIOReturnBusy".
const char *UsbStatusGetName(IOReturn status) {
  const StatusName *row = find(status);
  return row != nullptr ? row->name : nullptr;
}

// Uses the same lookup as UsbStatusGetName, so for a given status both return text or both return
// null. Null does not stand for success: kIOReturnSuccess has a row and gives "success".
const char *UsbStatusGetMeaning(IOReturn status) {
  const StatusName *row = find(status);
  return row != nullptr ? row->meaning : nullptr;
}

}  // extern "C"
