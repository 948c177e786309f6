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
    while (size == mInMaxPacketSize && tries != 0 && mStatus == kIOReturnSuccess) {
      mStatus = (*mInterface)->ReadPipeTO(mInterface, mInPipeRef, mReadBuffer, &size, slice, completionTimeout);
      if (mStatus == kIOReturnSuccess) {
        CFDataAppendBytes(data, mReadBuffer, size);
        tries = firstTries;  // only silence in a row uses up the budget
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
  if (mInterface == nullptr || data == nullptr) return mStatus;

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
  if (mInterface != nullptr && mOutPipeRef != 0 && data != nullptr) {
    const CFIndex length = CFDataGetLength(data);
    // The pipe takes a 32-bit length: a longer object would go out cut short, so none of it goes.
    if (static_cast<std::uint64_t>(length) > UINT32_MAX) {
      status = kIOReturnBadArgument;
    } else if (UInt8 *copy = static_cast<UInt8 *>(malloc(static_cast<size_t>(length) + 1)); copy == nullptr) {
      status = kIOReturnNoMemory;
    } else {
      memset(copy, 0, static_cast<size_t>(length) + 1);
      CFDataGetBytes(data, CFRangeMake(0, length), copy);
      status = (*mInterface)->WritePipeTO(mInterface, mOutPipeRef, copy, static_cast<UInt32>(length), noDataTimeout,
                                          completionTimeout);
      if (status == kIOReturnSuccess) {
        // Runs while mStatus still holds what it held before this write.
        if (flush) FlushInPipe();
      } else if (clearingMayCure(status)) {
        status = (*mInterface)->ClearPipeStallBothEnds(mInterface, mOutPipeRef);
      }
      free(copy);
    }
  }
  mStatus = status;
  return status;
}

void OstrelUsbInterface::FlushInPipe() {
  CFMutableDataRef discarded = CFDataCreateMutable(kCFAllocatorDefault, 0);
  if (discarded == nullptr) return;
  Read(discarded, kFlushBudgetMs, kShortCompletionMs);
  CFRelease(discarded);
}

IOReturn OstrelUsbInterface::SendDataAndReturnResponse(CFDataRef request, CFMutableDataRef response,
                                                       SInt16 retryCount, UInt32 timeBudget) {
  if (WaitForDeviceToOpen(retryCount) != kIOReturnSuccess) return mStatus;
  Write(request, kRequestNoDataMs, kShortCompletionMs, false);
  Read(response, timeBudget, kShortCompletionMs);
  Close();
  return mStatus;
}
