/**
 * @file OstrelUsbXfaceBase.h
 * @brief OstrelUsbXface, the abstract root of the two service objects: a cursor over registry
 * services of one kind.
 */
#ifndef OSTREL_USBXFACE_BASE_H
#define OSTREL_USBXFACE_BASE_H

#include "OstrelUsbXface/Export.h"
#include "OstrelUsbXface/platform/IOKitUSB.h"

/**
 * @brief The abstract root of OstrelUsbInterface (one USB interface) and OstrelUsbConfiguration
 * (one USB device as a whole).
 *
 * A service object is a cursor: it holds an iterator over registry services of one kind, the
 * service where it stopped, and that service's user client (kept by the derived class). Its
 * searches and steps move the cursor, replacing the current service.
 *
 * Status: every platform call the object makes that returns a status leaves that status in
 * #mStatus, so GetStatus() tells the outcome of the latest one, whichever method made it. 0
 * (`kIOReturnSuccess`) is success. Some operations refuse to act while #mStatus holds a failure
 * (OstrelUsbInterface::Read, the endpoint count, the sized asynchronous read) until a later call
 * of the same object stores 0 again, for example a successful Open() or identity read.
 *
 * Threads: an object is used by one thread at a time; it takes no lock and starts no thread.
 * Every call blocks its thread until the platform answers.
 */
class OSTREL_USB_API OstrelUsbXface {
 public:
  /** @brief Makes an object with no dictionary, iterator or service and #mStatus 0. */
  OstrelUsbXface();
  /**
   * @brief Releases the matching dictionary, iterator and service the object still holds.
   *
   * A derived class's destructor runs first and closes and releases its user client.
   */
  virtual ~OstrelUsbXface();
  /** @brief Not copyable: an object owns platform references. */
  OstrelUsbXface(const OstrelUsbXface &) = delete;
  /** @brief Not copyable: an object owns platform references. @return never returns. */
  OstrelUsbXface &operator=(const OstrelUsbXface &) = delete;

  /**
   * @brief Opens the current interface or device for exclusive use (OstrelUsbInterface::Open(),
   * OstrelUsbConfiguration::Open()).
   * @return the outcome, also left in #mStatus; `kIOReturnNoDevice` without a current interface or
   *   device; `kIOReturnExclusiveAccess` while another client holds it.
   */
  virtual IOReturn Open() = 0;
  /** @brief Closes what Open() opened; the object stays at its current interface or device. */
  virtual void Close() = 0;

  /**
   * @brief The status of the object's latest platform call (#mStatus).
   * @return `kIOReturnSuccess` (0) or the platform's failure code, unchanged.
   */
  IOReturn GetStatus();
  /**
   * @brief Turns a held matching dictionary into the object's iterator and returns it.
   *
   * The constructors of the derived classes do this themselves, so on a constructed object it
   * makes no platform call and leaves #mStatus alone.
   * @return the iterator, or 0 when none could be made (the reason is in #mStatus).
   */
  io_iterator_t GetIterator();
  /**
   * @brief Steps the iterator to its next service, replacing the current service.
   * @return the new current service, 0 at the end of the iterator; without an iterator the
   *   current service unchanged. The service belongs to the object.
   */
  io_service_t GetUsbHandleForDevice();
  /**
   * @brief Opens, and while another client holds the interface or device, waits one second and
   * tries again.
   *
   * Only `kIOReturnExclusiveAccess` is retried; success and every other failure end the wait at
   * once. A count n of 0 or more allows at most n + 1 attempts with a one-second sleep between
   * two attempts (none after the last); 0 or less means exactly one attempt.
   * @param retryCount how many times to wait one second and try again.
   * @return the last Open()'s status, also left in #mStatus: `kIOReturnSuccess`,
   *   `kIOReturnExclusiveAccess` when the other client still held it at the last attempt, or the
   *   failure that ended the wait.
   */
  IOReturn WaitForDeviceToOpen(SInt16 retryCount);

 protected:
  /** Status of the object's latest platform call that returns one; 0 is success. */
  IOReturn mStatus;
  /** Matching dictionary, held only until it becomes #mIterator. */
  CFMutableDictionaryRef mMatchingDict;
  /** Iterator over the matching services; 0 means none. Owned. */
  io_iterator_t mIterator;
  /** Plug-in of the current service, held only while its user client is queried. */
  IOCFPlugInInterface **mPlugIn;
  /** Score the platform returned with the plug-in. */
  SInt32 mScore;
  /** Service the iterator produced last; 0 means none. Owned. */
  io_service_t mService;
  /** Vendor ID read last from the current interface or device. */
  UInt16 mVendorId;
  /** Product ID read last from the current interface or device. */
  UInt16 mProductId;
};

#endif
