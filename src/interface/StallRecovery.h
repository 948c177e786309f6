// The statuses after which a transfer's pipe is cleared and the clearing's status stands in for
// the transfer's. Internal to the library.
#ifndef OSTREL_INTERFACE_STALLRECOVERY_H
#define OSTREL_INTERFACE_STALLRECOVERY_H

#include "OstrelUsbXface/platform/IOKitUSB.h"

namespace ostrel::interface {

inline bool clearingMayCure(IOReturn status) {
  return status == kIOUSBTransactionTimeout || status == kIOUSBPipeStalled;
}

}  // namespace ostrel::interface

#endif
