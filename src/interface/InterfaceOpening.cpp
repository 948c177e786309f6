// Opening and closing the current interface, preparing its pipes, the pipe getters and the
// object's destruction.
#include <cstdlib>

#include "AsyncDelivery.h"
#include "OstrelUsbXface/OstrelUsbInterface.h"
#include "UserClientRelease.h"

using ostrel::interface::recordDestroyed;
using ostrel::interface::releaseUserClient;

namespace {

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
  // Nothing to open is no success: kept, so that the calls that wait for a clean status refuse.
  if (mInterface == nullptr) {
    mStatus = kIOReturnNoDevice;
    return mStatus;
  }
  mStatus = (*mInterface)->USBInterfaceOpen(mInterface);
  if (mStatus != kIOReturnSuccess) return mStatus;

  UInt8 interfaceNumber = 0;
  UInt8 interfaceClass = 0;
  mStatus = (*mInterface)->GetInterfaceClass(mInterface, &interfaceClass);
  // Of a vendor-specific device only the first interface carries the data pipes.
  if (interfaceClass == kUSBVendorSpecificInterfaceClass)
    mStatus = (*mInterface)->GetInterfaceNumber(mInterface, &interfaceNumber);
  if (mStatus == kIOReturnSuccess) {
    // Pipes taken from an interface the object has since stepped away from name nothing here.
    if (mPipesClient != mClientSerial) {
      ForgetPipes();
      mPipesClient = mClientSerial;
    }
    if (interfaceNumber == 0) PreparePipes();
  }
  // A caller told of a failure does not close: give the claim back here, or the interface stays
  // held against every later open. The failure is what the caller hears.
  if (mStatus != kIOReturnSuccess) (*mInterface)->USBInterfaceClose(mInterface);
  return mStatus;
}

void OstrelUsbInterface::ForgetPipes() {
  mInPipeRef = 0;
  mOutPipeRef = 0;
  mInTransferType = 0;
  mInMaxPacketSize = 0;
  mOutTransferType = 0;
  mOutMaxPacketSize = 0;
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
    mStatus =
        (*mInterface)
            ->GetPipeProperties(mInterface, pipeRef, &direction, &number, &transferType, &maxPacketSize, &interval);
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
  // the old one, and an armed read may still be writing into it. It has to grow only when an IN
  // pipe is taken: the first time, when no read can have been armed on the empty block (its pipe
  // reference was 0), or on another interface, when the reads armed on the block belonged to a
  // client that was given back (which ended them); either way the old one can go.
  if (mReadBuffer != nullptr && mReadBufferSize >= mInMaxPacketSize) return;
  free(mReadBuffer);
  // Never a request for 0 bytes, which may come back NULL and leave a pipe of packet size 0 (or
  // an interface without IN pipe) with no buffer at all.
  mReadBuffer = static_cast<UInt8 *>(malloc(mInMaxPacketSize != 0 ? mInMaxPacketSize : 1));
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
UInt8 OstrelUsbInterface::GetInPipeRef() const { return mInPipeRef; }
UInt8 OstrelUsbInterface::GetOutPipeRef() const { return mOutPipeRef; }
