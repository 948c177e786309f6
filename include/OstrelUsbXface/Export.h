/**
 * @file Export.h
 * @brief Symbol visibility of the library (libOstrelUsbXface): only what is marked is exported.
 */
#ifndef OSTREL_USBXFACE_EXPORT_H
#define OSTREL_USBXFACE_EXPORT_H

/* The C headers use C99 (stdint.h, stdbool.h, inline comments): say so at once rather than with
 * errors further down. */
#if !defined(__cplusplus) && (!defined(__STDC_VERSION__) || __STDC_VERSION__ < 199901L)
#error "the OstrelUsbXface headers need C99 or later (for example -std=c99)"
#endif

/** @brief Marks a function, data or class of the library's API for export. */
#define OSTREL_USB_API __attribute__((visibility("default")))

#endif
