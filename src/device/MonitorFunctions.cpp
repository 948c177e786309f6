// The C functions of the arrival monitor.
#include "OstrelUsbXface/OstrelUsbXface.h"

SInt32 UsbMonitorMonitorDevice(UInt16 vendorId, UInt16 productId, IOServiceMatchingCallback callback, void *refCon) {
  return OstrelUsbMonitor::MonitorDevice(vendorId, productId, callback, refCon) ? 1 : 0;
}

void UsbMonitorDestroyNotification(void) { OstrelUsbMonitor::DestroyNotification(); }
