// The device object: construction over every USB device service, one step of the cursor, the
// search by vendor and product, opening and closing, the identity getters, and reaching one
// interface of the current device through the embedded interface object.
#include "OstrelUsbXface/OstrelUsbConfiguration.h"

#include <cstring>

OstrelUsbConfiguration::OstrelUsbConfiguration(UInt16 vendorId, UInt16 productId)
    : mDevice(nullptr), mDeviceDescriptor(), mInterfaceObject(0, 0, 0), mBorrowedDevice(nullptr) {
  std::memset(mDeviceDescriptor, 0, sizeof mDeviceDescriptor);
  // Vendor and product are not matched by the registry: the search filters as it steps.
  mMatchingDict = IOServiceMatching(kIOUSBDeviceClassName);
  if (mMatchingDict != nullptr) {
    mStatus = IOServiceGetMatchingServices(kIOMasterPortDefault, mMatchingDict, &mIterator);
    mMatchingDict = nullptr;  // consumed by the call
  }
  if (vendorId != 0 && productId != 0) FindDevice(vendorId, productId);
}

OstrelUsbConfiguration::~OstrelUsbConfiguration() {
  if (mDevice != nullptr) {
    // Closed whether or not it was opened; the result is not the object's status.
    (*mDevice)->USBDeviceClose(mDevice);
    if (OwnsDevice()) (*mDevice)->Release(mDevice);
    mDevice = nullptr;
  }
  // mInterfaceObject and then the base are destroyed after this body.
}

void OstrelUsbConfiguration::DropDevice() {
  if (OwnsDevice()) (*mDevice)->Release(mDevice);
  mDevice = nullptr;
}

void OstrelUsbConfiguration::BorrowDevice(IOUSBDeviceInterface **device) {
  // A client of the object's own (from a search on the cursor) would be lost by the overwrite.
  if (device != mDevice) DropDevice();
  mDevice = device;
  mBorrowedDevice = device;
}

IOReturn OstrelUsbConfiguration::Open() {
  // Whatever the last call left is no answer here: after a search that found nothing it is
  // usually success, and nothing was opened.
  if (mDevice == nullptr) {
    mStatus = kIOReturnNoDevice;
    return mStatus;
  }
  mStatus = (*mDevice)->USBDeviceOpen(mDevice);
  return mStatus;
}

void OstrelUsbConfiguration::Close() {
  // The result of closing is deliberately not kept: mStatus still tells how the last real
  // request went. mDevice stays, so the device can be opened again.
  if (mDevice != nullptr) (*mDevice)->USBDeviceClose(mDevice);
}

IOUSBDeviceInterface **OstrelUsbConfiguration::GetNextDevice() {
  if (mIterator != 0) {
    // The iterator hands out retained services; the one replaced is ours to give back. A
    // bookkeeping release, not a status.
    if (mService != 0) IOObjectRelease(mService);
    mService = IOIteratorNext(mIterator);
  }
  GetIoHandleForService();
  return GetDeviceConfiguration();
}

IOCFPlugInInterface **OstrelUsbConfiguration::GetIoHandleForService() {
  if (mService != 0) {
    mStatus = IOCreatePlugInInterfaceForService(mService, kIOUSBDeviceUserClientTypeID, kIOCFPlugInInterfaceID,
                                                &mPlugIn, &mScore);
  }
  return mPlugIn;
}

IOUSBDeviceInterface **OstrelUsbConfiguration::GetDeviceConfiguration() {
  // No current device unless the query below succeeds. The client held until now carries the
  // reference its own query gave; it is given back rather than dropped (a borrowed one is only
  // let go).
  DropDevice();
  if (mPlugIn != nullptr) {
    mStatus = (*mPlugIn)->QueryInterface(mPlugIn, CFUUIDGetUUIDBytes(kIOUSBDeviceInterfaceID),
                                         reinterpret_cast<LPVOID *>(&mDevice));
    // The plug-in is only the way to the user client; it goes whether or not the query worked.
    (*mPlugIn)->Release(mPlugIn);
    mPlugIn = nullptr;
  }
  return mDevice;
}

IOUSBDeviceInterface **OstrelUsbConfiguration::FindDevice(UInt16 vendorId, UInt16 productId) {
  IOIteratorReset(mIterator);
  // A value counts only if it was read: a failed read leaves what the previous device gave, and
  // comparing that would take another maker's device for the one asked for.
  const auto readAs = [this](UInt16 read, UInt16 wanted) { return mStatus == kIOReturnSuccess && read == wanted; };
  while (GetNextDevice() != nullptr) {
    mStatus = (*mDevice)->GetDeviceVendor(mDevice, &mVendorId);
    if (!readAs(mVendorId, vendorId)) continue;
    mStatus = (*mDevice)->GetDeviceProduct(mDevice, &mProductId);
    if (!readAs(mProductId, productId)) continue;
    break;
  }

  // Confirm the match with a second reading; a device that fails it is no current device.
  if (mDevice == nullptr) return nullptr;
  mStatus = (*mDevice)->GetDeviceVendor(mDevice, &mVendorId);
  if (!readAs(mVendorId, vendorId)) {
    DropDevice();
    return nullptr;
  }
  mStatus = (*mDevice)->GetDeviceProduct(mDevice, &mProductId);
  if (!readAs(mProductId, productId)) {
    DropDevice();
    return nullptr;
  }
  return mDevice;
}

OstrelUsbConfiguration *OstrelUsbConfiguration::Initialize(IOUSBDeviceStruct **device) {
  // A client placed from outside is the object's from now on: it is closed and released with it.
  // The one it replaces is given back as a step would give it back (a borrowed one only let go);
  // the same client again changes nothing.
  if (device == mDevice) return this;
  DropDevice();
  mDevice = device;
  mBorrowedDevice = nullptr;
  return this;
}

UInt8 OstrelUsbConfiguration::GetDeviceClass() {
  UInt8 deviceClass = 0;
  if (mDevice != nullptr) mStatus = (*mDevice)->GetDeviceClass(mDevice, &deviceClass);
  return deviceClass;
}

UInt32 OstrelUsbConfiguration::GetLocationID() {
  UInt32 locationId = 0;
  if (mDevice != nullptr) mStatus = (*mDevice)->GetLocationID(mDevice, &locationId);
  return locationId;
}

UInt16 OstrelUsbConfiguration::GetDeviceVendor() {
  if (mDevice != nullptr) mStatus = (*mDevice)->GetDeviceVendor(mDevice, &mVendorId);
  return mVendorId;
}

UInt16 OstrelUsbConfiguration::GetDeviceProduct() {
  if (mDevice != nullptr) mStatus = (*mDevice)->GetDeviceProduct(mDevice, &mProductId);
  return mProductId;
}

OstrelUsbInterface *OstrelUsbConfiguration::FindDeviceInterface(UInt8 interfaceClass) {
  if (mDevice == nullptr) return nullptr;

  // The platform filters by class; subclass, protocol and alternate setting may be anything.
  IOUSBFindInterfaceRequest request;
  request.bInterfaceClass = interfaceClass;
  request.bInterfaceSubClass = kIOUSBFindInterfaceDontCare;
  request.bInterfaceProtocol = kIOUSBFindInterfaceDontCare;
  request.bAlternateSetting = kIOUSBFindInterfaceDontCare;
  io_iterator_t iterator = 0;
  mStatus = (*mDevice)->CreateInterfaceIterator(mDevice, &request, &iterator);

  // The embedded object owns its iterator: the one replaced is given back, or every call would
  // leave an io object behind.
  if (mInterfaceObject.mIterator != 0 && mInterfaceObject.mIterator != iterator) {
    IOObjectRelease(mInterfaceObject.mIterator);
  }
  mInterfaceObject.mIterator = iterator;
  // Without an iterator the step would make a new client for the service found last time,
  // possibly an interface of another device, and report it as found. That service belongs to
  // the iterator just given back, so it goes too and the step finds nothing.
  if (iterator == 0 && mInterfaceObject.mService != 0) {
    IOObjectRelease(mInterfaceObject.mService);
    mInterfaceObject.mService = 0;
  }

  if (mInterfaceObject.GetNextInterface() == nullptr) return nullptr;
  return &mInterfaceObject;
}
