/*
 * OstrelUsbXface: USB transport for printer drivers and utilities.
 *
 * The C interface: handle functions that create the library's objects, forward to their methods
 * and hand results back, and the trace log. C++ callers also get the five classes.
 *
 * Handles made by a Create function are the caller's and go back through the matching Release
 * function (which accepts NULL). Handles handed out by a container (the embedded interface of a
 * configuration, the cursor of a device list) belong to the container and are never released.
 */
#ifndef OSTREL_USBXFACE_H
#define OSTREL_USBXFACE_H

#include "OstrelUsbXface/Export.h"
#include "OstrelUsbXface/OstrelTrace.h"
#include "OstrelUsbXface/platform/CoreFoundation.h"
#include "OstrelUsbXface/platform/IOKitUSB.h"

#ifdef __cplusplus
class OstrelUsbInterface;
class OstrelUsbConfiguration;
class OstrelUsbDeviceList;
typedef OstrelUsbInterface *UsbInterfaceHandle;
typedef OstrelUsbConfiguration *UsbConfigurationHandle;
typedef OstrelUsbDeviceList *UsbDeviceListHandle;
extern "C" {
#else
typedef struct OstrelUsbInterface *UsbInterfaceHandle;
typedef struct OstrelUsbConfiguration *UsbConfigurationHandle;
typedef struct OstrelUsbDeviceList *UsbDeviceListHandle;
#endif

/* ---- interface handles: discovery ---- */
OSTREL_USB_API UsbInterfaceHandle CreateUsbInterface(UInt16 vendorId, UInt16 productId, UInt8 interfaceClass);
OSTREL_USB_API void ReleaseUsbInterface(UsbInterfaceHandle handle);
OSTREL_USB_API Boolean UsbInterfaceFindInterface(UsbInterfaceHandle handle, UInt16 vendorId, UInt16 productId,
                                                 UInt8 interfaceClass);
OSTREL_USB_API IOUSBInterfaceInterface190 **UsbInterfaceGetNextInterfaceHandle(
    UsbInterfaceHandle handle, IOUSBInterfaceInterface190 ***interface);
OSTREL_USB_API IOUSBInterfaceInterface190 **UsbInterfaceGetInterfaceHandleWithLocationID(
    UsbInterfaceHandle handle, IOUSBInterfaceInterface190 ***interface, UInt32 locationId);
OSTREL_USB_API UInt16 UsbInterfaceGetVendorId(UsbInterfaceHandle handle, UInt16 *vendorId);
OSTREL_USB_API UInt16 UsbInterfaceGetProductId(UsbInterfaceHandle handle, UInt16 *productId);
OSTREL_USB_API UInt8 UsbInterfaceGetDeviceClass(UsbInterfaceHandle handle, UInt8 *interfaceClass);
OSTREL_USB_API UInt32 UsbInterfaceGetLocationID(UsbInterfaceHandle handle, UInt32 *locationId);

/* ---- interface handles: opening and pipes ---- */
OSTREL_USB_API IOReturn UsbInterfaceOpen(UsbInterfaceHandle handle);
OSTREL_USB_API IOReturn UsbInterfaceClose(UsbInterfaceHandle handle);
OSTREL_USB_API IOReturn UsbInterfaceWaitForDeviceToOpen(UsbInterfaceHandle handle, SInt16 retryCount);
OSTREL_USB_API UInt32 UsbInterfaceGetMaxPacketSizeForInPipe(UsbInterfaceHandle handle, UInt32 *maxPacketSize);
OSTREL_USB_API UInt32 UsbInterfaceGetMaxPacketSizeForOutPipe(UsbInterfaceHandle handle, UInt32 *maxPacketSize);

/* ---- interface handles: synchronous transfers ---- */
OSTREL_USB_API CFIndex UsbInterfaceRead(UsbInterfaceHandle handle, CFMutableDataRef data, UInt32 timeBudget,
                                        UInt32 completionTimeout);
OSTREL_USB_API IOReturn UsbInterfaceReadTO(UsbInterfaceHandle handle, CFMutableDataRef data, UInt32 noDataTimeout,
                                           UInt32 completionTimeout);
OSTREL_USB_API IOReturn UsbInterfaceWrite(UsbInterfaceHandle handle, CFDataRef data, UInt32 noDataTimeout,
                                          UInt32 completionTimeout, Boolean flush);
OSTREL_USB_API IOReturn UsbInterfaceSendDataAndReturnResponse(UsbInterfaceHandle handle, CFDataRef request,
                                                              CFMutableDataRef response, SInt16 retryCount,
                                                              UInt32 timeBudget);

/* ---- interface handles: asynchronous transfers ---- */
OSTREL_USB_API IOReturn UsbInterfaceGetRunLoopSource(UsbInterfaceHandle handle, CFRunLoopSourceRef *source);
OSTREL_USB_API IOReturn UsbInterfaceRegisterReadCallback(UsbInterfaceHandle handle, IOAsyncCallback1 callback,
                                                         UInt8 *buffer, void *refCon, SInt32 size);
OSTREL_USB_API IOReturn UsbInterfaceRegisterAsyncReadCallback(UsbInterfaceHandle handle, IOAsyncCallback1 callback,
                                                              UInt8 *buffer, void *refCon);
OSTREL_USB_API void UsbInterfaceRearmAsyncReadCallback(UsbInterfaceHandle handle);
OSTREL_USB_API void UsbInterfaceDisarmAsyncReadCallback(UsbInterfaceHandle handle);

/* ---- configuration (device) handles ---- */
OSTREL_USB_API UsbConfigurationHandle CreateUsbConfiguration(UInt16 vendorId, UInt16 productId);
OSTREL_USB_API void ReleaseUsbConfiguration(UsbConfigurationHandle handle);
OSTREL_USB_API IOReturn UsbConfigurationOpen(UsbConfigurationHandle handle);
OSTREL_USB_API void UsbConfigurationClose(UsbConfigurationHandle handle);
OSTREL_USB_API UInt16 UsbConfigurationGetVendorId(UsbConfigurationHandle handle, UInt16 *vendorId);
OSTREL_USB_API UInt16 UsbConfigurationGetProductId(UsbConfigurationHandle handle, UInt16 *productId);
OSTREL_USB_API UInt8 UsbConfigurationGetDeviceClass(UsbConfigurationHandle handle, UInt8 *deviceClass);
OSTREL_USB_API UsbInterfaceHandle UsbConfigurationFindDeviceInterface(UsbConfigurationHandle handle,
                                                                      UsbInterfaceHandle *interface);
OSTREL_USB_API void UsbConfigurationGetSerialNumber(UsbConfigurationHandle handle, CFMutableStringRef string);
OSTREL_USB_API void UsbConfigurationGetProductString(UsbConfigurationHandle handle, CFMutableStringRef string);

/* ---- device lists ---- */
OSTREL_USB_API UsbDeviceListHandle CreateUsbDeviceList(UInt16 firstValue, UInt16 productId, UInt8 classFlag);
OSTREL_USB_API void ReleaseDeviceList(UsbDeviceListHandle handle);
OSTREL_USB_API UInt16 UsbDeviceListGetNumberOfDevicesFound(UsbDeviceListHandle handle, UInt16 *count);
OSTREL_USB_API UsbConfigurationHandle UsbDeviceListGetUsbDeviceConfiguration(UsbDeviceListHandle handle,
                                                                             UsbConfigurationHandle *configuration,
                                                                             SInt16 index);
OSTREL_USB_API UsbInterfaceHandle UsbDeviceListGetInterfaceHandleWithSerialNumber(UsbDeviceListHandle handle,
                                                                                  UsbInterfaceHandle *interface,
                                                                                  CFStringRef serialNumber,
                                                                                  UInt8 interfaceClass);
OSTREL_USB_API void UsbDeviceListRetainInList(UsbDeviceListHandle handle, CFArrayRef productIds);

/* ---- arrival monitor ---- */
OSTREL_USB_API SInt32 UsbMonitorMonitorDevice(UInt16 vendorId, UInt16 productId, IOServiceMatchingCallback callback,
                                              void *refCon);
OSTREL_USB_API void UsbMonitorDestroyNotification(void);

#ifdef __cplusplus
}  // extern "C"

#include "OstrelUsbXface/OstrelUsbConfiguration.h"
#include "OstrelUsbXface/OstrelUsbDeviceList.h"
#include "OstrelUsbXface/OstrelUsbInterface.h"
#include "OstrelUsbXface/OstrelUsbMonitor.h"
#include "OstrelUsbXface/OstrelUsbXfaceBase.h"
#endif

/* The printer class's requests (device ID, port status, soft reset) on interface handles. */
#include "OstrelUsbXface/OstrelUsbPrinterClass.h"

#endif
