// Process-wide notification of arrivals of a device with a given vendor and product ID.
#ifndef OSTREL_USBMONITOR_H
#define OSTREL_USBMONITOR_H

#include "OstrelUsbXface/Export.h"
#include "OstrelUsbXface/platform/IOKitUSB.h"

class OSTREL_USB_API OstrelUsbMonitor {
 public:
  OstrelUsbMonitor() = delete;

  // A further MonitorDevice before DestroyNotification keeps the earlier notification delivering;
  // the static members name the latest, and DestroyNotification ends every one installed.
  static bool MonitorDevice(UInt16 vendorId, UInt16 productId, IOServiceMatchingCallback callback, void *refCon);
  static void DestroyNotification();

  static IONotificationPortRef gNotifyPort;
  static io_iterator_t gNotifIter;
  static CFRunLoopSourceRef gRunLoopSource;
};

#endif
