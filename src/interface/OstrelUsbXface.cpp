// The service-object base: the registry cursor shared by interfaces and devices, its status and
// the wait for a device that another client holds.
#include "OstrelUsbXface/OstrelUsbXfaceBase.h"

#include <unistd.h>

OstrelUsbXface::OstrelUsbXface()
    : mStatus(kIOReturnSuccess),
      mMatchingDict(nullptr),
      mIterator(0),
      mPlugIn(nullptr),
      mScore(0),
      mService(0),
      mVendorId(0),
      mProductId(0) {}

OstrelUsbXface::~OstrelUsbXface() {
  if (mMatchingDict != nullptr) {
    CFRelease(mMatchingDict);
    mMatchingDict = nullptr;
  }
  if (mIterator != 0) {
    IOObjectRelease(mIterator);
    mIterator = 0;
  }
  if (mService != 0) {
    IOObjectRelease(mService);
    mService = 0;
  }
}

IOReturn OstrelUsbXface::GetStatus() { return mStatus; }

io_iterator_t OstrelUsbXface::GetIterator() {
  if (mMatchingDict != nullptr) {
    mStatus = IOServiceGetMatchingServices(kIOMasterPortDefault, mMatchingDict, &mIterator);
    // The call consumed the dictionary's reference, whatever its result.
    mMatchingDict = nullptr;
  }
  return mIterator;
}

io_service_t OstrelUsbXface::GetUsbHandleForDevice() {
  if (mIterator != 0) {
    // The iterator hands out a retained service; the one it replaces is ours to give back.
    // A bookkeeping release: its result is not the object's status.
    if (mService != 0) IOObjectRelease(mService);
    mService = IOIteratorNext(mIterator);
  }
  return mService;
}

IOReturn OstrelUsbXface::WaitForDeviceToOpen(SInt16 retryCount) {
  SInt16 attempt = 0;
  for (;;) {
    mStatus = Open();
    if (mStatus != kIOReturnExclusiveAccess) return mStatus;
    if (retryCount <= attempt) return mStatus;
    sleep(1);
    ++attempt;
  }
}
