// Giving back the interface object's reference to its current user client. Internal to the
// library.
#ifndef OSTREL_INTERFACE_USERCLIENTRELEASE_H
#define OSTREL_INTERFACE_USERCLIENTRELEASE_H

#include "OstrelUsbXface/OstrelUsbInterface.h"

namespace ostrel::interface {

// Releases the user client and clears the pointer. The last Release of a client aborts its
// pending transfers and drops their completions, so reads armed through the record on that
// client will never complete: the record stops counting them.
void releaseUserClient(IOUSBInterfaceInterface190 **&userClient, AsyncReadContext &record);

}  // namespace ostrel::interface

#endif
