// The C functions of device lists: each forwards to one method of the list.
#include "OstrelUsbXface/OstrelUsbXface.h"

// A nonzero productId makes firstValue a vendor ID. Otherwise the flag decides: (255, 0, 1) keeps
// devices of class 255, while (0, 0, 0) filters nothing out.
UsbDeviceListHandle CreateUsbDeviceList(UInt16 firstValue, UInt16 productId, UInt8 classFlag) {
  return new OstrelUsbDeviceList(firstValue, productId, classFlag != 0);
}

void ReleaseDeviceList(UsbDeviceListHandle handle) { delete handle; }  // NULL is accepted

UInt16 UsbDeviceListGetNumberOfDevicesFound(UsbDeviceListHandle handle, UInt16 *count) {
  *count = handle->GetNumberOfDevicesFound();
  return *count;
}

// Each index yields the same handle, the list's one cursor: asking for 0 and then 1 moves the
// first result to the second device too.
UsbConfigurationHandle UsbDeviceListGetUsbDeviceConfiguration(UsbDeviceListHandle handle,
                                                              UsbConfigurationHandle *configuration, SInt16 index) {
  *configuration = handle->GetUsbDeviceConfiguration(index);
  return *configuration;
}

// The search moves the list's cursor, so a configuration handle taken earlier may now stand at
// another device.
UsbInterfaceHandle UsbDeviceListGetInterfaceHandleWithSerialNumber(UsbDeviceListHandle handle,
                                                                   UsbInterfaceHandle *interface,
                                                                   CFStringRef serialNumber, UInt8 interfaceClass) {
  *interface = handle->GetUsbInterfaceHandleWithSerialNumber(serialNumber, interfaceClass);
  return *interface;
}

void UsbDeviceListRetainInList(UsbDeviceListHandle handle, CFArrayRef productIds) { handle->RetainInList(productIds); }
