// The pure parts of the libusb bus: the table from libusb's outcomes to statuses, location IDs
// from port paths, and the one timeout a libusb transfer gets from the caller's two.
#include <gtest/gtest.h>

#include <vector>

#include "bus/libusb/LibusbErrors.h"
#include "bus/libusb/TransferTimeout.h"
#include "bus/libusb/LocationId.h"
#include "bus/libusb/SysfsSerialNumber.h"

namespace ostrel::platform::libusbbus {
namespace {

TEST(LibusbErrors, EveryErrorCodeHasItsStatus) {
  struct Case {
    int error;
    IOReturn status;
  };
  const Case cases[] = {
      {LIBUSB_SUCCESS, kIOReturnSuccess},
      {7, kIOReturnSuccess},  // a byte count
      {LIBUSB_ERROR_TIMEOUT, kIOUSBTransactionTimeout},
      {LIBUSB_ERROR_PIPE, kIOUSBPipeStalled},
      {LIBUSB_ERROR_NO_DEVICE, kIOReturnNoDevice},
      {LIBUSB_ERROR_OVERFLOW, kIOReturnOverrun},
      {LIBUSB_ERROR_BUSY, kIOReturnExclusiveAccess},
      {LIBUSB_ERROR_ACCESS, kIOReturnNotPrivileged},
      {LIBUSB_ERROR_INVALID_PARAM, kIOReturnBadArgument},
      {LIBUSB_ERROR_NO_MEM, kIOReturnNoMemory},
      {LIBUSB_ERROR_NOT_SUPPORTED, kIOReturnUnsupported},
      {LIBUSB_ERROR_IO, kIOReturnIOError},
      {LIBUSB_ERROR_NOT_FOUND, kIOReturnNotOpen},
      {LIBUSB_ERROR_INTERRUPTED, kIOReturnError},
      {LIBUSB_ERROR_OTHER, kIOReturnError},
      {-1000, kIOReturnError},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(libusb_error_name(c.error));
    EXPECT_EQ(statusForResult(c.error), c.status);
  }
}

TEST(LibusbErrors, EveryTransferStatusHasItsStatus) {
  struct Case {
    libusb_transfer_status transferStatus;
    IOReturn status;
  };
  const Case cases[] = {
      {LIBUSB_TRANSFER_COMPLETED, kIOReturnSuccess},   {LIBUSB_TRANSFER_TIMED_OUT, kIOUSBTransactionTimeout},
      {LIBUSB_TRANSFER_STALL, kIOUSBPipeStalled},      {LIBUSB_TRANSFER_NO_DEVICE, kIOReturnNoDevice},
      {LIBUSB_TRANSFER_OVERFLOW, kIOReturnOverrun},    {LIBUSB_TRANSFER_CANCELLED, kIOReturnAborted},
      {LIBUSB_TRANSFER_ERROR, kIOReturnIOError},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.transferStatus);
    EXPECT_EQ(statusForTransfer(c.transferStatus), c.status);
  }
}

TEST(LocationId, BusInTheTopByteThenOneNibblePerPort) {
  struct Case {
    std::uint8_t bus;
    std::vector<std::uint8_t> ports;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {1, {}, 0x01000000},
      {1, {2}, 0x01200000},
      {0x14, {1}, 0x14100000},
      {1, {1, 4}, 0x01140000},
      {3, {2, 3, 4, 5, 6, 7}, 0x03234567},
      {3, {2, 3, 4, 5, 6, 7, 1}, 0x03234567},  // a seventh level has no nibble left
      {2, {15, 1}, 0x02F10000},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::Message() << "bus " << int(c.bus) << ", " << c.ports.size() << " ports");
    EXPECT_EQ(locationId(c.bus, c.ports), c.expected);
  }
}

TEST(SysfsDeviceName, BusThenPortsAsTheKernelNamesThem) {
  struct Case {
    std::uint8_t bus;
    std::vector<std::uint8_t> ports;
    std::string name;
  };
  const Case cases[] = {{1, {}, ""}, {1, {2}, "1-2"}, {1, {1, 4}, "1-1.4"}, {12, {3, 2, 1}, "12-3.2.1"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sysfsDeviceName(c.bus, c.ports), c.name);
  }
}

TEST(SingleTransferTimeout, TheSmallerNonZeroBound) {
  struct Case {
    std::uint32_t noData, completion;
    unsigned expected;
  };
  const Case cases[] = {{0, 0, 0}, {5000, 0, 5000}, {0, 50, 50}, {5000, 50, 50}, {30, 2000, 30}, {100, 100, 100}};
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.noData << "/" << c.completion);
    EXPECT_EQ(singleTransferTimeout(c.noData, c.completion), c.expected);
  }
}

}  // namespace
}  // namespace ostrel::platform::libusbbus
