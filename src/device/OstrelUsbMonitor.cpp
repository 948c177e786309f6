// The arrival monitor: one process-wide notification of the first match of a device with a given
// vendor and product ID, delivered through the run loop of the thread that installed it.
#include "OstrelUsbXface/OstrelUsbMonitor.h"

IONotificationPortRef OstrelUsbMonitor::gNotifyPort = nullptr;
io_iterator_t OstrelUsbMonitor::gNotifIter = 0;
CFRunLoopSourceRef OstrelUsbMonitor::gRunLoopSource = nullptr;

namespace {

// Puts the ID under the key as a 32-bit number. The dictionary keeps its own reference, so ours
// is given back at once. False when no number could be made: a dictionary without the key would
// match devices of every vendor or product.
bool setMatchingValue(CFMutableDictionaryRef matching, CFStringRef key, UInt16 id) {
  const SInt32 value = id;
  CFNumberRef number = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &value);
  if (number == nullptr) return false;
  CFDictionarySetValue(matching, key, number);
  CFRelease(number);
  return true;
}

}  // namespace

bool OstrelUsbMonitor::MonitorDevice(UInt16 vendorId, UInt16 productId, IOServiceMatchingCallback callback,
                                     void *refCon) {
  CFMutableDictionaryRef matching = IOServiceMatching(kIOUSBDeviceClassName);
  if (matching == nullptr) return false;
  // The platform filters by vendor and product; 0 is a value like any other.
  if (!setMatchingValue(matching, CFSTR(kUSBVendorID), vendorId) ||
      !setMatchingValue(matching, CFSTR(kUSBProductID), productId)) {
    CFRelease(matching);
    return false;
  }

  gNotifyPort = IONotificationPortCreate(kIOMasterPortDefault);
  if (gNotifyPort == nullptr) {
    // Nobody else will consume the dictionary now.
    CFRelease(matching);
    return false;
  }
  gRunLoopSource = IONotificationPortGetRunLoopSource(gNotifyPort);
  CFRunLoopAddSource(CFRunLoopGetCurrent(), gRunLoopSource, kCFRunLoopDefaultMode);

  const kern_return_t result = IOServiceAddMatchingNotification(gNotifyPort, kIOFirstMatchNotification, matching,
                                                                callback, refCon, &gNotifIter);
  if (result != kIOReturnSuccess) return false;  // half installed until DestroyNotification

  // The devices attached already are in the iterator now; draining it also arms the
  // notification. This first call passes NULL, not the caller's refCon.
  callback(nullptr, gNotifIter);
  return true;
}

void OstrelUsbMonitor::DestroyNotification() {
  if (gRunLoopSource != nullptr) CFRunLoopRemoveSource(CFRunLoopGetCurrent(), gRunLoopSource, kCFRunLoopDefaultMode);
  if (gNotifyPort != nullptr) IONotificationPortDestroy(gNotifyPort);
  // The source went away with the port.
  gNotifyPort = nullptr;
  gRunLoopSource = nullptr;
  if (gNotifIter != 0) {
    IOObjectRelease(gNotifIter);
    gNotifIter = 0;
  }
}
