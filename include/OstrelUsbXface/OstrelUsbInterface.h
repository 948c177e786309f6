// One USB interface of an attached device: discovery, opening and pipes, synchronous and
// asynchronous transfers.
#ifndef OSTREL_USBINTERFACE_H
#define OSTREL_USBINTERFACE_H

#include "OstrelUsbXface/OstrelUsbXfaceBase.h"

typedef void (*AsyncReadCallback)(IOReturn status, CFMutableDataRef data, void *refCon);

namespace ostrel::printer {
class InterfaceRequests;
}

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
  // True while mData holds the full packets of a transfer that has not ended yet: the next
  // completion adds to them instead of emptying mData first. 0 in a record filled by a caller.
  bool mCollecting;
};

class OSTREL_USB_API OstrelUsbInterface : public OstrelUsbXface {
 public:
  OstrelUsbInterface(UInt16 vendorId, UInt16 productId, UInt8 interfaceClass);
  ~OstrelUsbInterface() override;

  // Opens the current interface and prepares its pipes. Without a current interface it returns
  // kIOReturnNoDevice and keeps it in the status, so that the calls that wait for a clean status
  // refuse too. A failed Open leaves nothing claimed: when a step after the interface's own open
  // fails, the interface is closed again (that close's status is not kept) and the failure is
  // returned. The pipes taken are always the opened interface's: after a step to another
  // interface, Open takes that interface's pipes afresh; Opens of the same interface keep them.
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

  // Largest number of bytes one Read appends: far above any answer a printer gives, it ends a
  // device that never stops sending full packets. A Read that stops there, with a full packet
  // last, leaves kIOReturnOverrun in the status; the bytes up to the bound stay in the data
  // object. A zero-length packet always ends a Read, also on a pipe whose packet size is 0.
  static constexpr UInt32 kReadByteLimit = 128u * 1024u * 1024u;
  // Most packets a flush reads and discards: a flush ends within this many transfers of at most
  // 50 ms each (3.2 s), and discards at most this many packets of the IN pipe's size.
  static constexpr UInt32 kFlushPacketLimit = 64;

  CFIndex Read(CFMutableDataRef data, UInt32 timeBudget, UInt32 completionTimeout);
  // Without a current interface: kIOReturnNoDevice, also kept in the status; no transfer.
  IOReturn ReadTO(CFMutableDataRef data, UInt32 noDataTimeout, UInt32 completionTimeout);
  // A transfer that timed out or stalled is answered by clearing the pipe; Write then returns
  // the transfer's failure (or the clearing's, if that failed too), while the status keeps the
  // clearing's result, so that a recovered pipe blocks no later call.
  IOReturn Write(CFDataRef data, UInt32 noDataTimeout, UInt32 completionTimeout, bool flush);
  void FlushInPipe();
  // Returns the open's failure (nothing else is done), else, after closing: the write's failure
  // if the request did not go out, kIOReturnOverrun if the response reached kReadByteLimit, and
  // otherwise the close's status. A device that does not answer gives success and no bytes.
  IOReturn SendDataAndReturnResponse(CFDataRef request, CFMutableDataRef response, SInt16 retryCount,
                                     UInt32 timeBudget);

  // asynchronous transfers
  IOReturn GetRunLoopSource(CFRunLoopSourceRef *source);
  // The callback gets each whole transfer: the full packets and the short packet (or failure) that
  // ended it. The data object is emptied at the first completion after a callback (or after
  // registering). A transfer that reaches kReadByteLimit is handed over with kIOReturnOverrun,
  // which ends the reads.
  IOReturn RegisterAsyncReadCallback(AsyncReadCallback callback, CFMutableDataRef data, void *refCon);
  IOReturn RegisterAsyncReadCallback(IOAsyncCallback1 callback, UInt8 *buffer, void *refCon);
  IOReturn RegisterAsyncReadCallback(IOAsyncCallback1 callback, UInt8 *buffer, void *refCon, SInt32 size);
  void RearmAsyncReadCallback();
  void DisarmAsyncReadCallback();
  // Submits the write; GetStatus then gives the submission's status. Without a current interface or
  // an OUT pipe nothing is submitted and the status is kIOReturnError, as for Write.
  void WriteAsync(UInt8 *buffer, UInt32 size, IOAsyncCallback1 callback, void *refCon);
  static void AsyncReadCompleted(void *context, IOReturn status, void *byteCount);

 protected:
  friend class OstrelUsbConfiguration;
  // The printer class's requests go out through the object's user client.
  friend class ostrel::printer::InterfaceRequests;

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
  // After a service that did not match: whether a search may step on. Without an iterator it
  // may not (the step would come back to the same service); the client is then given back.
  bool StepCanGoOn();
  // Clears every pipe field, so that the next preparation takes the pipes afresh.
  void ForgetPipes();
  // Read with a bound on the bytes it appends; *cutOff (if given) says whether it stopped there.
  CFIndex ReadUpTo(CFMutableDataRef data, UInt32 timeBudget, UInt32 completionTimeout, UInt64 byteLimit,
                   bool *cutOff);

  // Size of the block behind mReadBuffer, so that a later preparation can keep it.
  UInt32 mReadBufferSize;
  // Counts the user clients the object has stood at; the pipe fields were taken from the one
  // numbered mPipesClient.
  UInt64 mClientSerial;
  UInt64 mPipesClient;
};

#endif
