/**
 * @file OstrelUsbMonitor.h
 * @brief OstrelUsbMonitor, process-wide notification of arrivals of a device with a given vendor
 * and product ID.
 */
#ifndef OSTREL_USBMONITOR_H
#define OSTREL_USBMONITOR_H

#include "OstrelUsbXface/Export.h"
#include "OstrelUsbXface/platform/IOKitUSB.h"

/**
 * @brief Calls back, through the run loop of the thread that asked, when a device with a given
 * vendor and product ID is attached. Static members only: the monitor is process-wide and
 * unguarded.
 *
 * Use it from one thread: MonitorDevice(), then run that thread's run loop in the default mode
 * to receive the callbacks, then DestroyNotification() on the same thread.
 */
class OSTREL_USB_API OstrelUsbMonitor {
 public:
  /** @brief No instances. */
  OstrelUsbMonitor() = delete;

  /**
   * @brief Installs a notification for the first match of devices with this vendor and product
   * ID on the calling thread's run loop (default mode), and calls the callback once at once.
   *
   * The first call of the callback happens inside MonitorDevice(), before it returns, with a
   * NULL `refCon` (not the caller's) and an iterator over the matching devices attached already;
   * later calls come from the run loop with the caller's @p refCon whenever a matching device is
   * attached. The callback must step the iterator to its end (the notification is armed again
   * only then) and must not release it. 0 is no wildcard.
   *
   * A further MonitorDevice() before DestroyNotification() keeps the earlier notification
   * delivering; the static members name the latest, and DestroyNotification() ends every one
   * installed.
   * @param vendorId vendor ID.
   * @param productId product ID.
   * @param callback called with a `refCon` and the iterator of matching device services (each
   *   service the iterator yields is the callback's to release with IOObjectRelease()).
   * @param refCon handed to the callbacks from the run loop (not to the first one).
   * @return true when the notification is installed; false when the matching dictionary, the
   *   port, the port's run-loop source or the notification could not be made (the platform's
   *   status is not kept). After a
   *   failed notification the port stays on the run loop until DestroyNotification().
   */
  static bool MonitorDevice(UInt16 vendorId, UInt16 productId, IOServiceMatchingCallback callback, void *refCon);
  /**
   * @brief Ends every notification installed: removes the sources from the calling thread's run
   * loop, destroys the ports and releases the iterators. Does nothing when none is installed.
   */
  static void DestroyNotification();

  /** The notification port of the latest notification; NULL when none is installed. */
  static IONotificationPortRef gNotifyPort;
  /** The iterator of the latest notification; 0 when none is installed. */
  static io_iterator_t gNotifIter;
  /** The run-loop source of the latest notification's port; NULL when none is installed. */
  static CFRunLoopSourceRef gRunLoopSource;
};

#endif
