/**
 * @file Export.h
 * @brief Symbol visibility of the library (libOstrelUsbXface): only what is marked is exported.
 */
#ifndef OSTREL_USBXFACE_EXPORT_H
#define OSTREL_USBXFACE_EXPORT_H

/** @brief Marks a function, data or class of the library's API for export. */
#define OSTREL_USB_API __attribute__((visibility("default")))

#endif
