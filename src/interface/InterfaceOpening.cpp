// Opening and closing the current interface, preparing its pipes, the pipe getters and the
// object's destruction.
#include <cstdlib>

#include "AsyncDelivery.h"
#include "OstrelUsbXface/OstrelUsbInterface.h"
#include "UserClientRelease.h"

using ostrel::interface::recordDestroyed;
using ostrel::interface::releaseUserClient;

namespace {

constexpr UInt8 kVendorSpecificClass = 255;

// True while a read armed through the record may still place bytes into, or read bytes out of,
// the block: its completion has not been seen yet.
bool armedReadUses(const AsyncReadContext &record, const UInt8 *block) {
  return block != nullptr && record.mBuffer == block && record.mReadsInFlight > 0;
}

}  // namespace

OstrelUsbInterface::~OstrelUsbInterface() {
  // Destroyed from inside its own read callback: the completion routine must not come back to
  // the record.
  recordDestroyed(&mAsyncReadContext);
  // The buffer is freed first unless an armed read still uses it; then it has to wait until
  // Close has aborted that read and the client is gone, after which nothing reaches it.
  if (mReadBuffer != nullptr && !armedReadUses(mAsyncReadContext, mReadBuffer)) {
    free(mReadBuffer);
    mReadBuffer = nullptr;
  }
  if (mInterface != nullptr) {
    OstrelUsbInterface::Close();
    releaseUserClient(mInterface, mAsyncReadContext);
  }
  free(mReadBuffer);
  mReadBuffer = nullptr;
}

IOReturn OstrelUsbInterface::Open() {
  if (mInterface == nullptr) return mStatus;
  mStatus = (*mInterface)->USBInterfaceOpen(mInterface);
  UInt8 interfaceNumber = 0;
  if (mStatus == kIOReturnSuccess) {
    UInt8 interfaceClass = 0;
    mStatus = (*mInterface)->GetInterfaceClass(mInterface, &interfaceClass);
    // Of a vendor-specific device only the first interface carries the data pipes.
    if (interfaceClass == kVendorSpecificClass) mStatus = (*mInterface)->GetInterfaceNumber(mInterface, &interfaceNumber);
  }
  if (mStatus == kIOReturnSuccess && interfaceNumber == 0) PreparePipes();
  return mStatus;
}

void OstrelUsbInterface::Close() {
  if (mInterface == nullptr) return;
  mStatus = (*mInterface)->AbortPipe(mInterface, mInPipeRef);
  // Reads armed through the record on this pipe now come back aborted.
  if (mStatus == kIOReturnSuccess && mAsyncReadContext.mUsbInterface == mInterface &&
      mAsyncReadContext.mPipeRef == mInPipeRef) {
    mAsyncReadContext.mReadsAborted = mAsyncReadContext.mReadsInFlight;
  }
  mStatus = (*mInterface)->ClearPipeStallBothEnds(mInterface, mInPipeRef);
  mStatus = (*mInterface)->ClearPipeStallBothEnds(mInterface, mOutPipeRef);
  mStatus = (*mInterface)->USBInterfaceClose(mInterface);
}

void OstrelUsbInterface::PreparePipes() {
  if (mInterface == nullptr) return;
  UInt8 endpointCount = 0;
  if (mStatus == kIOReturnSuccess) mStatus = (*mInterface)->GetNumEndpoints(mInterface, &endpointCount);

  // The lowest reference of each direction wins, whatever its transfer type; a direction taken
  // once (also by an earlier preparation) keeps its pipe.
  for (unsigned reference = 1; reference <= endpointCount; ++reference) {
    const UInt8 pipeRef = static_cast<UInt8>(reference);
    UInt8 direction = 0;
    UInt8 number = 0;
    UInt8 transferType = 0;
    UInt16 maxPacketSize = 0;
    UInt8 interval = 0;
    mStatus = (*mInterface)->GetPipeProperties(mInterface, pipeRef, &direction, &number, &transferType, &maxPacketSize,
                                               &interval);
    if (mStatus != kIOReturnSuccess) continue;
    if (direction == kUSBOut) {
      if (mOutPipeRef != 0) continue;
      mOutPipeRef = pipeRef;
      mOutTransferType = transferType;
      mOutMaxPacketSize = maxPacketSize;
    } else if (direction == kUSBIn) {
      if (mInPipeRef != 0) continue;
      mInPipeRef = pipeRef;
      mInTransferType = transferType;
      mInMaxPacketSize = maxPacketSize;
    } else {
      continue;
    }
    mStatus = (*mInterface)->ClearPipeStallBothEnds(mInterface, pipeRef);
  }

  // A block that is large enough already is kept: replacing it at every preparation would lose
  // the old one, and an armed read may still be writing into it. It has to grow only when the IN
  // pipe is first found, and no read can have been armed on the empty block before (its pipe
  // reference was 0), so the old one can go.
  if (mReadBuffer != nullptr && mReadBufferSize >= mInMaxPacketSize) return;
  free(mReadBuffer);
  mReadBuffer = static_cast<UInt8 *>(malloc(mInMaxPacketSize));
  mReadBufferSize = mReadBuffer != nullptr ? mInMaxPacketSize : 0;
}

UInt8 OstrelUsbInterface::GetNumberOfEndPoints() {
  UInt8 endpointCount = 0;
  if (mInterface != nullptr && mStatus == kIOReturnSuccess) {
    mStatus = (*mInterface)->GetNumEndpoints(mInterface, &endpointCount);
  }
  return endpointCount;
}

UInt8 OstrelUsbInterface::GetTransferTypeForInPipe() { return mInTransferType; }
UInt32 OstrelUsbInterface::GetMaxPacketSizeForInPipe() { return mInMaxPacketSize; }
UInt8 OstrelUsbInterface::GetTransferTypeForOutPipe() { return mOutTransferType; }
UInt32 OstrelUsbInterface::GetMaxPacketSizeForOutPipe() { return mOutMaxPacketSize; }
