// The device list: the attached devices that pass a filter, kept as user clients in an array that
// holds one reference on each, with the embedded device object as a cursor that borrows the
// reference of the element it stands at.
//
// Where the behaviour is ours to choose:
// - If the array cannot be made, the list is empty: no device is examined, every operation sees
//   no elements, and the cursor never gets a current device from the list.
// - An index outside 0 to count - 1, negative ones included, leaves the cursor without a current
//   device (nothing is read or released) and still yields the cursor's address, so the caller's
//   later calls on that handle are safe and find no device.
// - A list holds at most 32,768 devices, the most that a signed 16-bit index reaches; devices
//   found after that are not examined. The count then always fits its 16 bits.
// - WillRemoveFromList accepts a number as a product ID when its value lies between -32,768 and
//   65,535 and compares its low 16 bits, so -1 and 65,535 both stand for 0xFFFF; any other value
//   matches no product ID.
#include "OstrelUsbXface/OstrelUsbDeviceList.h"

namespace {

constexpr CFIndex kMaxDevices = 32768;
constexpr SInt64 kLowestProductValue = -32768;
constexpr SInt64 kHighestProductValue = 65535;

}  // namespace

OstrelUsbDeviceList::OstrelUsbDeviceList(UInt16 firstValue, UInt16 productId, bool classFlag)
    : mDevices(nullptr), mConfiguration(0, 0) {
  // The array only holds the pointers: the list takes and gives back the references itself.
  mDevices = CFArrayCreateMutable(kCFAllocatorDefault, 0, nullptr);
  if (mDevices == nullptr) return;

  while (mConfiguration.GetNextDevice() != nullptr) {
    if (Count() == kMaxDevices) {
      mConfiguration.DropDevice();
      break;
    }
    if (!PassesFilter(firstValue, productId, classFlag)) continue;
    IOUSBDeviceInterface **device = mConfiguration.mDevice;
    (*device)->AddRef(device);
    CFArrayAppendValue(mDevices, device);
  }
  // The cursor's last step found nothing (or it was let go above): no current device.
}

OstrelUsbDeviceList::~OstrelUsbDeviceList() {
  if (mDevices != nullptr) {
    const CFIndex count = Count();
    for (CFIndex index = 0; index < count; ++index) {
      IOUSBDeviceInterface **device = DeviceAt(index);
      // The selected element's reference passes to the cursor below.
      if (device != mConfiguration.mDevice) (*device)->Release(device);
    }
    CFRelease(mDevices);
    mDevices = nullptr;
  }
  // From here the cursor owns its current device, and its destruction (after this body) closes
  // and releases it. A device that the cursor gave up itself is not current, so the loop above
  // gave back its reference, once.
  mConfiguration.mBorrowedDevice = nullptr;
}

CFIndex OstrelUsbDeviceList::Count() const { return mDevices != nullptr ? CFArrayGetCount(mDevices) : 0; }

IOUSBDeviceInterface **OstrelUsbDeviceList::DeviceAt(CFIndex index) const {
  return static_cast<IOUSBDeviceInterface **>(const_cast<void *>(CFArrayGetValueAtIndex(mDevices, index)));
}

bool OstrelUsbDeviceList::PassesFilter(UInt16 firstValue, UInt16 productId, bool classFlag) {
  OstrelUsbConfiguration &cursor = mConfiguration;
  IOUSBDeviceInterface **device = cursor.mDevice;
  // A read that fails leaves the field as the previous device left it, so a device whose
  // identity cannot be read never passes: it could be of any maker.
  if (productId != 0) {
    // The first value is then a vendor ID, whatever the flag says; 0 is no wildcard.
    cursor.mStatus = (*device)->GetDeviceProduct(device, &cursor.mProductId);
    if (cursor.mStatus != kIOReturnSuccess || cursor.mProductId != productId) return false;
    cursor.mStatus = (*device)->GetDeviceVendor(device, &cursor.mVendorId);
    return cursor.mStatus == kIOReturnSuccess && cursor.mVendorId == firstValue;
  }
  if (classFlag) {
    UInt8 deviceClass = 0;
    cursor.mStatus = (*device)->GetDeviceClass(device, &deviceClass);
    // A first value above 255 matches nothing.
    return cursor.mStatus == kIOReturnSuccess && UInt16{deviceClass} == firstValue;
  }
  if (firstValue != 0) {
    cursor.mStatus = (*device)->GetDeviceVendor(device, &cursor.mVendorId);
    return cursor.mStatus == kIOReturnSuccess && cursor.mVendorId == firstValue;
  }
  return true;
}

UInt16 OstrelUsbDeviceList::GetNumberOfDevicesFound() { return static_cast<UInt16>(Count()); }

OstrelUsbConfiguration *OstrelUsbDeviceList::GetUsbDeviceConfiguration(SInt16 index) {
  const CFIndex position = index;  // widened with its sign
  // No reference is taken and nothing is read; the device selected before stays the list's.
  mConfiguration.BorrowDevice(position >= 0 && position < Count() ? DeviceAt(position) : nullptr);
  return &mConfiguration;
}

bool OstrelUsbDeviceList::WillRemoveFromList(UInt16 productId, CFArrayRef productIds) {
  // One value for the whole walk: a read that fails leaves the previous number's value.
  SInt64 value = 0;
  const CFIndex count = CFArrayGetCount(productIds);
  for (CFIndex index = 0; index < count; ++index) {
    auto number = static_cast<CFNumberRef>(CFArrayGetValueAtIndex(productIds, index));
    CFNumberGetValue(number, kCFNumberSInt64Type, &value);
    if (value < kLowestProductValue || value > kHighestProductValue) continue;
    if (static_cast<UInt16>(value) == productId) return false;
  }
  return true;
}

void OstrelUsbDeviceList::RetainInList(CFArrayRef productIds) {
  const CFIndex count = Count();
  if (count == 0) return;
  // From the end, so that a removal only moves elements already examined.
  for (CFIndex index = count - 1; index >= 0; --index) {
    IOUSBDeviceInterface **device = DeviceAt(index);
    mConfiguration.BorrowDevice(device);
    mConfiguration.mStatus = (*device)->GetDeviceProduct(device, &mConfiguration.mProductId);
    // A product ID that could not be read is the neighbour's, not this element's: the element
    // is not known to be wanted, so it goes.
    const bool unread = mConfiguration.mStatus != kIOReturnSuccess;
    if (unread || WillRemoveFromList(mConfiguration.mProductId, productIds)) {
      (*device)->Release(device);
      CFArrayRemoveValueAtIndex(mDevices, index);
      mConfiguration.BorrowDevice(nullptr);
    }
  }
}

OstrelUsbInterface *OstrelUsbDeviceList::GetUsbInterfaceHandleWithSerialNumber(CFStringRef serialNumber,
                                                                               UInt8 interfaceClass) {
  if (mDevices == nullptr) return nullptr;
  CFMutableStringRef scratch = CFStringCreateMutable(nullptr, 0);
  if (scratch == nullptr) return nullptr;

  OstrelUsbInterface *found = nullptr;
  for (CFIndex index = 0; index < Count(); ++index) {
    mConfiguration.BorrowDevice(DeviceAt(index));
    mConfiguration.GetDeviceSerialNumberString(scratch);
    if (CFStringCompare(scratch, serialNumber, 0) == kCFCompareEqualTo) {
      // Only the first device with the serial number is tried, interface or not.
      found = mConfiguration.FindDeviceInterface(interfaceClass);
      break;
    }
    CFStringDelete(scratch, CFRangeMake(0, CFStringGetLength(scratch)));
  }
  CFRelease(scratch);
  return found;
}

void OstrelUsbDeviceList::ShowDeviceList() {
  if (mDevices != nullptr) CFShow(mDevices);
}
