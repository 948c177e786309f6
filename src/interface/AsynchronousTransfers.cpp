// Transfers that complete through the caller's run loop: the interface's event source, the
// three ways of arming a read, the library's own completion routine that re-arms, and the
// asynchronous write.
#include <cstdint>
#include <cstdio>

#include "AsyncDelivery.h"
#include "OstrelUsbXface/OstrelUsbInterface.h"
#include "StallRecovery.h"

using ostrel::interface::clearingMayCure;
using ostrel::interface::Delivery;

namespace {

constexpr char kCompletedLine[] = "Zib inside AsyncReadCompleted\n\n";
constexpr char kAfterDeleteLine[] = "Zib inside AsyncReadCompleted -- after delete bytes\n\n";

void addToCurrentRunLoop(CFRunLoopSourceRef source) {
  CFRunLoopAddSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
}

// A read armed through the record ended (no re-arm, or the re-arm was refused).
void readEnded(AsyncReadContext &record, IOReturn reportedStatus) {
  if (record.mReadsInFlight > 0) --record.mReadsInFlight;
  if (reportedStatus == kIOReturnAborted && record.mReadsAborted > 0) --record.mReadsAborted;
  if (record.mReadsAborted > record.mReadsInFlight) record.mReadsAborted = record.mReadsInFlight;
}

}  // namespace

IOReturn OstrelUsbInterface::GetRunLoopSource(CFRunLoopSourceRef *source) {
  mStatus = kIOReturnError;
  if (mInterface != nullptr) {
    mStatus = (*mInterface)->CreateInterfaceAsyncEventSource(mInterface, source);
    mRunLoopSource = *source;
  }
  return mStatus;
}

IOReturn OstrelUsbInterface::RegisterAsyncReadCallback(AsyncReadCallback callback, CFMutableDataRef data,
                                                       void *refCon) {
  if (mInterface == nullptr) return mStatus;
  mStatus = (*mInterface)->CreateInterfaceAsyncEventSource(mInterface, &mRunLoopSource);
  if (mStatus != kIOReturnSuccess) return mStatus;
  addToCurrentRunLoop(mRunLoopSource);

  AsyncReadContext &record = mAsyncReadContext;
  // A read armed through the record that is still running (not aborted by Close) is taken over
  // rather than joined by a second one: two reads into the one buffer would overwrite each
  // other's bytes. It keeps the pipe, size and buffer it was submitted with and from its next
  // completion on serves the new data object, callback and reference value.
  const bool running = record.mUsbInterface == mInterface && record.mReadsInFlight > record.mReadsAborted;
  record.mData = data;
  record.mCallback = callback;
  record.mRefCon = refCon;
  record.mCollecting = false;  // the data object starts empty at the next completion
  if (running) return mStatus;

  record.mUsbInterface = mInterface;
  record.mPipeRef = mInPipeRef;
  record.mReadSize = mInMaxPacketSize;
  record.mBuffer = mReadBuffer;
  mStatus =
      (*mInterface)->ReadPipeAsync(mInterface, mInPipeRef, mReadBuffer, mInMaxPacketSize, AsyncReadCompleted, &record);
  if (mStatus == kIOReturnSuccess) ++record.mReadsInFlight;
  return mStatus;
}

IOReturn OstrelUsbInterface::RegisterAsyncReadCallback(IOAsyncCallback1 callback, UInt8 *buffer, void *refCon) {
  if (mInterface == nullptr) return mStatus;
  mStatus = (*mInterface)->CreateInterfaceAsyncEventSource(mInterface, &mRunLoopSource);
  if (mStatus != kIOReturnSuccess) return mStatus;
  addToCurrentRunLoop(mRunLoopSource);
  mStatus = (*mInterface)->ReadPipeAsync(mInterface, mInPipeRef, buffer, mInMaxPacketSize, callback, refCon);
  return mStatus;
}

IOReturn OstrelUsbInterface::RegisterAsyncReadCallback(IOAsyncCallback1 callback, UInt8 *buffer, void *refCon,
                                                       SInt32 size) {
  if (mInterface == nullptr || mStatus != kIOReturnSuccess) return mStatus;
  // No source is made here: it comes from GetRunLoopSource or an earlier registration.
  if (mRunLoopSource != nullptr) addToCurrentRunLoop(mRunLoopSource);
  const UInt32 readSize = size > 0 ? static_cast<UInt32>(size) : mInMaxPacketSize;
  mStatus = (*mInterface)->ReadPipeAsync(mInterface, mInPipeRef, buffer, readSize, callback, refCon);
  return mStatus;
}

void OstrelUsbInterface::AsyncReadCompleted(void *context, IOReturn status, void *byteCount) {
  AsyncReadContext *record = static_cast<AsyncReadContext *>(context);
  const IOReturn reported = status;
  const std::uintptr_t bytes = reinterpret_cast<std::uintptr_t>(byteCount);

  fwrite(kCompletedLine, 1, sizeof kCompletedLine - 1, stderr);
  // The full packets of a transfer still running stay: the callback gets the whole transfer.
  if (record->mData != nullptr && !record->mCollecting) {
    CFDataDeleteBytes(record->mData, CFRangeMake(0, CFDataGetLength(record->mData)));
  }
  record->mCollecting = false;

  const bool complete = record->mPipeRef != 0 && record->mData != nullptr && record->mBuffer != nullptr;
  bool callBack = complete && bytes < record->mReadSize;
  if (complete) {
    fwrite(kAfterDeleteLine, 1, sizeof kAfterDeleteLine - 1, stderr);
    if (status == kIOReturnSuccess) {
      CFDataAppendBytes(record->mData, record->mBuffer, static_cast<CFIndex>(bytes));
      if (!callBack) {
        // A full packet: more of the transfer follows, unless the device never stops sending.
        const UInt64 held = static_cast<UInt64>(CFDataGetLength(record->mData));
        if (held + record->mReadSize > kReadByteLimit) {
          status = kIOReturnOverrun;
          callBack = true;
        } else {
          record->mCollecting = true;
        }
      }
    } else if (clearingMayCure(status)) {
      status = (*record->mUsbInterface)->ClearPipeStallBothEnds(record->mUsbInterface, record->mPipeRef);
    }
  }

  // The chain ends at a final status other than 0. Say so before the callback, so that a callback
  // that registers again arms a new read instead of taking over the one that is ending.
  const bool rearm = status == kIOReturnSuccess;
  if (!rearm) readEnded(*record, reported);

  if (callBack && record->mCallback != nullptr) {
    Delivery delivery(record);
    record->mCallback(status, record->mData, record->mRefCon);
    // The callback may have destroyed the object and the record with it.
    if (!delivery.recordAlive()) return;
  }

  if (rearm) {
    // The status of the re-arm is nobody's: a refused one just ends the reads.
    const IOReturn rearmed = (*record->mUsbInterface)
                                 ->ReadPipeAsync(record->mUsbInterface, record->mPipeRef, record->mBuffer,
                                                 record->mReadSize, AsyncReadCompleted, record);
    if (rearmed != kIOReturnSuccess) readEnded(*record, reported);
  }
}

void OstrelUsbInterface::RearmAsyncReadCallback() {
  if (mRunLoopSource != nullptr) addToCurrentRunLoop(mRunLoopSource);
}

void OstrelUsbInterface::DisarmAsyncReadCallback() {
  if (mRunLoopSource != nullptr) CFRunLoopRemoveSource(CFRunLoopGetCurrent(), mRunLoopSource, kCFRunLoopDefaultMode);
}

void OstrelUsbInterface::WriteAsync(UInt8 *buffer, UInt32 size, IOAsyncCallback1 callback, void *refCon) {
  if (mOutPipeRef == 0 || mInterface == nullptr) {
    // Nothing was submitted: say so, as Write does, rather than leave an earlier success for the
    // caller to read as this write's.
    mStatus = kIOReturnError;
    return;
  }
  mStatus = (*mInterface)->WritePipeAsync(mInterface, mOutPipeRef, buffer, size, callback, refCon);
  if (clearingMayCure(mStatus)) mStatus = (*mInterface)->ClearPipeStallBothEnds(mInterface, mOutPipeRef);
}
