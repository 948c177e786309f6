#include "LibusbErrors.h"

#include <array>
#include <optional>

namespace ostrel::platform::libusbbus {

namespace {

// One row per outcome: the synchronous error code and the asynchronous transfer status that mean
// the same thing share a row, so that a synchronous and an asynchronous read that fail alike
// report the same status.
struct Outcome {
  std::optional<int> error;
  std::optional<libusb_transfer_status> transferStatus;
  IOReturn status;
};

constexpr std::array kOutcomes{
    Outcome{LIBUSB_SUCCESS, LIBUSB_TRANSFER_COMPLETED, kIOReturnSuccess},
    Outcome{LIBUSB_ERROR_TIMEOUT, LIBUSB_TRANSFER_TIMED_OUT, kIOUSBTransactionTimeout},
    Outcome{LIBUSB_ERROR_PIPE, LIBUSB_TRANSFER_STALL, kIOUSBPipeStalled},
    Outcome{LIBUSB_ERROR_NO_DEVICE, LIBUSB_TRANSFER_NO_DEVICE, kIOReturnNoDevice},
    Outcome{LIBUSB_ERROR_OVERFLOW, LIBUSB_TRANSFER_OVERFLOW, kIOReturnOverrun},
    Outcome{LIBUSB_ERROR_IO, LIBUSB_TRANSFER_ERROR, kIOReturnIOError},
    Outcome{std::nullopt, LIBUSB_TRANSFER_CANCELLED, kIOReturnAborted},
    Outcome{LIBUSB_ERROR_BUSY, std::nullopt, kIOReturnExclusiveAccess},
    Outcome{LIBUSB_ERROR_ACCESS, std::nullopt, kIOReturnNotPrivileged},
    Outcome{LIBUSB_ERROR_INVALID_PARAM, std::nullopt, kIOReturnBadArgument},
    Outcome{LIBUSB_ERROR_NO_MEM, std::nullopt, kIOReturnNoMemory},
    Outcome{LIBUSB_ERROR_NOT_SUPPORTED, std::nullopt, kIOReturnUnsupported},
    // libusb says "not found" of an interface that is not claimed or a handle's missing
    // resource; a device that has gone is LIBUSB_ERROR_NO_DEVICE.
    Outcome{LIBUSB_ERROR_NOT_FOUND, std::nullopt, kIOReturnNotOpen},
};

}  // namespace

IOReturn statusForResult(int libusbResult) {
  if (libusbResult >= 0) return kIOReturnSuccess;
  for (const auto &outcome : kOutcomes)
    if (outcome.error == libusbResult) return outcome.status;
  return kIOReturnError;
}

IOReturn statusForTransfer(libusb_transfer_status status) {
  for (const auto &outcome : kOutcomes)
    if (outcome.transferStatus == status) return outcome.status;
  return kIOReturnError;
}

}  // namespace ostrel::platform::libusbbus
