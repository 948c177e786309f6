/**
 * @file PlatformExport.h
 * @brief Symbol visibility of the platform library (libOstrelPlatform), and the C linkage of its
 * C headers.
 */
#ifndef OSTREL_PLATFORM_EXPORT_H
#define OSTREL_PLATFORM_EXPORT_H

/* The C headers use C99 (stdint.h, stdbool.h, inline comments): say so at once rather than with
 * errors further down. */
#if !defined(__cplusplus) && (!defined(__STDC_VERSION__) || __STDC_VERSION__ < 199901L)
#error "the OstrelUsbXface headers need C99 or later (for example -std=c99)"
#endif

/** @brief Marks a function, data or class of the platform library's API for export. */
#define OSTREL_PLATFORM_API __attribute__((visibility("default")))

#ifdef __cplusplus
/** @brief Opens C linkage in a C header included from C++. */
#define OSTREL_EXTERN_C_BEGIN extern "C" {
/** @brief Closes what OSTREL_EXTERN_C_BEGIN opened. */
#define OSTREL_EXTERN_C_END }
#else
#define OSTREL_EXTERN_C_BEGIN
#define OSTREL_EXTERN_C_END
#endif

#endif
