// The one timeout a libusb transfer gets from the two bounds a caller gives.
#ifndef OSTREL_PLATFORM_BUS_LINUX_TRANSFERTIMEOUT_H
#define OSTREL_PLATFORM_BUS_LINUX_TRANSFERTIMEOUT_H

#include <cstdint>

namespace ostrel::platform::linuxusb {

// A libusb transfer has one timeout for the whole transfer, where the caller gives two bounds:
// one on the silence and one on the whole. The transfer gets the smaller non-zero one, which
// never lets it run past either bound but may end a slow transfer that was still receiving data
// at the silence bound. 0 when neither bounds it.
unsigned singleTransferTimeout(std::uint32_t noDataTimeoutMs, std::uint32_t completionTimeoutMs);

}  // namespace ostrel::platform::linuxusb

#endif
