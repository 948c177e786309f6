// Transfers that wait: the timed read with its budget of tries, the single timed read, the write
// with its optional flush, and the request-and-response exchange.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "OstrelUsbXface/OstrelUsbInterface.h"
#include "StallRecovery.h"

using ostrel::interface::clearingMayCure;

namespace {

// The longest silence one read transfer waits for; a larger budget becomes more tries.
constexpr UInt32 kReadSliceMs = 2000;
// A flush reads what is waiting already: one try that does not wait for data.
constexpr UInt32 kFlushBudgetMs = 0;
constexpr UInt32 kShortCompletionMs = 50;
constexpr UInt32 kRequestNoDataMs = 5000;

}  // namespace

CFIndex OstrelUsbInterface::Read(CFMutableDataRef data, UInt32 timeBudget, UInt32 completionTimeout) {
  return ReadUpTo(data, timeBudget, completionTimeout, kReadByteLimit, nullptr);
}

CFIndex OstrelUsbInterface::ReadUpTo(CFMutableDataRef data, UInt32 timeBudget, UInt32 completionTimeout,
                                     UInt64 byteLimit, bool *cutOff) {
  if (cutOff != nullptr) *cutOff = false;
  if (mInterface != nullptr && mInPipeRef != 0 && data != nullptr && mReadBuffer != nullptr) {
    UInt32 slice = timeBudget;
    UInt32 tries = 1;
    if (timeBudget > kReadSliceMs) {
      slice = kReadSliceMs;
      tries = timeBudget / kReadSliceMs;
    }
    const UInt32 firstTries = tries;

    // A full packet means more may follow; a short one (or an empty one) ends the read. The size
    // stays as it was after a failed transfer, so only failures let the loop go on by this test.
    UInt32 size = mInMaxPacketSize;
    UInt64 appended = 0;
    while (size == mInMaxPacketSize && tries != 0 && mStatus == kIOReturnSuccess) {
      mStatus = (*mInterface)->ReadPipeTO(mInterface, mInPipeRef, mReadBuffer, &size, slice, completionTimeout);
      if (mStatus == kIOReturnSuccess) {
        CFDataAppendBytes(data, mReadBuffer, size);
        tries = firstTries;  // only silence in a row uses up the budget
        appended += size;
        // A zero-length packet ends a transfer, also where it counts as full (packet size 0).
        if (size == 0) break;
        // A device that keeps sending full packets is cut off where no real answer reaches.
        if (size == mInMaxPacketSize && appended + mInMaxPacketSize > byteLimit) {
          mStatus = kIOReturnOverrun;
          if (cutOff != nullptr) *cutOff = true;
          break;
        }
      } else if (clearingMayCure(mStatus)) {
        mStatus = (*mInterface)->ClearPipeStallBothEnds(mInterface, mInPipeRef);
        --tries;
      }
    }
  }
  return data != nullptr ? CFDataGetLength(data) : 0;
}

IOReturn OstrelUsbInterface::ReadTO(CFMutableDataRef data, UInt32 noDataTimeout, UInt32 completionTimeout) {
  if (data != nullptr) {
    const CFIndex held = CFDataGetLength(data);
    if (held != 0) CFDataDeleteBytes(data, CFRangeMake(0, held));
  }
  if (mInterface == nullptr) {
    // Reading from no interface is no success: say so, and let the status-gated calls refuse.
    mStatus = kIOReturnNoDevice;
    return mStatus;
  }
  if (data == nullptr) return mStatus;

  UInt32 size = mInMaxPacketSize;
  mStatus = (*mInterface)->ReadPipeTO(mInterface, mInPipeRef, mReadBuffer, &size, noDataTimeout, completionTimeout);
  if (mStatus == kIOReturnSuccess) {
    CFDataAppendBytes(data, mReadBuffer, size);
  } else if (clearingMayCure(mStatus) || mStatus == kIOReturnNotResponding) {
    mStatus = (*mInterface)->ClearPipeStallBothEnds(mInterface, mInPipeRef);
  }
  return mStatus;
}

IOReturn OstrelUsbInterface::Write(CFDataRef data, UInt32 noDataTimeout, UInt32 completionTimeout, bool flush) {
  IOReturn status = kIOReturnError;
  // What the object keeps: the same, except after a recovered pipe, where it is the clearing's
  // result, so that a pipe made usable again blocks no later call.
  IOReturn kept = kIOReturnError;
  if (mInterface != nullptr && mOutPipeRef != 0 && data != nullptr) {
    const CFIndex length = CFDataGetLength(data);
    // The pipe takes a 32-bit length: a longer object would go out cut short, so none of it goes.
    if (static_cast<std::uint64_t>(length) > UINT32_MAX) {
      status = kept = kIOReturnBadArgument;
    } else if (UInt8 *copy = static_cast<UInt8 *>(malloc(static_cast<size_t>(length) + 1)); copy == nullptr) {
      status = kept = kIOReturnNoMemory;
    } else {
      memset(copy, 0, static_cast<size_t>(length) + 1);
      CFDataGetBytes(data, CFRangeMake(0, length), copy);
      status = (*mInterface)
                   ->WritePipeTO(mInterface, mOutPipeRef, copy, static_cast<UInt32>(length), noDataTimeout,
                                 completionTimeout);
      kept = status;
      if (status == kIOReturnSuccess) {
        // Runs while mStatus still holds what it held before this write.
        if (flush) FlushInPipe();
      } else if (clearingMayCure(status)) {
        kept = (*mInterface)->ClearPipeStallBothEnds(mInterface, mOutPipeRef);
        // The bytes did not go out: the write failed, however well the pipe recovered.
        if (kept != kIOReturnSuccess) status = kept;
      }
      free(copy);
    }
  }
  mStatus = kept;
  return status;
}

void OstrelUsbInterface::FlushInPipe() {
  CFMutableDataRef discarded = CFDataCreateMutable(kCFAllocatorDefault, 0);
  if (discarded == nullptr) return;
  // Bounded, so that a device that keeps sending full packets cannot hold the write for ever.
  ReadUpTo(discarded, kFlushBudgetMs, kShortCompletionMs, static_cast<UInt64>(kFlushPacketLimit) * mInMaxPacketSize,
           nullptr);
  CFRelease(discarded);
}

IOReturn OstrelUsbInterface::SendDataAndReturnResponse(CFDataRef request, CFMutableDataRef response, SInt16 retryCount,
                                                       UInt32 timeBudget) {
  if (WaitForDeviceToOpen(retryCount) != kIOReturnSuccess) return mStatus;
  const IOReturn written = Write(request, kRequestNoDataMs, kShortCompletionMs, false);
  bool cutOff = false;
  ReadUpTo(response, timeBudget, kShortCompletionMs, kReadByteLimit, &cutOff);
  Close();
  // A request that never went out, or an answer cut off at the bound, is no success whatever the
  // close says. A device that does not answer is: commands without a reply rely on that.
  if (written != kIOReturnSuccess) return written;
  if (cutOff) return kIOReturnOverrun;
  return mStatus;
}
