// The C functions of interface handles: each forwards to one method of the object behind the
// handle and hands its result back, through the out-pointer too where there is one.
#include "OstrelUsbXface/OstrelUsbXface.h"

extern "C" {

// The constructor searches at once only if all three values are nonzero; with one of them 0, as in
// (0x1234, 0, 255), it just prepares the iterator and the caller must search. The handle comes
// back non-null even when nothing matched.
UsbInterfaceHandle CreateUsbInterface(UInt16 vendorId, UInt16 productId, UInt8 interfaceClass) {
  return new OstrelUsbInterface(vendorId, productId, interfaceClass);
}

// The destructor closes the current interface and gives back its client, so no separate close is
// needed. The handle may be released from inside the object's own read callback: the completion
// routine then leaves the record alone.
void ReleaseUsbInterface(UsbInterfaceHandle handle) { delete handle; }

Boolean UsbInterfaceFindInterface(UsbInterfaceHandle handle, UInt16 vendorId, UInt16 productId, UInt8 interfaceClass) {
  return handle->FindInterface(vendorId, productId, interfaceClass) != nullptr ? 1 : 0;
}

// The search key is the identity of the current interface, and stepping on releases that client,
// so a pointer obtained earlier must not be used afterwards. The object keeps ownership of the new
// one; null means no further match.
IOUSBInterfaceInterface190 **UsbInterfaceGetNextInterfaceHandle(UsbInterfaceHandle handle,
                                                                IOUSBInterfaceInterface190 ***interface) {
  *interface = handle->FindNextInterface();
  return *interface;
}

IOUSBInterfaceInterface190 **UsbInterfaceGetInterfaceHandleWithLocationID(UsbInterfaceHandle handle,
                                                                          IOUSBInterfaceInterface190 ***interface,
                                                                          UInt32 locationId) {
  *interface = handle->GetInterface(locationId);
  return *interface;
}

UInt16 UsbInterfaceGetVendorId(UsbInterfaceHandle handle, UInt16 *vendorId) {
  *vendorId = handle->GetDeviceVendor();
  return *vendorId;
}

UInt16 UsbInterfaceGetProductId(UsbInterfaceHandle handle, UInt16 *productId) {
  *productId = handle->GetDeviceProduct();
  return *productId;
}

// Gives 0 when there is no current interface, whereas the vendor and product getters then fall
// back to the values the object last stored.
UInt8 UsbInterfaceGetDeviceClass(UsbInterfaceHandle handle, UInt8 *interfaceClass) {
  *interfaceClass = handle->GetDeviceClass();
  return *interfaceClass;
}

UInt32 UsbInterfaceGetLocationID(UsbInterfaceHandle handle, UInt32 *locationId) {
  *locationId = handle->GetLocationID();
  return *locationId;
}

IOReturn UsbInterfaceOpen(UsbInterfaceHandle handle) { return handle->Open(); }

IOReturn UsbInterfaceClose(UsbInterfaceHandle handle) {
  // Close returns nothing, so its outcome is fetched from the object afterwards. Without a current
  // interface it does nothing, and the status is left from an earlier call.
  handle->Close();
  return handle->GetStatus();
}

IOReturn UsbInterfaceWaitForDeviceToOpen(UsbInterfaceHandle handle, SInt16 retryCount) {
  return handle->WaitForDeviceToOpen(retryCount);
}

// Stays 0 until an open has found an IN pipe.
UInt32 UsbInterfaceGetMaxPacketSizeForInPipe(UsbInterfaceHandle handle, UInt32 *maxPacketSize) {
  *maxPacketSize = handle->GetMaxPacketSizeForInPipe();
  return *maxPacketSize;
}

UInt32 UsbInterfaceGetMaxPacketSizeForOutPipe(UsbInterfaceHandle handle, UInt32 *maxPacketSize) {
  *maxPacketSize = handle->GetMaxPacketSizeForOutPipe();
  return *maxPacketSize;
}

CFIndex UsbInterfaceRead(UsbInterfaceHandle handle, CFMutableDataRef data, UInt32 timeBudget,
                         UInt32 completionTimeout) {
  return handle->Read(data, timeBudget, completionTimeout);
}

IOReturn UsbInterfaceReadTO(UsbInterfaceHandle handle, CFMutableDataRef data, UInt32 noDataTimeout,
                            UInt32 completionTimeout) {
  return handle->ReadTO(data, noDataTimeout, completionTimeout);
}

IOReturn UsbInterfaceWrite(UsbInterfaceHandle handle, CFDataRef data, UInt32 noDataTimeout, UInt32 completionTimeout,
                           Boolean flush) {
  return handle->Write(data, noDataTimeout, completionTimeout, flush != 0);
}

IOReturn UsbInterfaceSendDataAndReturnResponse(UsbInterfaceHandle handle, CFDataRef request, CFMutableDataRef response,
                                               SInt16 retryCount, UInt32 timeBudget) {
  return handle->SendDataAndReturnResponse(request, response, retryCount, timeBudget);
}

IOReturn UsbInterfaceGetRunLoopSource(UsbInterfaceHandle handle, CFRunLoopSourceRef *source) {
  return handle->GetRunLoopSource(source);
}

IOReturn UsbInterfaceRegisterReadCallback(UsbInterfaceHandle handle, IOAsyncCallback1 callback, UInt8 *buffer,
                                          void *refCon, SInt32 size) {
  // The size argument selects the overload that creates no event source, so one must exist
  // already. With a packet size of 64, size 0 reads 64 bytes and size 512 reads 512; the buffer
  // must hold that many.
  return handle->RegisterAsyncReadCallback(callback, buffer, refCon, size);
}

IOReturn UsbInterfaceRegisterAsyncReadCallback(UsbInterfaceHandle handle, IOAsyncCallback1 callback, UInt8 *buffer,
                                               void *refCon) {
  return handle->RegisterAsyncReadCallback(callback, buffer, refCon);
}

// Only puts the source back on the current thread's run loop; no read is submitted.
void UsbInterfaceRearmAsyncReadCallback(UsbInterfaceHandle handle) { handle->RearmAsyncReadCallback(); }

void UsbInterfaceDisarmAsyncReadCallback(UsbInterfaceHandle handle) { handle->DisarmAsyncReadCallback(); }

}  // extern "C"
