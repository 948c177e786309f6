// The C functions of configuration (device) handles: each forwards to one method of the object.
#include "OstrelUsbXface/OstrelUsbXface.h"

// With both IDs nonzero the constructor already searches. If either is 0, or nothing matches, a
// handle still comes back but has no current device.
UsbConfigurationHandle CreateUsbConfiguration(UInt16 vendorId, UInt16 productId) {
  return new OstrelUsbConfiguration(vendorId, productId);
}

// Not for a handle that came from a device list: that one points at a member of the list.
void ReleaseUsbConfiguration(UsbConfigurationHandle handle) {
  delete handle;  // NULL is accepted
}

IOReturn UsbConfigurationOpen(UsbConfigurationHandle handle) { return handle->Open(); }

void UsbConfigurationClose(UsbConfigurationHandle handle) { handle->Close(); }

// Without a current device, or after a failed read, this is the value read last.
UInt16 UsbConfigurationGetVendorId(UsbConfigurationHandle handle, UInt16 *vendorId) {
  *vendorId = handle->GetDeviceVendor();
  return *vendorId;
}

UInt16 UsbConfigurationGetProductId(UsbConfigurationHandle handle, UInt16 *productId) {
  *productId = handle->GetDeviceProduct();
  return *productId;
}

UInt8 UsbConfigurationGetDeviceClass(UsbConfigurationHandle handle, UInt8 *deviceClass) {
  *deviceClass = handle->GetDeviceClass();
  return *deviceClass;
}

UInt32 UsbConfigurationGetLocationID(UsbConfigurationHandle handle, UInt32 *locationId) {
  *locationId = handle->GetLocationID();
  return *locationId;
}

UsbInterfaceHandle UsbConfigurationFindDeviceInterface(UsbConfigurationHandle handle, UsbInterfaceHandle *interface) {
  *interface = handle->FindDeviceInterface(kUSBVendorSpecificInterfaceClass);
  return *interface;
}

// Appends to the string, and adds nothing when there is no current device.
void UsbConfigurationGetSerialNumber(UsbConfigurationHandle handle, CFMutableStringRef string) {
  handle->GetDeviceSerialNumberString(string);
}

void UsbConfigurationGetProductString(UsbConfigurationHandle handle, CFMutableStringRef string) {
  handle->GetDeviceProductString(string);
}
