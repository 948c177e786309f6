/**
 * @file OstrelUsbConfiguration.h
 * @brief OstrelUsbConfiguration, one attached USB device as a whole: discovery, opening,
 * identity, its vendor-specific interface, descriptor and string requests, and the controller's
 * reset request.
 */
#ifndef OSTREL_USBCONFIGURATION_H
#define OSTREL_USBCONFIGURATION_H

#include "OstrelUsbXface/OstrelUsbInterface.h"
#include "OstrelUsbXface/OstrelUsbXfaceBase.h"

/**
 * @brief One attached USB device as a whole, reached through the platform's device user client.
 *
 * Like every service object it is a cursor, here over USB device services: FindDevice() and
 * GetNextDevice() move its *current device*. It embeds one OstrelUsbInterface
 * (#mInterfaceObject) through which FindDeviceInterface() reaches an interface of the current
 * device; that object belongs to this one and is never destroyed by the caller.
 *
 * Requests on the default pipe (descriptors, strings, the vendor request 0xA0) block the
 * calling thread until the device answers. One thread at a time.
 */
class OSTREL_USB_API OstrelUsbConfiguration : public OstrelUsbXface {
 public:
  /**
   * @brief Makes an object whose iterator runs over every USB device service, and when both IDs
   * are non-zero, stands it at the first device with that identity (FindDevice()).
   * @param vendorId vendor ID; compared exactly.
   * @param productId product ID; compared exactly.
   */
  OstrelUsbConfiguration(UInt16 vendorId, UInt16 productId);
  /**
   * @brief Closes and releases the current device (whether or not it was opened), destroys the
   * embedded interface object, then releases the iterator and service.
   */
  ~OstrelUsbConfiguration() override;

  /**
   * @brief Opens the current device.
   *
   * On Linux an open of the whole device is not exclusive; exclusivity shows when an interface
   * is opened.
   * @return `kIOReturnSuccess`; `kIOReturnNoDevice` without a current device (no request made,
   *   also stored in #mStatus); otherwise the platform's failure. Also left in #mStatus.
   */
  IOReturn Open() override;
  /**
   * @brief Closes the current device; the object keeps it and can open it again.
   *
   * The close's status is neither stored nor reported: #mStatus is unchanged.
   */
  void Close() override;

  /**
   * @brief Searches, from the first device service, for the first device with exactly this
   * vendor and product ID and makes it the current device.
   *
   * Comparisons are exact (0 is no wildcard). A device whose vendor or product ID cannot be read
   * is passed over. The search ends at the first service whose user client cannot be made
   * (#mStatus then holds why).
   * @param vendorId vendor ID.
   * @param productId product ID.
   * @return the new current device's user client, owned by the object, or NULL when none
   *   matched (the object then has no current device).
   */
  IOUSBDeviceInterface **FindDevice(UInt16 vendorId, UInt16 productId);
  /**
   * @brief One step of the cursor: makes the next device service's user client current, whatever
   * its identity.
   * @return the new current device's user client, or NULL at the end of the iterator or when the
   *   user client cannot be made.
   */
  IOUSBDeviceInterface **GetNextDevice();
  /**
   * @brief Part of a step: makes the plug-in of the current service.
   * @return the plug-in, held only until GetDeviceConfiguration() queries it, or NULL.
   */
  IOCFPlugInInterface **GetIoHandleForService();
  /**
   * @brief Part of a step: queries the held plug-in for the device user client and releases the
   * plug-in.
   * @return the user client that became current, or NULL.
   */
  IOUSBDeviceInterface **GetDeviceConfiguration();
  /**
   * @brief Makes a device user client the current device, without a platform call.
   *
   * Takes the client as the object's own (released when replaced or at destruction); the client
   * it replaces is released, except a device list's element, which is only let go.
   * @param device a device user client, or NULL for no current device.
   * @return this object.
   */
  OstrelUsbConfiguration *Initialize(IOUSBDeviceStruct **device);
  /**
   * @brief Reads the current device's class (`bDeviceClass`; 0 for a device that declares its
   * classes per interface).
   * @return the class, or 0 without a current device.
   */
  UInt8 GetDeviceClass();
  /**
   * @brief Reads the current device's vendor ID.
   * @return the vendor ID; without a current device the one read last (no request made).
   */
  UInt16 GetDeviceVendor();
  /**
   * @brief Reads the current device's product ID.
   * @return the product ID; without a current device the one read last (no request made).
   */
  UInt16 GetDeviceProduct();
  /**
   * @brief Reads the current device's USB location ID from its user client, as
   * OstrelUsbInterface::GetLocationID() reads an interface's.
   *
   * Beside the identity getters: a device without interfaces (one left unconfigured, say) has a
   * location too, and this reaches it without an interface of the device.
   * @return the location ID (bus number in the top 8 bits, then one 4-bit nibble per hub port on
   *   the path); 0 without a current device (no platform call is made) or when the read fails,
   *   whose status is left in #mStatus.
   */
  UInt32 GetLocationID();
  /**
   * @brief Stands the embedded interface object at the current device's first interface of a
   * class (any subclass, protocol and alternate setting).
   *
   * The interface is found, not opened: open it with OstrelUsbInterface::Open(). The embedded
   * object's earlier interface is released.
   * @param interfaceClass interface class, for example 255 (vendor-specific).
   * @return the embedded interface object (#mInterfaceObject, owned by this object), or NULL
   *   without a current device or when the device has no interface of that class.
   */
  OstrelUsbInterface *FindDeviceInterface(UInt8 interfaceClass);

  // descriptor and vendor requests
  /**
   * @brief Reads a standard descriptor of the current device with GET_DESCRIPTOR.
   * @param type descriptor type (1 device, 2 configuration, 3 string).
   * @param index descriptor index (below 256).
   * @param wIndex the request's `wIndex` (the language ID for strings).
   * @param buffer at least @p length bytes, the caller's.
   * @param length bytes asked for.
   * @return bytes transferred, 0 without a current device; the request's status is in #mStatus.
   */
  UInt32 GetDescriptor(UInt8 type, UInt16 index, UInt16 wIndex, void *buffer, UInt16 length);
  /**
   * @brief Reads a whole string descriptor: its two-byte header, then as many bytes as it says.
   * @param index string index.
   * @param languageId language ID; 0 means 0x0409 (English, United States).
   * @param buffer at least 255 bytes, the caller's.
   * @return bytes of the descriptor transferred (header included), 0 without a current device or
   *   when the header reads a length of 0.
   */
  UInt32 GetStringDescriptor(UInt16 index, UInt16 languageId, void *buffer);
  /**
   * @brief Appends the UTF-16 code units of a string descriptor's bytes to a string.
   *
   * Bytes from offset 2 on are taken as little-endian code units; an odd last byte becomes a
   * unit with high byte 0. Nothing is appended for 2 bytes or fewer.
   * @param string the caller's string, appended to.
   * @param length the descriptor's byte count (header included).
   * @param buffer the descriptor's bytes.
   */
  void ProcessDeviceString(CFMutableStringRef string, UInt32 length, UInt8 *buffer);
  /**
   * @brief Appends the current device's serial number string to a string.
   *
   * Reads the device descriptor, then the string it names. Appends nothing, and asks for no
   * string, when the device has no serial number, when the device descriptor read fails or
   * comes back short, or without a current device. Calling twice appends twice.
   * @param string the caller's string (created and released by the caller), appended to.
   */
  void GetDeviceSerialNumberString(CFMutableStringRef string);
  /**
   * @brief Appends the current device's product string to a string, as
   * GetDeviceSerialNumberString() does.
   * @param string the caller's string, appended to.
   */
  void GetDeviceProductString(CFMutableStringRef string);
  /**
   * @brief Appends the current device's manufacturer string to a string, as
   * GetDeviceSerialNumberString() does.
   * @param string the caller's string, appended to.
   */
  void GetDeviceManufacturerString(CFMutableStringRef string);
  /**
   * @brief Writes bytes into the memory of the device's USB controller with the vendor request
   * 0xA0 (`bmRequestType` 0x40).
   * @param address target address in the controller's memory (the request's `wValue`).
   * @param data the bytes, the caller's.
   * @param length byte count.
   * @return the request's status, also left in #mStatus; #mStatus unchanged without a current
   *   device.
   */
  IOReturn WriteToDevice(UInt16 address, UInt8 *data, UInt16 length);
  /**
   * @brief Restarts the device's controller: writes 1 to its CPU control register at 0x7F92
   * (hold the processor in reset), then 0 (let it run).
   *
   * When the first write fails, "WriteToDevice reset returned err 0x..." goes to standard error
   * and the object closes and gives up its current device; the second write is not sent. When
   * only the second fails, "WriteToDevice run returned err 0x..." goes to standard output and
   * the device stays current. Only the current device is ever reset: a device list admits no
   * device whose identity could not be read.
   * @return `kIOReturnSuccess` after both writes; `kIOReturnNoDevice` without a current device
   *   (no request made, also stored); otherwise the failing write's status. Also left in
   *   #mStatus.
   */
  IOReturn DownloadToDevice();

 protected:
  friend class OstrelUsbDeviceList;

  /** User client of the current device; NULL means none. */
  IOUSBDeviceInterface **mDevice;
  /** The 18-byte device descriptor as the string getters read it last. */
  UInt8 mDeviceDescriptor[18];
  /** The interface object FindDeviceInterface() stands at an interface of the current device. */
  OstrelUsbInterface mInterfaceObject;

 private:
  // A device list points its cursor at user clients whose one reference stays the list's. While
  // mDevice is that borrowed client, the object never releases it: stepping on, giving the device
  // up after a refused reset, or a failed confirmation only let go of it. Any other client in
  // mDevice is the object's own.
  IOUSBDeviceInterface **mBorrowedDevice;

  bool OwnsDevice() const { return mDevice != nullptr && mDevice != mBorrowedDevice; }
  // Lets go of the current device: releases it when it is the object's own, then clears it.
  void DropDevice();
  // Points the object at a client whose reference another owner keeps (the device list).
  void BorrowDevice(IOUSBDeviceInterface **device);
};

#endif
