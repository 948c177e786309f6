/* Symbol visibility of the library (libOstrelUsbXface): only what is marked is exported. */
#ifndef OSTREL_USBXFACE_EXPORT_H
#define OSTREL_USBXFACE_EXPORT_H

#define OSTREL_USB_API __attribute__((visibility("default")))

#endif
