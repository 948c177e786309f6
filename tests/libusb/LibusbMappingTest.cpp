// The pure parts of the libusb bus: the table from libusb's outcomes to statuses, location IDs
// from port paths, and the one timeout a libusb transfer gets from the caller's two.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

#include "bus/libusb/LibusbErrors.h"
#include "bus/linux/LocationId.h"
#include "bus/linux/SysfsSerialNumber.h"
#include "bus/linux/TransferTimeout.h"

namespace ostrel::platform::libusbbus {
namespace {

// Linux's rules, which the libusb bus follows.
using linuxusb::LocationIds;
using linuxusb::pathLocationId;
using linuxusb::singleTransferTimeout;
using linuxusb::sysfsDeviceName;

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
      {LIBUSB_TRANSFER_COMPLETED, kIOReturnSuccess}, {LIBUSB_TRANSFER_TIMED_OUT, kIOUSBTransactionTimeout},
      {LIBUSB_TRANSFER_STALL, kIOUSBPipeStalled},    {LIBUSB_TRANSFER_NO_DEVICE, kIOReturnNoDevice},
      {LIBUSB_TRANSFER_OVERFLOW, kIOReturnOverrun},  {LIBUSB_TRANSFER_CANCELLED, kIOReturnAborted},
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
      {2, {15, 1}, 0x02F10000},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::Message() << "bus " << int(c.bus) << ", " << c.ports.size() << " ports");
    EXPECT_EQ(pathLocationId(c.bus, c.ports), c.expected);
    LocationIds table;
    EXPECT_EQ(table.assign(c.bus, c.ports), c.expected);
  }
}

TEST(LocationId, APortAbove15TakesAZeroAndItsTwoDigits) {
  struct Case {
    std::vector<std::uint8_t> ports;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {{16}, 0x01010000},    {{17}, 0x01011000},          {{255}, 0x010FF000},         {{1, 17}, 0x01101100},
      {{17, 1}, 0x01011100}, {{20, 3, 4, 5}, 0x01014345}, {{1, 2, 3, 20}, 0x01123014}, {{16, 16}, 0x01010010},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.ports.size() << " ports, last " << int(c.ports.back()));
    EXPECT_EQ(pathLocationId(1, c.ports), c.expected);
  }
}

// Every path of up to three levels with ports 1 to 40 gets an ID of its own, and each is what the
// same path gets again.
TEST(LocationId, PathsWithBigPortsNeverShareAnId) {
  std::map<std::uint32_t, std::vector<std::uint8_t>> seen;
  LocationIds table;
  const auto record = [&](std::vector<std::uint8_t> ports) {
    const std::uint32_t id = table.assign(1, ports);
    EXPECT_EQ(table.assign(1, ports), id);
    const auto [where, fresh] = seen.emplace(id, ports);
    EXPECT_TRUE(fresh) << "0x" << std::hex << id << " for two paths";
  };
  for (std::uint8_t a = 1; a <= 40; ++a) {
    record({a});
    for (std::uint8_t b = 1; b <= 40; ++b) {
      record({a, b});
      for (std::uint8_t c = 1; c <= 40; c += 13) record({a, b, c});
    }
  }
}

// Paths that need more than six nibbles: the top byte is 0 (no bus has that number), the ID is
// the same for the same path, and two such paths never share one, even on a hash collision.
TEST(LocationId, PathsTooLongForNibblesGetAHashedIdOfTheirOwn) {
  LocationIds table;
  const std::vector<std::uint8_t> deep{2, 3, 4, 5, 6, 7, 1};  // a seventh level
  const std::vector<std::uint8_t> wide{20, 21, 3};            // nine nibbles
  EXPECT_EQ(pathLocationId(3, deep), std::nullopt);
  EXPECT_EQ(pathLocationId(3, wide), std::nullopt);
  const std::uint32_t deepId = table.assign(3, deep);
  const std::uint32_t wideId = table.assign(3, wide);
  EXPECT_EQ(deepId >> 24, 0u);
  EXPECT_EQ(wideId >> 24, 0u);
  EXPECT_NE(deepId, 0u);
  EXPECT_NE(deepId, wideId);
  EXPECT_EQ(table.assign(3, deep), deepId);
  EXPECT_NE(table.assign(4, deep), deepId);  // the bus is part of the path

  std::set<std::uint32_t> ids;
  for (unsigned a = 16; a <= 255; ++a)
    for (unsigned b = 16; b <= 255; b += 7)
      ids.insert(
          table.assign(1, std::vector<std::uint8_t>{static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b), 1}));
  EXPECT_EQ(ids.size(), 240u * 35u);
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
