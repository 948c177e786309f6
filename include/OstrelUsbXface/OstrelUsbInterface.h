// One USB interface of an attached device: discovery, opening and pipes, synchronous and
// asynchronous transfers.
#ifndef OSTREL_USBINTERFACE_H
#define OSTREL_USBINTERFACE_H

#include "OstrelUsbXface/OstrelUsbXfaceBase.h"

typedef void (*AsyncReadCallback)(IOReturn status, CFMutableDataRef data, void *refCon);

// What the library's own completion routine needs of an armed data read.
struct AsyncReadContext {
  IOUSBInterfaceInterface190 **mUsbInterface;
  UInt8 mPipeRef;
  UInt32 mReadSize;
  UInt8 *mBuffer;
  CFMutableDataRef mData;
  AsyncReadCallback mCallback;
  void *mRefCon;
  // The library's own bookkeeping for the object's record, not part of what a completion
  // reports: reads submitted through the record that have not ended yet, and how many of them
  // Close has aborted (their completions are still on their way). A record filled by a caller
  // leaves both at 0.
  UInt32 mReadsInFlight;
  UInt32 mReadsAborted;
};

class OSTREL_USB_API OstrelUsbInterface : public OstrelUsbXface {
 public:
  OstrelUsbInterface(UInt16 vendorId, UInt16 productId, UInt8 interfaceClass);
  ~OstrelUsbInterface() override;

  IOReturn Open() override;
  void Close() override;

  // discovery
  IOUSBInterfaceInterface190 **FindInterface(UInt16 vendorId, UInt16 productId, UInt8 interfaceClass);
  IOUSBInterfaceInterface190 **FindNextInterface();
  IOUSBInterfaceInterface190 **GetInterface(UInt32 locationId);
  IOUSBInterfaceInterface190 **Initialize(io_iterator_t iterator);
  IOUSBInterfaceInterface190 **GetNextInterface();
  IOCFPlugInInterface **GetIoHandleForService();
  IOUSBInterfaceInterface190 **GetDeviceInterface();
  UInt32 GetLocationID();
  UInt8 GetDeviceClass();
  UInt16 GetDeviceVendor();
  UInt16 GetDeviceProduct();

  // opening and pipes
  void PreparePipes();
  UInt8 GetNumberOfEndPoints();
  UInt8 GetTransferTypeForInPipe();
  UInt32 GetMaxPacketSizeForInPipe();
  UInt8 GetTransferTypeForOutPipe();
  UInt32 GetMaxPacketSizeForOutPipe();

  // synchronous transfers
  CFIndex Read(CFMutableDataRef data, UInt32 timeBudget, UInt32 completionTimeout);
  IOReturn ReadTO(CFMutableDataRef data, UInt32 noDataTimeout, UInt32 completionTimeout);
  IOReturn Write(CFDataRef data, UInt32 noDataTimeout, UInt32 completionTimeout, bool flush);
  void FlushInPipe();
  IOReturn SendDataAndReturnResponse(CFDataRef request, CFMutableDataRef response, SInt16 retryCount,
                                     UInt32 timeBudget);

  // asynchronous transfers
  IOReturn GetRunLoopSource(CFRunLoopSourceRef *source);
  IOReturn RegisterAsyncReadCallback(AsyncReadCallback callback, CFMutableDataRef data, void *refCon);
  IOReturn RegisterAsyncReadCallback(IOAsyncCallback1 callback, UInt8 *buffer, void *refCon);
  IOReturn RegisterAsyncReadCallback(IOAsyncCallback1 callback, UInt8 *buffer, void *refCon, SInt32 size);
  void RearmAsyncReadCallback();
  void DisarmAsyncReadCallback();
  void WriteAsync(UInt8 *buffer, UInt32 size, IOAsyncCallback1 callback, void *refCon);
  static void AsyncReadCompleted(void *context, IOReturn status, void *byteCount);

 protected:
  friend class OstrelUsbConfiguration;

  IOUSBInterfaceInterface190 **mInterface;
  UInt8 mInPipeRef;
  UInt8 mOutPipeRef;
  UInt8 mInTransferType;
  UInt32 mInMaxPacketSize;
  UInt8 mOutTransferType;
  UInt32 mOutMaxPacketSize;
  CFRunLoopSourceRef mRunLoopSource;
  UInt8 *mReadBuffer;
  AsyncReadContext mAsyncReadContext;

 private:
  // Size of the block behind mReadBuffer, so that a later preparation can keep it.
  UInt32 mReadBufferSize;
};

#endif
