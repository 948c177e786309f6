/**
 * @file OstrelUsbStatus.h
 * @brief Every status the library and its platform return, named and explained: the constant's
 * name (`"kIOReturnNoDevice"`) and what it means in a few words (`"the device is not attached
 * (any more)"`), for logs and for messages a person reads.
 *
 * Both functions return a string of the library's that lives as long as the program (never to be
 * freed), or NULL for a status the library does not know, as strerrorname_np() does for an
 * unknown error number: print the status in hexadecimal then. They may be called from any
 * thread, before or without any other call of the library.
 *
 * @code
 * const char *name = UsbStatusGetName(status);
 * if (name != NULL)
 *   fprintf(stderr, "open failed: %s (%s, 0x%08x)\n", UsbStatusGetMeaning(status), name, (unsigned)status);
 * else
 *   fprintf(stderr, "open failed: status 0x%08x\n", (unsigned)status);
 * @endcode
 *
 * docs/api.md has the longer table: what each status means after which call, and what to do.
 * Added with the library's ABI version node OSTREL_1.1. C99 or later, or C++.
 */
#ifndef OSTREL_USBSTATUS_H
#define OSTREL_USBSTATUS_H

#include "OstrelUsbXface/Export.h"
#include "OstrelUsbXface/platform/IOKitUSB.h"

#ifdef __cplusplus
extern "C" {
#endif

/**
 * @brief The name of the constant that stands for a status.
 * @param status any status, kIOReturnSuccess included.
 * @return `"kIOReturnSuccess"`, `"kIOReturnExclusiveAccess"`, `"kIOUSBPipeStalled"`, ...; NULL
 *   when the library knows no such status.
 */
OSTREL_USB_API const char *UsbStatusGetName(IOReturn status);

/**
 * @brief What a status means, in a few words that fit into a sentence.
 * @param status any status, kIOReturnSuccess included.
 * @return `"success"`, `"another program holds the device"`, `"the endpoint stalled"`, ...
 *   (lower case, no final full stop); NULL when the library knows no such status.
 */
OSTREL_USB_API const char *UsbStatusGetMeaning(IOReturn status);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif
