/**
 * @file OstrelUsbDeviceList.h
 * @brief OstrelUsbDeviceList, the attached devices that pass a filter, kept as user clients in an
 * array, with one embedded device object as the cursor over them.
 */
#ifndef OSTREL_USBDEVICELIST_H
#define OSTREL_USBDEVICELIST_H

#include "OstrelUsbXface/OstrelUsbConfiguration.h"

/**
 * @brief The attached USB devices that pass a filter given at construction: every device, the
 * devices of one vendor, of one vendor and product, or of one device class.
 *
 * The list is gathered once, when it is made: a device attached later never joins it (watch for
 * arrivals with OstrelUsbMonitor), a device detached later stays in it (its calls then fail with
 * `kIOReturnNoDevice`). Afterwards it can only shrink (RetainInList()). It makes no object per
 * device: one embedded OstrelUsbConfiguration, the cursor (#mConfiguration), is pointed at the
 * element the caller selects, and the pointers it hands out (the cursor, the cursor's interface
 * object) belong to the list and stay valid until it is destroyed.
 *
 * A device whose identity cannot be read never joins the list. At most 32,768 devices are kept.
 * One thread at a time.
 */
class OSTREL_USB_API OstrelUsbDeviceList {
 public:
  /**
   * @brief Gathers the attached devices that pass the filter, in registry order.
   *
   * The filter: with a non-zero @p productId, devices with that product ID and the vendor ID
   * @p firstValue (the flag is then ignored, and 0 is no wildcard); else with @p classFlag, the
   * devices whose device class (`bDeviceClass`) is @p firstValue (above 255 matches none); else
   * with a non-zero @p firstValue, the devices of that vendor; else every device. A device
   * whose identity read fails is left out.
   * @param firstValue a vendor ID, or a device class when @p classFlag is set.
   * @param productId a product ID, or 0.
   * @param classFlag whether @p firstValue is a device class.
   */
  OstrelUsbDeviceList(UInt16 firstValue, UInt16 productId, bool classFlag);
  /**
   * @brief Releases every device of the list; the one the cursor stands at is closed (whether or
   * not it was opened) and released last.
   */
  ~OstrelUsbDeviceList();
  /** @brief Not copyable: the list owns references. */
  OstrelUsbDeviceList(const OstrelUsbDeviceList &) = delete;
  /** @brief Not copyable: the list owns references. @return never returns. */
  OstrelUsbDeviceList &operator=(const OstrelUsbDeviceList &) = delete;

  /**
   * @brief How many devices the list holds.
   * @return the count.
   */
  UInt16 GetNumberOfDevicesFound();
  /**
   * @brief Points the cursor at the device at an index and returns the cursor.
   *
   * Every index gives the same object; only the device behind it changes. Nothing is read and no
   * reference is taken; an element the caller opened through the cursor stays open when the
   * cursor moves on. Outside 0 to count - 1 the cursor has no current device.
   * @param index position in the list, from 0.
   * @return the cursor (#mConfiguration), owned by the list: never destroy it.
   */
  OstrelUsbConfiguration *GetUsbDeviceConfiguration(SInt16 index);
  /**
   * @brief Keeps only the devices whose product ID is among the numbers given, in their order.
   *
   * An element whose product ID cannot be read is dropped. Afterwards the cursor stands at the
   * first element if it stayed, else at no device; on an empty list nothing happens.
   * @param productIds the caller's array of CFNumberRef product IDs (read as numbers from -32768
   *   to 65535 and compared by their low 16 bits; others are ignored). Empty removes every
   *   device.
   */
  void RetainInList(CFArrayRef productIds);
  /**
   * @brief Whether a product ID is missing from an array of numbers (RetainInList()'s test).
   * @param productId the product ID.
   * @param productIds the caller's array of CFNumberRef, as for RetainInList().
   * @return true when the product ID is not in the array (an empty array gives true).
   */
  bool WillRemoveFromList(UInt16 productId, CFArrayRef productIds);
  /**
   * @brief Finds the first device of the list whose serial number string equals the one given
   * and stands the cursor's interface object at that device's first interface of a class.
   *
   * Only the first device with that serial number is tried, also when it lacks an interface of
   * the class. Whole strings are compared; an empty serial number matches a device without one.
   * The interface is not opened. Afterwards the cursor stands at the matching device, or at the
   * last device when none matched.
   * @param serialNumber the serial number, the caller's string.
   * @param interfaceClass interface class, for example 7 (printer).
   * @return the cursor's interface object (owned by the list: never destroy it), or NULL.
   */
  OstrelUsbInterface *GetUsbInterfaceHandleWithSerialNumber(CFStringRef serialNumber, UInt8 interfaceClass);
  /** @brief Prints the list's array of devices to standard error (CFShow()). */
  void ShowDeviceList();

 protected:
  /** The devices of the list: IOUSBDeviceInterface ** values, one reference each. */
  CFMutableArrayRef mDevices;
  /** The cursor over the devices. */
  OstrelUsbConfiguration mConfiguration;

 private:
  // Whether the cursor's current device passes the filter given at construction.
  bool PassesFilter(UInt16 firstValue, UInt16 productId, bool classFlag);
  IOUSBDeviceInterface **DeviceAt(CFIndex index) const;
  CFIndex Count() const;
};

#endif
