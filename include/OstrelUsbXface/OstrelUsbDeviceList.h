// The attached devices that pass a filter, kept as user clients in an array, with one embedded
// device object as the cursor over them.
#ifndef OSTREL_USBDEVICELIST_H
#define OSTREL_USBDEVICELIST_H

#include "OstrelUsbXface/OstrelUsbConfiguration.h"

class OSTREL_USB_API OstrelUsbDeviceList {
 public:
  OstrelUsbDeviceList(UInt16 firstValue, UInt16 productId, bool classFlag);
  ~OstrelUsbDeviceList();
  OstrelUsbDeviceList(const OstrelUsbDeviceList &) = delete;
  OstrelUsbDeviceList &operator=(const OstrelUsbDeviceList &) = delete;

  // A device whose identity cannot be read never joins the list, and RetainInList drops an element
  // whose product ID cannot be read.
  UInt16 GetNumberOfDevicesFound();
  OstrelUsbConfiguration *GetUsbDeviceConfiguration(SInt16 index);
  void RetainInList(CFArrayRef productIds);
  bool WillRemoveFromList(UInt16 productId, CFArrayRef productIds);
  OstrelUsbInterface *GetUsbInterfaceHandleWithSerialNumber(CFStringRef serialNumber, UInt8 interfaceClass);
  void ShowDeviceList();

 protected:
  CFMutableArrayRef mDevices;
  OstrelUsbConfiguration mConfiguration;

 private:
  // Whether the cursor's current device passes the filter given at construction.
  bool PassesFilter(UInt16 firstValue, UInt16 productId, bool classFlag);
  IOUSBDeviceInterface **DeviceAt(CFIndex index) const;
  CFIndex Count() const;
};

#endif
