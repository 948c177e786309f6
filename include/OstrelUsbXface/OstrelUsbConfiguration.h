// One attached USB device as a whole: discovery, opening, identity, its vendor-specific
// interface, descriptor and string requests, and the controller's reset request.
#ifndef OSTREL_USBCONFIGURATION_H
#define OSTREL_USBCONFIGURATION_H

#include "OstrelUsbXface/OstrelUsbInterface.h"
#include "OstrelUsbXface/OstrelUsbXfaceBase.h"

class OSTREL_USB_API OstrelUsbConfiguration : public OstrelUsbXface {
 public:
  OstrelUsbConfiguration(UInt16 vendorId, UInt16 productId);
  ~OstrelUsbConfiguration() override;

  // Without a current device, Open and DownloadToDevice make no request and return
  // kIOReturnNoDevice, which they also store as the status.
  IOReturn Open() override;
  void Close() override;

  IOUSBDeviceInterface **FindDevice(UInt16 vendorId, UInt16 productId);
  IOUSBDeviceInterface **GetNextDevice();
  IOCFPlugInInterface **GetIoHandleForService();
  IOUSBDeviceInterface **GetDeviceConfiguration();
  // Takes the client as the object's own; the client it replaces is released (a device list's
  // borrowed element only let go).
  OstrelUsbConfiguration *Initialize(IOUSBDeviceStruct **device);
  UInt8 GetDeviceClass();
  UInt16 GetDeviceVendor();
  UInt16 GetDeviceProduct();
  OstrelUsbInterface *FindDeviceInterface(UInt8 interfaceClass);

  // descriptor and vendor requests
  UInt32 GetDescriptor(UInt8 type, UInt16 index, UInt16 wIndex, void *buffer, UInt16 length);
  UInt32 GetStringDescriptor(UInt16 index, UInt16 languageId, void *buffer);
  void ProcessDeviceString(CFMutableStringRef string, UInt32 length, UInt8 *buffer);
  // The string getters append nothing, and ask for no string, when the device descriptor read
  // fails or comes back short.
  void GetDeviceSerialNumberString(CFMutableStringRef string);
  void GetDeviceProductString(CFMutableStringRef string);
  void GetDeviceManufacturerString(CFMutableStringRef string);
  IOReturn WriteToDevice(UInt16 address, UInt8 *data, UInt16 length);
  IOReturn DownloadToDevice();

 protected:
  friend class OstrelUsbDeviceList;

  IOUSBDeviceInterface **mDevice;
  UInt8 mDeviceDescriptor[18];
  OstrelUsbInterface mInterfaceObject;

 private:
  // A device list points its cursor at user clients whose one reference stays the list's. While
  // mDevice is that borrowed client, the object never releases it: stepping on, giving the device
  // up after a refused reset, or a failed confirmation only let go of it. Any other client in
  // mDevice is the object's own.
  IOUSBDeviceInterface **mBorrowedDevice;

  bool OwnsDevice() const { return mDevice != nullptr && mDevice != mBorrowedDevice; }
  // Lets go of the current device: releases it when it is the object's own, then clears it.
  void DropDevice();
  // Points the object at a client whose reference another owner keeps (the device list).
  void BorrowDevice(IOUSBDeviceInterface **device);
};

#endif
