// Finding a USB interface: construction over every interface service, one step of the cursor,
// the searches by identity and by location, and the identity getters.
#include <cstddef>

#include "OstrelUsbXface/OstrelUsbInterface.h"
#include "UserClientRelease.h"

using ostrel::interface::releaseUserClient;

OstrelUsbInterface::OstrelUsbInterface(UInt16 vendorId, UInt16 productId, UInt8 interfaceClass)
    : mInterface(nullptr),
      mInPipeRef(0),
      mOutPipeRef(0),
      mInTransferType(0),
      mInMaxPacketSize(0),
      mOutTransferType(0),
      mOutMaxPacketSize(0),
      mRunLoopSource(nullptr),
      mReadBuffer(nullptr),
      mAsyncReadContext(),
      mReadBufferSize(0),
      mClientSerial(0),
      mPipesClient(0) {
  // Vendor, product and class are not matched by the registry: the searches filter as they step.
  mMatchingDict = IOServiceMatching(kIOUSBInterfaceClassName);
  if (mMatchingDict != nullptr) {
    mStatus = IOServiceGetMatchingServices(kIOMasterPortDefault, mMatchingDict, &mIterator);
    mMatchingDict = nullptr;  // consumed by the call
  }
  if (vendorId != 0 && productId != 0 && interfaceClass != 0) FindInterface(vendorId, productId, interfaceClass);
}

IOUSBInterfaceInterface190 **OstrelUsbInterface::GetNextInterface() {
  // Moving on drops the current client whether or not it is open.
  if (mInterface != nullptr) releaseUserClient(mInterface, mAsyncReadContext);
  if (mIterator != 0) {
    // The service it replaces was handed to us retained; a bookkeeping release, not a status.
    if (mService != 0) IOObjectRelease(mService);
    mService = IOIteratorNext(mIterator);
  }
  GetIoHandleForService();
  GetDeviceInterface();
  return mInterface;
}

IOCFPlugInInterface **OstrelUsbInterface::GetIoHandleForService() {
  if (mService != 0) {
    mStatus = IOCreatePlugInInterfaceForService(mService, kIOUSBInterfaceUserClientTypeID, kIOCFPlugInInterfaceID,
                                                &mPlugIn, &mScore);
  }
  return mPlugIn;
}

IOUSBInterfaceInterface190 **OstrelUsbInterface::GetDeviceInterface() {
  if (mPlugIn != nullptr) {
    mStatus = (*mPlugIn)->QueryInterface(mPlugIn, CFUUIDGetUUIDBytes(kIOUSBInterfaceInterfaceID190),
                                         reinterpret_cast<LPVOID *>(&mInterface));
    // Another client, maybe of another interface: the pipes taken so far are not known to be its.
    if (mInterface != nullptr) ++mClientSerial;
    // The plug-in is only the way to the user client; it goes whether or not the query worked.
    (*mPlugIn)->Release(mPlugIn);
    mPlugIn = nullptr;
  }
  return mInterface;
}

IOUSBInterfaceInterface190 **OstrelUsbInterface::Initialize(io_iterator_t iterator) {
  // The object owns the iterator it is given; the one it held before is given back.
  if (mIterator != 0 && mIterator != iterator) IOObjectRelease(mIterator);
  mIterator = iterator;
  return GetNextInterface();
}

namespace {

// The identity a search compares: vendor, product and interface class, exactly (no wildcards).
struct Identity {
  UInt16 vendorId;
  UInt16 productId;
  UInt8 interfaceClass;
};

// A value counts for a match only if it was read: a failed read leaves the variable holding what
// an earlier interface gave, and comparing that would find another maker's interface.
template <typename Value>
bool readAs(IOReturn status, Value read, Value wanted) {
  return status == kIOReturnSuccess && read == wanted;
}

}  // namespace

bool OstrelUsbInterface::StepCanGoOn() {
  if (mIterator != 0) return true;
  // Without an iterator every step comes back to the same service: once it failed to match, the
  // search is over, found nothing, and holds no client.
  if (mInterface != nullptr) releaseUserClient(mInterface, mAsyncReadContext);
  return false;
}

IOUSBInterfaceInterface190 **OstrelUsbInterface::FindInterface(UInt16 vendorId, UInt16 productId,
                                                               UInt8 interfaceClass) {
  IOIteratorReset(mIterator);
  while (GetNextInterface() != nullptr) {
    mStatus = (*mInterface)->GetDeviceVendor(mInterface, &mVendorId);
    if (readAs(mStatus, mVendorId, vendorId)) {
      mStatus = (*mInterface)->GetDeviceProduct(mInterface, &mProductId);
      if (readAs(mStatus, mProductId, productId)) {
        UInt8 foundClass = 0;
        mStatus = (*mInterface)->GetInterfaceClass(mInterface, &foundClass);
        if (readAs(mStatus, foundClass, interfaceClass)) return mInterface;
      }
    }
    if (!StepCanGoOn()) break;
  }
  return mInterface;
}

IOUSBInterfaceInterface190 **OstrelUsbInterface::FindNextInterface() {
  Identity key{mVendorId, mProductId, 0};
  if (mInterface != nullptr) {
    mStatus = (*mInterface)->GetDeviceVendor(mInterface, &mVendorId);
    mStatus = (*mInterface)->GetDeviceProduct(mInterface, &mProductId);
    UInt8 currentClass = 0;
    mStatus = (*mInterface)->GetInterfaceClass(mInterface, &currentClass);
    key = Identity{mVendorId, mProductId, currentClass};
  }

  while (GetNextInterface() != nullptr) {
    mStatus = (*mInterface)->GetDeviceVendor(mInterface, &mVendorId);
    if (readAs(mStatus, mVendorId, key.vendorId)) {
      mStatus = (*mInterface)->GetDeviceProduct(mInterface, &mProductId);
      if (readAs(mStatus, mProductId, key.productId)) {
        UInt8 foundClass = 0;
        mStatus = (*mInterface)->GetInterfaceClass(mInterface, &foundClass);
        if (readAs(mStatus, foundClass, key.interfaceClass)) break;
      }
    }
    if (!StepCanGoOn()) break;
  }

  // Confirm the match with a second reading. A client that fails it is no current interface, and
  // the object's reference to it is given back rather than dropped.
  if (mInterface != nullptr) {
    bool same = false;
    mStatus = (*mInterface)->GetDeviceVendor(mInterface, &mVendorId);
    if (readAs(mStatus, mVendorId, key.vendorId)) {
      mStatus = (*mInterface)->GetDeviceProduct(mInterface, &mProductId);
      if (readAs(mStatus, mProductId, key.productId)) {
        UInt8 confirmedClass = 0;
        mStatus = (*mInterface)->GetInterfaceClass(mInterface, &confirmedClass);
        same = readAs(mStatus, confirmedClass, key.interfaceClass);
      }
    }
    if (!same) releaseUserClient(mInterface, mAsyncReadContext);
  }
  return mInterface;
}

IOUSBInterfaceInterface190 **OstrelUsbInterface::GetInterface(UInt32 locationId) {
  IOIteratorReset(mIterator);
  while (GetNextInterface() != nullptr) {
    UInt32 foundLocation = 0;
    mStatus = (*mInterface)->GetLocationID(mInterface, &foundLocation);
    if (readAs(mStatus, foundLocation, locationId)) break;
    if (!StepCanGoOn()) break;
  }
  if (mInterface != nullptr) {
    UInt32 confirmedLocation = 0;
    mStatus = (*mInterface)->GetLocationID(mInterface, &confirmedLocation);
    if (!readAs(mStatus, confirmedLocation, locationId)) releaseUserClient(mInterface, mAsyncReadContext);
  }
  return mInterface;
}

UInt16 OstrelUsbInterface::GetDeviceVendor() {
  if (mInterface != nullptr) mStatus = (*mInterface)->GetDeviceVendor(mInterface, &mVendorId);
  return mVendorId;
}

UInt16 OstrelUsbInterface::GetDeviceProduct() {
  if (mInterface != nullptr) mStatus = (*mInterface)->GetDeviceProduct(mInterface, &mProductId);
  return mProductId;
}

UInt8 OstrelUsbInterface::GetDeviceClass() {
  UInt8 interfaceClass = 0;
  if (mInterface != nullptr) mStatus = (*mInterface)->GetInterfaceClass(mInterface, &interfaceClass);
  return interfaceClass;
}

UInt32 OstrelUsbInterface::GetLocationID() {
  UInt32 locationId = 0;
  if (mInterface != nullptr) mStatus = (*mInterface)->GetLocationID(mInterface, &locationId);
  return locationId;
}
