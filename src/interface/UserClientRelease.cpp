/*
 * Gives back one reference to a user client, first zeroing the record's read counts if they belong
 * to it.
 */
#include "UserClientRelease.h"

namespace ostrel::interface {

void releaseUserClient(IOUSBInterfaceInterface190 **&userClient, AsyncReadContext &record) {
  if (record.mUsbInterface == userClient) {
    record.mReadsInFlight = 0;
    record.mReadsAborted = 0;
  }
  (*userClient)->Release(userClient);
  userClient = nullptr;
}

}  // namespace ostrel::interface
