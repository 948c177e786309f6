/**
 * @file OstrelUsbXface.h
 * @brief OstrelUsbXface: USB transport for printer drivers and utilities. The C interface:
 * handle functions that create the library's objects, forward to their methods and hand results
 * back, and the trace log. C++ callers also get the five classes.
 *
 * Ownership: handles made by a Create function are the caller's and go back through the
 * matching Release function (which accepts NULL). Handles handed out by a container (the
 * embedded interface of a configuration, the cursor of a device list) belong to the container,
 * stay valid until it is released, and are never released themselves. Every other function
 * needs a valid handle and valid pointers; none checks them.
 *
 * Out-pointers come right after the handle. A getter writes its value through its out-pointer
 * and also returns it; a function that finds something writes the pointer, or NULL, and also
 * returns it. Why nothing was found is in the object's status, which the C interface does not
 * expose except through the functions that return an IOReturn.
 *
 * Units: timeouts and time budgets in milliseconds, sizes in bytes, retry counts in one-second
 * waits. Statuses: `kIOReturnSuccess` (0) or a failure code; docs/api.md has the table of every
 * status the library returns, what it means and what to do.
 *
 * Threads and run loop: the library starts no thread and takes no lock; a handle is used by one
 * thread at a time, and every call blocks that thread until the platform answers. Asynchronous
 * completions and arrival notifications come through the run loop of the thread that armed
 * them, in the default mode, while that thread runs it (CFRunLoopRunInMode()).
 *
 * Programs choose the bus (real devices, the sample printer, a simulated bus) with the functions
 * of OstrelUsbXface/platform/BusSelection.h; the library itself reads no configuration.
 *
 * Language: the C interface needs C99 or later (it uses stdint.h and stdbool.h); the classes
 * need C++17.
 */
#ifndef OSTREL_USBXFACE_H
#define OSTREL_USBXFACE_H

#include "OstrelUsbXface/Export.h"
#include "OstrelUsbXface/OstrelTrace.h"
#include "OstrelUsbXface/platform/CoreFoundation.h"
#include "OstrelUsbXface/platform/IOKitUSB.h"

#ifdef __cplusplus
class OstrelUsbInterface;
class OstrelUsbConfiguration;
class OstrelUsbDeviceList;
/** @brief An interface object (OstrelUsbInterface), as C sees it. */
typedef OstrelUsbInterface *UsbInterfaceHandle;
/** @brief A device object (OstrelUsbConfiguration), as C sees it. */
typedef OstrelUsbConfiguration *UsbConfigurationHandle;
/** @brief A device list (OstrelUsbDeviceList), as C sees it. */
typedef OstrelUsbDeviceList *UsbDeviceListHandle;
extern "C" {
#else
typedef struct OstrelUsbInterface *UsbInterfaceHandle;
typedef struct OstrelUsbConfiguration *UsbConfigurationHandle;
typedef struct OstrelUsbDeviceList *UsbDeviceListHandle;
#endif

/* ---- interface handles: discovery ---- */
/** @name Interface handles: discovery
 * An interface handle is a cursor over the system's USB interfaces; finding and stepping move its
 * current interface (releasing the one before without closing it: close first).
 * @{ */
/**
 * @brief Makes an interface handle and, when all three values are non-zero, stands it at the
 * first interface with that identity.
 *
 * Whether one was found is not reported here: create with zeros and search with
 * UsbInterfaceFindInterface(), which says.
 * @param vendorId vendor ID of the device; compared exactly (0 is no wildcard).
 * @param productId product ID of the device; compared exactly.
 * @param interfaceClass interface class, for example 7 (printer) or 255 (vendor-specific).
 * @return the new handle, the caller's to release with ReleaseUsbInterface().
 */
OSTREL_USB_API UsbInterfaceHandle CreateUsbInterface(UInt16 vendorId, UInt16 productId, UInt8 interfaceClass);
/**
 * @brief Closes the handle's current interface (whether or not it was open), releases it and
 * destroys the handle.
 *
 * The interface's event source is not removed from the run loop: call
 * UsbInterfaceDisarmAsyncReadCallback() first when a read was registered.
 * @param handle a handle from CreateUsbInterface(), or NULL (nothing happens). Never a handle a
 *   container handed out.
 */
OSTREL_USB_API void ReleaseUsbInterface(UsbInterfaceHandle handle);
/**
 * @brief Searches, from the first interface, for the first one with exactly this identity.
 * @param handle the handle, which moves to the interface found.
 * @param vendorId vendor ID; compared exactly.
 * @param productId product ID; compared exactly.
 * @param interfaceClass interface class; compared exactly.
 * @return 1 when an interface matched (it is now the handle's current one), 0 when none did.
 */
OSTREL_USB_API Boolean UsbInterfaceFindInterface(UsbInterfaceHandle handle, UInt16 vendorId, UInt16 productId,
                                                 UInt8 interfaceClass);
/**
 * @brief Moves the handle on to the next interface with the same vendor ID, product ID and class
 * as its current one (OstrelUsbInterface::FindNextInterface()).
 * @param handle the handle, which moves; use it, not the pointer returned, for further calls.
 * @param interface where to write the platform's user client of the interface found, or NULL.
 *   It belongs to the handle and is valid until the handle moves on or is released.
 * @return the same pointer as written.
 */
OSTREL_USB_API IOUSBInterfaceInterface190 **UsbInterfaceGetNextInterfaceHandle(UsbInterfaceHandle handle,
                                                                               IOUSBInterfaceInterface190 ***interface);
/**
 * @brief Moves the handle to the interface at a USB location ID, searching from the first.
 * @param handle the handle, which moves.
 * @param interface where to write the platform's user client of the interface found, or NULL;
 *   it belongs to the handle.
 * @param locationId the location ID (bus number in the top 8 bits, then one 4-bit nibble per hub
 *   port).
 * @return the same pointer as written.
 */
OSTREL_USB_API IOUSBInterfaceInterface190 **UsbInterfaceGetInterfaceHandleWithLocationID(
    UsbInterfaceHandle handle, IOUSBInterfaceInterface190 ***interface, UInt32 locationId);
/**
 * @brief Reads the vendor ID of the device that carries the current interface.
 * @param handle the handle.
 * @param vendorId where to write it.
 * @return the vendor ID; without a current interface the one read last (no platform call).
 */
OSTREL_USB_API UInt16 UsbInterfaceGetVendorId(UsbInterfaceHandle handle, UInt16 *vendorId);
/**
 * @brief Reads the product ID of the device that carries the current interface.
 * @param handle the handle.
 * @param productId where to write it.
 * @return the product ID; without a current interface the one read last (no platform call).
 */
OSTREL_USB_API UInt16 UsbInterfaceGetProductId(UsbInterfaceHandle handle, UInt16 *productId);
/**
 * @brief Reads the current interface's class (the interface's, not the device's).
 * @param handle the handle.
 * @param interfaceClass where to write it.
 * @return the class, 0 without a current interface.
 */
OSTREL_USB_API UInt8 UsbInterfaceGetDeviceClass(UsbInterfaceHandle handle, UInt8 *interfaceClass);
/**
 * @brief Reads the current interface's USB location ID.
 * @param handle the handle.
 * @param locationId where to write it.
 * @return the location ID, 0 without a current interface.
 */
OSTREL_USB_API UInt32 UsbInterfaceGetLocationID(UsbInterfaceHandle handle, UInt32 *locationId);
/** @} */

/* ---- interface handles: opening and pipes ---- */
/** @name Interface handles: opening and pipes
 * @{ */
/**
 * @brief Opens the current interface for exclusive use, finds its IN and OUT pipes, clears
 * their stalls and allocates the read buffer (OstrelUsbInterface::Open()).
 *
 * A failed open leaves nothing claimed.
 * @param handle the handle.
 * @return `kIOReturnSuccess`; `kIOReturnNoDevice` without a current interface (nothing was
 *   found); `kIOReturnExclusiveAccess` while another program holds it (see
 *   UsbInterfaceWaitForDeviceToOpen()); otherwise the platform's failure.
 */
OSTREL_USB_API IOReturn UsbInterfaceOpen(UsbInterfaceHandle handle);
/**
 * @brief Aborts what is pending on the IN pipe, clears both pipes' stalls and gives the
 * interface back; the handle stays at its interface and can open it again.
 * @param handle the handle.
 * @return the status of giving the interface back; without a current interface the handle's
 *   status unchanged (nothing done).
 */
OSTREL_USB_API IOReturn UsbInterfaceClose(UsbInterfaceHandle handle);
/**
 * @brief Opens the current interface, waiting one second and trying again while another client
 * holds it.
 * @param handle the handle.
 * @param retryCount how many one-second waits at most (0 or less: one attempt only).
 * @return the last attempt's status, as UsbInterfaceOpen(); `kIOReturnExclusiveAccess` when the
 *   other client still held it at the end.
 */
OSTREL_USB_API IOReturn UsbInterfaceWaitForDeviceToOpen(UsbInterfaceHandle handle, SInt16 retryCount);
/**
 * @brief The IN pipe's maximum packet size: the bytes each read asks for, and the size of the
 * buffer the asynchronous buffer read needs.
 * @param handle the handle.
 * @param maxPacketSize where to write it.
 * @return the size in bytes; 0 before an IN pipe was found (before the first open).
 */
OSTREL_USB_API UInt32 UsbInterfaceGetMaxPacketSizeForInPipe(UsbInterfaceHandle handle, UInt32 *maxPacketSize);
/**
 * @brief The OUT pipe's maximum packet size.
 * @param handle the handle.
 * @param maxPacketSize where to write it.
 * @return the size in bytes; 0 before an OUT pipe was found.
 */
OSTREL_USB_API UInt32 UsbInterfaceGetMaxPacketSizeForOutPipe(UsbInterfaceHandle handle, UInt32 *maxPacketSize);
/** @} */

/* ---- interface handles: synchronous transfers ---- */
/** @name Interface handles: synchronous transfers
 * On an open interface. Each call blocks until the transfers end.
 * @{ */
/**
 * @brief Reads packets from the IN pipe into a data object until a short packet, a failure or
 * the end of the time budget (OstrelUsbInterface::Read()).
 *
 * The budget is cut into tries of at most 2000 ms of silence; each packet that arrives restores
 * the tries. A read stops after 128 MiB whatever the device sends. Makes no transfer while the
 * handle's status holds a failure from an earlier call.
 * @param handle the handle.
 * @param data the caller's data object, appended to.
 * @param timeBudget the time budget in milliseconds (above 2000: budget / 2000 tries of 2000 ms).
 * @param completionTimeout each transfer's completion timeout in milliseconds (0: none).
 * @return the data object's length after the call, bytes it held before included. The
 *   outcome's status is not returned: compare the length with what you expected.
 */
OSTREL_USB_API CFIndex UsbInterfaceRead(UsbInterfaceHandle handle, CFMutableDataRef data, UInt32 timeBudget,
                                        UInt32 completionTimeout);
/**
 * @brief Empties the data object and makes one timed read of at most one packet into it
 * (OstrelUsbInterface::ReadTO()).
 *
 * A timeout or stall whose clearing succeeds returns `kIOReturnSuccess` with no bytes: look at
 * the data object's length.
 * @param handle the handle.
 * @param data the caller's data object; emptied first.
 * @param noDataTimeout how long to wait for data, in milliseconds.
 * @param completionTimeout how long the transfer may take, in milliseconds (0: no limit).
 * @return `kIOReturnSuccess`; `kIOReturnNoDevice` without a current interface; otherwise the
 *   platform's failure.
 */
OSTREL_USB_API IOReturn UsbInterfaceReadTO(UsbInterfaceHandle handle, CFMutableDataRef data, UInt32 noDataTimeout,
                                           UInt32 completionTimeout);
/**
 * @brief Writes a data object's bytes to the OUT pipe, then optionally flushes the IN pipe
 * (OstrelUsbInterface::Write()).
 * @param handle the handle.
 * @param data the bytes to send.
 * @param noDataTimeout how long the device may accept no data, in milliseconds.
 * @param completionTimeout how long the transfer may take, in milliseconds (0: no limit).
 * @param flush non-zero to read and discard what the IN pipe holds after a successful write.
 * @return `kIOReturnSuccess` when every byte went out; `kIOReturnError` when the handle has no
 *   current interface or OUT pipe (not opened) or @p data is NULL; `kIOUSBTransactionTimeout`
 *   or `kIOUSBPipeStalled` when the transfer failed so (the pipe has been cleared; nothing was
 *   resent); otherwise the platform's failure.
 */
OSTREL_USB_API IOReturn UsbInterfaceWrite(UsbInterfaceHandle handle, CFDataRef data, UInt32 noDataTimeout,
                                          UInt32 completionTimeout, Boolean flush);
/**
 * @brief Opens the interface (waiting while another client holds it), writes the request, reads
 * the response and closes the interface: the library's main job in one call
 * (OstrelUsbInterface::SendDataAndReturnResponse()).
 *
 * The write waits up to 5000 ms for the device to take the request; the response is read as
 * UsbInterfaceRead() reads, with a completion timeout of 50 ms per packet. That bound ends each
 * try of the read, not the budget: the answer is waited for about 50 ms a try (one try for a
 * budget up to 2000 ms, budget / 2000 tries above it), and a printer slower than that gives an
 * empty response. For such a printer, UsbInterfaceWrite() the request and UsbInterfaceRead() the
 * answer with a completion timeout of 0 (docs/api.md, "The one-call exchange").
 * @param handle the handle, standing at the interface to talk to.
 * @param request the bytes to send.
 * @param response the caller's data object, appended to: pass an empty one.
 * @param retryCount how many one-second waits for the open at most.
 * @param timeBudget the response read's time budget in milliseconds: budget / 2000 tries (at
 *   least one) of about 50 ms each.
 * @return the open's failure (then nothing else happened and nothing stays claimed), else the
 *   write's failure, else `kIOReturnOverrun` for a response that reached 128 MiB, else the status
 *   of closing the interface. A device that does not answer gives `kIOReturnSuccess` and no
 *   response bytes.
 */
OSTREL_USB_API IOReturn UsbInterfaceSendDataAndReturnResponse(UsbInterfaceHandle handle, CFDataRef request,
                                                              CFMutableDataRef response, SInt16 retryCount,
                                                              UInt32 timeBudget);
/** @} */

/* ---- interface handles: asynchronous transfers ---- */
/** @name Interface handles: asynchronous transfers
 * Completions are delivered on the run loop of the thread that registered (or rearmed), while
 * it runs in the default mode. Buffers stay the caller's and must stay valid until the
 * completion, or until UsbInterfaceClose() has aborted the read.
 * @{ */
/**
 * @brief Makes the interface's event source (not added to any run loop).
 * @param handle the handle.
 * @param source where to write the source; it belongs to the interface. NULL is written on a
 *   platform failure.
 * @return `kIOReturnSuccess`; `kIOReturnError` without a current interface (nothing written);
 *   otherwise the platform's failure.
 */
OSTREL_USB_API IOReturn UsbInterfaceGetRunLoopSource(UsbInterfaceHandle handle, CFRunLoopSourceRef *source);
/**
 * @brief Submits one read of a chosen size into the caller's buffer on the event source made
 * before (UsbInterfaceGetRunLoopSource() or a registration), which it adds to this thread's run
 * loop; the callback is called once, directly.
 *
 * Refuses, doing nothing, while the handle's status holds a failure from an earlier call.
 * @param handle the handle.
 * @param callback called with @p refCon, the status and the byte count (a pointer-sized value).
 * @param buffer at least @p size bytes (or the packet size).
 * @param refCon handed to the callback unchanged.
 * @param size bytes to read; 0 or less means the IN pipe's packet size.
 * @return `kIOReturnSuccess` when submitted; the handle's status unchanged when refused or
 *   without a current interface; otherwise the submission's failure.
 */
OSTREL_USB_API IOReturn UsbInterfaceRegisterReadCallback(UsbInterfaceHandle handle, IOAsyncCallback1 callback,
                                                         UInt8 *buffer, void *refCon, SInt32 size);
/**
 * @brief Makes the event source, adds it to this thread's run loop and submits one read of one
 * packet into the caller's buffer; the callback is called once, directly.
 * @param handle the handle.
 * @param callback called with @p refCon, the status and the byte count (a pointer-sized value).
 * @param buffer at least UsbInterfaceGetMaxPacketSizeForInPipe() bytes.
 * @param refCon handed to the callback unchanged.
 * @return `kIOReturnSuccess` when submitted; the handle's status unchanged without a current
 *   interface; otherwise the failure to make the source or submit the read.
 */
OSTREL_USB_API IOReturn UsbInterfaceRegisterAsyncReadCallback(UsbInterfaceHandle handle, IOAsyncCallback1 callback,
                                                              UInt8 *buffer, void *refCon);
/**
 * @brief Adds the interface's event source to this thread's run loop again (after
 * UsbInterfaceDisarmAsyncReadCallback(), or after UsbInterfaceGetRunLoopSource()); submits no
 * read.
 * @param handle the handle.
 */
OSTREL_USB_API void UsbInterfaceRearmAsyncReadCallback(UsbInterfaceHandle handle);
/**
 * @brief Removes the interface's event source from this thread's run loop; a pending read is not
 * cancelled, its completion waits until the source is added again.
 * @param handle the handle.
 */
OSTREL_USB_API void UsbInterfaceDisarmAsyncReadCallback(UsbInterfaceHandle handle);
/** @} */

/* ---- configuration (device) handles ---- */
/** @name Configuration (device) handles
 * A configuration handle is a cursor over the system's USB devices.
 * @{ */
/**
 * @brief Makes a device handle and, when both IDs are non-zero, stands it at the first device
 * with that identity.
 * @param vendorId vendor ID; compared exactly.
 * @param productId product ID; compared exactly.
 * @return the new handle, the caller's to release with ReleaseUsbConfiguration().
 */
OSTREL_USB_API UsbConfigurationHandle CreateUsbConfiguration(UInt16 vendorId, UInt16 productId);
/**
 * @brief Closes the current device (whether or not it was opened), releases it and destroys the
 * handle with its embedded interface.
 * @param handle a handle from CreateUsbConfiguration(), or NULL (nothing happens). Never the
 *   cursor of a device list.
 */
OSTREL_USB_API void ReleaseUsbConfiguration(UsbConfigurationHandle handle);
/**
 * @brief Opens the current device.
 * @param handle the handle.
 * @return `kIOReturnSuccess`; `kIOReturnNoDevice` without a current device (nothing was found);
 *   otherwise the platform's failure.
 */
OSTREL_USB_API IOReturn UsbConfigurationOpen(UsbConfigurationHandle handle);
/**
 * @brief Closes the current device; the handle keeps it. The outcome is not reported.
 * @param handle the handle.
 */
OSTREL_USB_API void UsbConfigurationClose(UsbConfigurationHandle handle);
/**
 * @brief Reads the current device's vendor ID.
 * @param handle the handle.
 * @param vendorId where to write it.
 * @return the vendor ID; without a current device the one read last.
 */
OSTREL_USB_API UInt16 UsbConfigurationGetVendorId(UsbConfigurationHandle handle, UInt16 *vendorId);
/**
 * @brief Reads the current device's product ID.
 * @param handle the handle.
 * @param productId where to write it.
 * @return the product ID; without a current device the one read last.
 */
OSTREL_USB_API UInt16 UsbConfigurationGetProductId(UsbConfigurationHandle handle, UInt16 *productId);
/**
 * @brief Reads the current device's class (`bDeviceClass`: 0 for a device that declares classes
 * per interface, even with a printer interface).
 * @param handle the handle.
 * @param deviceClass where to write it.
 * @return the class, 0 without a current device.
 */
OSTREL_USB_API UInt8 UsbConfigurationGetDeviceClass(UsbConfigurationHandle handle, UInt8 *deviceClass);
/**
 * @brief Reads the current device's USB location ID (OstrelUsbConfiguration::GetLocationID()),
 * also of a device without interfaces.
 * @param handle the handle.
 * @param locationId where to write it.
 * @return the location ID; 0 without a current device or when the device does not tell it.
 */
OSTREL_USB_API UInt32 UsbConfigurationGetLocationID(UsbConfigurationHandle handle, UInt32 *locationId);
/**
 * @brief Stands the handle's embedded interface at the current device's first vendor-specific
 * interface (class 255), found, not opened.
 * @param handle the handle.
 * @param interface where to write the interface handle, or NULL when the device has none. The
 *   interface handle belongs to @p handle: use it with every UsbInterface function, never with
 *   ReleaseUsbInterface().
 * @return the same handle as written.
 */
OSTREL_USB_API UsbInterfaceHandle UsbConfigurationFindDeviceInterface(UsbConfigurationHandle handle,
                                                                      UsbInterfaceHandle *interface);
/**
 * @brief Appends the current device's serial number to a string; nothing when it has none or it
 * cannot be read.
 * @param handle the handle.
 * @param string the caller's string (CFStringCreateMutable()), appended to.
 */
OSTREL_USB_API void UsbConfigurationGetSerialNumber(UsbConfigurationHandle handle, CFMutableStringRef string);
/**
 * @brief Appends the current device's product string to a string; nothing when it has none or it
 * cannot be read.
 * @param handle the handle.
 * @param string the caller's string, appended to.
 */
OSTREL_USB_API void UsbConfigurationGetProductString(UsbConfigurationHandle handle, CFMutableStringRef string);
/** @} */

/* ---- device lists ---- */
/** @name Device lists
 * The devices attached when the list is made that pass its filter; see OstrelUsbDeviceList.
 * @{ */
/**
 * @brief Makes a list of the attached devices that pass a filter.
 * @param firstValue a vendor ID, or a device class when @p classFlag is non-zero.
 * @param productId a product ID (then devices with this product ID and vendor @p firstValue), or 0.
 * @param classFlag non-zero: with @p productId 0, list the devices of class @p firstValue.
 *   With everything 0, every USB device is listed.
 * @return the new list, the caller's to release with ReleaseDeviceList().
 */
OSTREL_USB_API UsbDeviceListHandle CreateUsbDeviceList(UInt16 firstValue, UInt16 productId, UInt8 classFlag);
/**
 * @brief Releases every device of the list (closing the one the cursor stands at) and destroys it.
 * @param handle a list, or NULL (nothing happens).
 */
OSTREL_USB_API void ReleaseDeviceList(UsbDeviceListHandle handle);
/**
 * @brief How many devices the list holds.
 * @param handle the list.
 * @param count where to write it.
 * @return the count.
 */
OSTREL_USB_API UInt16 UsbDeviceListGetNumberOfDevicesFound(UsbDeviceListHandle handle, UInt16 *count);
/**
 * @brief Points the list's cursor at the device at an index.
 * @param handle the list.
 * @param configuration where to write the cursor: the same handle for every index, owned by the
 *   list. Use it with the UsbConfiguration functions, never with ReleaseUsbConfiguration().
 * @param index position from 0 to count - 1; outside, the cursor has no current device.
 * @return the same handle as written.
 */
OSTREL_USB_API UsbConfigurationHandle UsbDeviceListGetUsbDeviceConfiguration(UsbDeviceListHandle handle,
                                                                             UsbConfigurationHandle *configuration,
                                                                             SInt16 index);
/**
 * @brief Finds the first listed device with this serial number and stands the cursor's interface
 * at its first interface of a class (found, not opened).
 * @param handle the list.
 * @param interface where to write the interface handle, or NULL; it belongs to the list. Only
 *   the first device with that serial number is tried.
 * @param serialNumber the serial number, compared as a whole string.
 * @param interfaceClass interface class, for example 7 (printer).
 * @return the same handle as written.
 */
OSTREL_USB_API UsbInterfaceHandle UsbDeviceListGetInterfaceHandleWithSerialNumber(UsbDeviceListHandle handle,
                                                                                  UsbInterfaceHandle *interface,
                                                                                  CFStringRef serialNumber,
                                                                                  UInt8 interfaceClass);
/**
 * @brief Keeps only the devices whose product ID is in an array of numbers; drops a device whose
 * product ID cannot be read.
 * @param handle the list.
 * @param productIds the caller's CFArrayRef of CFNumberRef product IDs; empty removes every
 *   device.
 */
OSTREL_USB_API void UsbDeviceListRetainInList(UsbDeviceListHandle handle, CFArrayRef productIds);
/** @} */

/* ---- arrival monitor ---- */
/** @name Arrival monitor
 * Process-wide; see OstrelUsbMonitor.
 * @{ */
/**
 * @brief Asks to be called back, through this thread's run loop, when a device with this vendor
 * and product ID is attached; calls the callback once at once, before returning, with a NULL
 * `refCon` and an iterator over the matching devices attached already.
 * @param vendorId vendor ID (0 is no wildcard).
 * @param productId product ID.
 * @param callback called with a `refCon` and an iterator of matching services, which it steps to
 *   the end (releasing each service) and does not release.
 * @param refCon handed to the calls from the run loop.
 * @return 1 when the notification is installed, 0 when it could not be.
 */
OSTREL_USB_API SInt32 UsbMonitorMonitorDevice(UInt16 vendorId, UInt16 productId, IOServiceMatchingCallback callback,
                                              void *refCon);
/** @brief Ends every notification installed; call it on the thread that installed them. */
OSTREL_USB_API void UsbMonitorDestroyNotification(void);
/** @} */

#ifdef __cplusplus
}  // extern "C"

#include "OstrelUsbXface/OstrelUsbConfiguration.h"
#include "OstrelUsbXface/OstrelUsbDeviceList.h"
#include "OstrelUsbXface/OstrelUsbInterface.h"
#include "OstrelUsbXface/OstrelUsbMonitor.h"
#include "OstrelUsbXface/OstrelUsbXfaceBase.h"
#endif

/* The printer class's requests (device ID, port status, soft reset) on interface handles. */
#include "OstrelUsbXface/OstrelUsbPrinterClass.h"
/* The names and meanings of statuses. */
#include "OstrelUsbXface/OstrelUsbStatus.h"
/* The multi-packet read and the streaming writer. */
#include "OstrelUsbXface/OstrelUsbStream.h"

#endif
