/**
 * @file OstrelUsbPrinterClass.h
 * The USB printer class's own requests, beside the library's interface functions: the IEEE 1284
 * device ID (GET_DEVICE_ID), the port status (GET_PORT_STATUS) and the soft reset (SOFT_RESET).
 *
 * Each request goes out on the device's default pipe through the interface handle's user client,
 * addressed to the interface the handle stands at, and works whether or not the interface is
 * open. The device ID is asked without opening the interface, as anyone may ask it (so a printer
 * held by the kernel's printer driver, or printing, is not disturbed). For the port status and
 * the soft reset, a closed interface is opened for the request (which, on Linux, detaches the
 * kernel's printer driver for that while) and closed again; an open one stays open. None of them
 * changes the handle's status (GetStatus): a printer that refuses a class request is no reason
 * for the calls that wait for a clean status to refuse.
 *
 * Statuses, as elsewhere in the library: kIOReturnSuccess; kIOReturnNoDevice when the handle
 * stands at no interface or the printer has left; kIOUSBPipeStalled when the printer refuses the
 * request (the default pipe takes the next request as usual, and the interface's pipes are not
 * touched); kIOReturnExclusiveAccess when another program holds the interface that had to be
 * opened; kIOReturnNotPrivileged when the system refuses access; kIOUSBTransactionTimeout when
 * the printer does not answer within 5 seconds. Every function needs a valid handle and valid
 * pointers unless its comment says otherwise; they are called on the thread that uses the handle.
 *
 * C99 or later, or C++.
 */
#ifndef OSTREL_USBPRINTERCLASS_H
#define OSTREL_USBPRINTERCLASS_H

/* The handle types come from the library's header, which includes this one in turn. */
#include "OstrelUsbXface/OstrelUsbXface.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- the requests ---- */

/** The printer class's requests (bRequest), all class requests to an interface. */
enum {
  kUsbPrinterGetDeviceId = 0,     /**< GET_DEVICE_ID: device to host; wValue the configuration index, wIndex the
                                       interface in the high byte and its alternate in the low one */
  kUsbPrinterGetPortStatus = 1,   /**< GET_PORT_STATUS: device to host, one byte; wIndex the interface */
  kUsbPrinterSoftResetRequest = 2 /**< SOFT_RESET: host to device, no data; wIndex the interface */
};

/* ---- port status ---- */

/** The bits of the port status byte that the printer class defines; the others are reserved. */
enum {
  kUsbPrinterPaperEmpty = 0x20, /**< set: the printer is out of paper */
  kUsbPrinterSelected = 0x10,   /**< set: the printer is selected (online) */
  kUsbPrinterNoError = 0x08     /**< set: no error; clear: the printer reports an error */
};

/** The printer's port status: the byte it sent and its three defined bits, one field each. */
typedef struct {
  UInt8 raw;          /**< the status byte as the printer sent it, reserved bits included */
  Boolean paperEmpty; /**< 1 when kUsbPrinterPaperEmpty is set */
  Boolean selected;   /**< 1 when kUsbPrinterSelected is set */
  Boolean noError;    /**< 1 when kUsbPrinterNoError is set */
} UsbPrinterPortStatus;

/**
 * Reads the printer's port status (GET_PORT_STATUS, one byte).
 *
 * @param handle the interface handle, standing at the printer interface.
 * @param status receives the byte and its bits; left as it was unless the call succeeds.
 * @return kIOReturnSuccess; kIOReturnUnderrun when the printer answered without the byte; or a
 *         status of the file comment (a printer without the request stalls it).
 */
OSTREL_USB_API IOReturn UsbPrinterGetPortStatus(UsbInterfaceHandle handle, UsbPrinterPortStatus *status);

/* ---- soft reset ---- */

/** The two forms of SOFT_RESET, by the bmRequestType they send. */
enum {
  kUsbPrinterSoftResetToInterface = 0x21, /**< class request to the interface: the printer class's own form */
  kUsbPrinterSoftResetToOther = 0x23      /**< class request to "other": the form Linux's printer driver sends */
};

/**
 * Makes the printer flush its buffers and reset its state (SOFT_RESET).
 *
 * The request goes out first in the form the printer class defines, addressed to the interface;
 * a printer that stalls it is sent the other form, addressed to "other", which the kernel's
 * printer driver uses and which some printers take only. After a reset that was taken, the halts
 * of the interface's bulk pipes are cleared, as the printer has put its ends of them back to their
 * first state (a closed interface is opened for that too).
 *
 * @param handle the interface handle, standing at the printer interface.
 * @param requestTypeUsed receives the form the printer took (kUsbPrinterSoftResetToInterface or
 *        kUsbPrinterSoftResetToOther), 0 when it took neither; may be NULL.
 * @return kIOReturnSuccess when the printer took one form; the status of the second form when
 *         the first stalled and the second failed; or a status of the file comment.
 */
OSTREL_USB_API IOReturn UsbPrinterSoftReset(UsbInterfaceHandle handle, UInt8 *requestTypeUsed);

/* ---- device ID ---- */

/**
 * A device ID as the printer sent it and as read from it: the answer's bytes, the ID's text, its
 * key and value pairs, and what the reading had to make up for. Made by UsbPrinterGetDeviceId or
 * CreateUsbPrinterDeviceId, given back with ReleaseUsbPrinterDeviceId; the texts it hands out
 * belong to it and stay valid until then.
 */
typedef struct OstrelUsbPrinterDeviceId *UsbPrinterDeviceIdHandle;

/** What the reading of an answer made up for, as bits of UsbPrinterDeviceIdGetQuirks. */
enum {
  /** The length came little-endian: the printer wrote its two bytes the wrong way round. */
  kUsbPrinterDeviceIdLengthSwapped = 1u << 0,
  /** The length, either way round, agrees neither with the bytes received nor with the text; the
      text is taken as received (up to a NUL). */
  kUsbPrinterDeviceIdLengthMismatch = 1u << 1,
  /** NULs, or bytes past the length, followed the ID; they are not part of it. */
  kUsbPrinterDeviceIdPadded = 1u << 2,
  /** The ID does not end with ';' (its last pair is read all the same). */
  kUsbPrinterDeviceIdNoFinalSemicolon = 1u << 3,
  /** The answer is shorter than its two length bytes: there is no ID. */
  kUsbPrinterDeviceIdNoLength = 1u << 4
};

/**
 * Reads the printer's IEEE 1284 device ID (GET_DEVICE_ID) and parses it.
 *
 * The request names the interface and the alternate setting the handle's interface is in, and
 * configuration index 0 (the platform presents only the active configuration, which a printer
 * has as its first). An answer that fills the 1024 bytes asked for first and says it is longer is
 * asked for again at its length (at most 65535 bytes), so that long IDs come whole.
 *
 * @param handle the interface handle, standing at the printer interface.
 * @param deviceId receives a new device ID object, the caller's to release; NULL unless the
 *        call succeeds.
 * @return kIOReturnSuccess; kIOReturnUnderrun when the answer is shorter than its two length
 *         bytes; kIOReturnNoMemory; or a status of the file comment (a printer without a device
 *         ID stalls the request; another program holding the interface is no obstacle).
 */
OSTREL_USB_API IOReturn UsbPrinterGetDeviceId(UsbInterfaceHandle handle, UsbPrinterDeviceIdHandle *deviceId);

/**
 * Parses an answer to GET_DEVICE_ID that came another way (a file, a log, another library).
 *
 * The answer starts with its length in two bytes, big-endian, counting those two bytes. The
 * reading tolerates what real printers send: a length the wrong way round, a length that
 * disagrees with the bytes, NULs or stray bytes after the ID, no final ';'. The text of the ID
 * ends at its first NUL. Pairs are split at ';', key from value at the first ':', each with the
 * spaces, tabs and line ends around it taken off; empty pairs are passed over.
 *
 * @param answer the bytes of the answer, length first; may be NULL when length is 0.
 * @param length how many bytes answer holds.
 * @return a new device ID object, the caller's to release; NULL only when out of memory.
 */
OSTREL_USB_API UsbPrinterDeviceIdHandle CreateUsbPrinterDeviceId(const UInt8 *answer, UInt32 length);

/**
 * Gives back a device ID object and the texts it handed out.
 *
 * @param deviceId the object; NULL is accepted and does nothing.
 */
OSTREL_USB_API void ReleaseUsbPrinterDeviceId(UsbPrinterDeviceIdHandle deviceId);

/**
 * The answer as the printer sent it, length bytes and anything after the ID included.
 *
 * @param deviceId the object.
 * @param length receives the number of bytes.
 * @return the bytes, which belong to the object.
 */
OSTREL_USB_API const UInt8 *UsbPrinterDeviceIdGetAnswer(UsbPrinterDeviceIdHandle deviceId, UInt32 *length);

/**
 * The device ID's text: the bytes after the length, up to the length (or a NUL), as the printer
 * sent them (IEEE 1284 asks for ASCII; other bytes are passed on as they are).
 *
 * @param deviceId the object.
 * @return the text, NUL-terminated, which belongs to the object; "" when there is none.
 */
OSTREL_USB_API const char *UsbPrinterDeviceIdGetString(UsbPrinterDeviceIdHandle deviceId);

/**
 * What the reading had to make up for.
 *
 * @param deviceId the object.
 * @return the kUsbPrinterDeviceId... bits that apply, 0 for an answer as the standard has it.
 */
OSTREL_USB_API UInt32 UsbPrinterDeviceIdGetQuirks(UsbPrinterDeviceIdHandle deviceId);

/**
 * How many key and value pairs the ID holds, in the order the printer sent them (a key that
 * comes twice is there twice).
 *
 * @param deviceId the object.
 * @return the number of pairs.
 */
OSTREL_USB_API UInt32 UsbPrinterDeviceIdGetFieldCount(UsbPrinterDeviceIdHandle deviceId);

/**
 * The key of a pair, as the printer wrote it ("MFG", "COMMAND SET", ...).
 *
 * @param deviceId the object.
 * @param index the pair's place, from 0 to the count less one.
 * @return the key, which belongs to the object; NULL for an index past the pairs.
 */
OSTREL_USB_API const char *UsbPrinterDeviceIdGetKey(UsbPrinterDeviceIdHandle deviceId, UInt32 index);

/**
 * The value of a pair (the whole text after the key's ':', commas and all).
 *
 * @param deviceId the object.
 * @param index the pair's place, from 0 to the count less one.
 * @return the value, which belongs to the object ("" for a pair without one); NULL for an index
 *         past the pairs.
 */
OSTREL_USB_API const char *UsbPrinterDeviceIdGetValueAtIndex(UsbPrinterDeviceIdHandle deviceId, UInt32 index);

/**
 * The value of a key, found without regard to case. A key of IEEE 1284 also finds its other
 * name: MFG and MANUFACTURER, MDL and MODEL, CMD and COMMAND SET, CLS and CLASS, DES and
 * DESCRIPTION; SN, SERN and SERIALNUMBER find one another. The key itself wins over its other
 * names, and of the same key the first pair wins.
 *
 * @param deviceId the object.
 * @param key the key to look for, e.g. "MFG" or "CMD".
 * @return the value, which belongs to the object; NULL when the ID has no such key.
 */
OSTREL_USB_API const char *UsbPrinterDeviceIdGetValue(UsbPrinterDeviceIdHandle deviceId, const char *key);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif
