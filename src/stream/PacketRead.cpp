// The multi-packet read: one transfer of many IN packets, where Read asks for one per transfer, so
// that a long answer costs the host one round trip instead of one per packet.
#include "OstrelUsbXface/OstrelUsbStream.h"
#include "interface/StallRecovery.h"

IOReturn OstrelUsbInterface::ReadPackets(UInt8 *buffer, UInt32 maxBytes, UInt32 *received, UInt32 noDataTimeout,
                                         UInt32 completionTimeout) {
  if (received != nullptr) *received = 0;
  if (mInterface == nullptr || mInPipeRef == 0) return kIOReturnError;
  const UInt32 packetSize = mInMaxPacketSize;
  // A transfer ends early only at a short packet if every packet finds room for its whole size.
  if (buffer == nullptr || packetSize == 0 || maxBytes < packetSize) return kIOReturnBadArgument;
  UInt32 size = maxBytes - maxBytes % packetSize;
  // The platform leaves the buffer and the size alone when the transfer fails.
  const IOReturn status =
      (*mInterface)->ReadPipeTO(mInterface, mInPipeRef, buffer, &size, noDataTimeout, completionTimeout);
  if (ostrel::interface::clearingMayCure(status)) {
    // So that the next read finds the pipe working; the caller is told what the transfer met.
    (*mInterface)->ClearPipeStallBothEnds(mInterface, mInPipeRef);
  }
  if (status != kIOReturnSuccess) return status;
  if (received != nullptr) *received = size;
  return kIOReturnSuccess;
}

IOReturn OstrelUsbInterface::ReadPackets(CFMutableDataRef data, UInt32 maxBytes, UInt32 noDataTimeout,
                                         UInt32 completionTimeout) {
  if (mInterface == nullptr || mInPipeRef == 0) return kIOReturnError;
  if (data == nullptr || mInMaxPacketSize == 0 || maxBytes < mInMaxPacketSize) return kIOReturnBadArgument;
  const CFIndex before = CFDataGetLength(data);
  const UInt32 room = maxBytes - maxBytes % mInMaxPacketSize;
  // The data object's own bytes are read into, past what it holds; on failure it is cut back.
  CFDataSetLength(data, before + room);
  if (CFDataGetLength(data) != before + room) {
    CFDataSetLength(data, before);
    return kIOReturnNoMemory;
  }
  UInt32 received = 0;
  const IOReturn status =
      ReadPackets(CFDataGetMutableBytePtr(data) + before, room, &received, noDataTimeout, completionTimeout);
  CFDataSetLength(data, before + received);
  return status;
}

extern "C" {

IOReturn UsbInterfaceReadPackets(UsbInterfaceHandle handle, UInt32 *received, void *buffer, UInt32 maxBytes,
                                 UInt32 noDataTimeout, UInt32 completionTimeout) {
  return handle->ReadPackets(static_cast<UInt8 *>(buffer), maxBytes, received, noDataTimeout, completionTimeout);
}

IOReturn UsbInterfaceReadPacketsIntoData(UsbInterfaceHandle handle, CFMutableDataRef data, UInt32 maxBytes,
                                         UInt32 noDataTimeout, UInt32 completionTimeout) {
  return handle->ReadPackets(data, maxBytes, noDataTimeout, completionTimeout);
}

}  // extern "C"
