/*
 * Folds two millisecond bounds into one, treating 0 as no bound: 0 and 5000 give 5000, not 0.
 */
#include "TransferTimeout.h"

#include <algorithm>

namespace ostrel::platform::linuxusb {

unsigned singleTransferTimeout(std::uint32_t noDataTimeoutMs, std::uint32_t completionTimeoutMs) {
  if (noDataTimeoutMs == 0) return completionTimeoutMs;
  if (completionTimeoutMs == 0) return noDataTimeoutMs;
  return std::min(noDataTimeoutMs, completionTimeoutMs);
}

}  // namespace ostrel::platform::linuxusb
