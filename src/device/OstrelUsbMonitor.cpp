// The arrival monitor: one process-wide notification of the first match of a device with a given
// vendor and product ID, delivered through the run loop of the thread that installed it.
#include "OstrelUsbXface/OstrelUsbMonitor.h"

#include <vector>

IONotificationPortRef OstrelUsbMonitor::gNotifyPort = nullptr;
io_iterator_t OstrelUsbMonitor::gNotifIter = 0;
CFRunLoopSourceRef OstrelUsbMonitor::gRunLoopSource = nullptr;

namespace {

// A notification that a later MonitorDevice took the static members from. It keeps working, and
// the next DestroyNotification ends it with the latest one.
struct EarlierNotification {
  IONotificationPortRef port;
  CFRunLoopSourceRef source;
  io_iterator_t iterator;
};

std::vector<EarlierNotification> &earlierNotifications() {
  static std::vector<EarlierNotification> earlier;
  return earlier;
}

// Takes the notification out of the run loop, destroys its port (the source goes with it) and
// releases its iterator, each part only if there is one.
void endNotification(IONotificationPortRef port, CFRunLoopSourceRef source, io_iterator_t iterator) {
  if (source != nullptr) CFRunLoopRemoveSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
  if (port != nullptr) IONotificationPortDestroy(port);
  if (iterator != 0) IOObjectRelease(iterator);
}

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

  // The statics are about to name the new notification; the one they name now is remembered, so
  // that it still delivers and is not lost to DestroyNotification.
  if (gNotifyPort != nullptr || gRunLoopSource != nullptr || gNotifIter != 0) {
    earlierNotifications().push_back({gNotifyPort, gRunLoopSource, gNotifIter});
    gNotifyPort = nullptr;
    gRunLoopSource = nullptr;
    gNotifIter = 0;
  }
  gNotifyPort = IONotificationPortCreate(kIOMasterPortDefault);
  if (gNotifyPort == nullptr) {
    // Nobody else will consume the dictionary now.
    CFRelease(matching);
    return false;
  }
  gRunLoopSource = IONotificationPortGetRunLoopSource(gNotifyPort);
  if (gRunLoopSource == nullptr) {
    // Without a source on the run loop no arrival could ever reach the callback: installing the
    // notification anyway would report a monitor that never reports. The port stays until
    // DestroyNotification, as after any other half-finished install.
    CFRelease(matching);
    return false;
  }
  CFRunLoopAddSource(CFRunLoopGetCurrent(), gRunLoopSource, kCFRunLoopDefaultMode);

  const kern_return_t result =
      IOServiceAddMatchingNotification(gNotifyPort, kIOFirstMatchNotification, matching, callback, refCon, &gNotifIter);
  if (result != kIOReturnSuccess) return false;  // half installed until DestroyNotification

  // The devices attached already are in the iterator now; draining it also arms the
  // notification. This first call passes NULL, not the caller's refCon.
  callback(nullptr, gNotifIter);
  return true;
}

void OstrelUsbMonitor::DestroyNotification() {
  endNotification(gNotifyPort, gRunLoopSource, gNotifIter);
  gNotifyPort = nullptr;
  gRunLoopSource = nullptr;
  gNotifIter = 0;
  // Then every notification installed before the latest, oldest first.
  std::vector<EarlierNotification> earlier;
  earlier.swap(earlierNotifications());
  for (const EarlierNotification &notification : earlier) {
    endNotification(notification.port, notification.source, notification.iterator);
  }
}
