/* Symbol visibility of the platform library (libOstrelPlatform). */
#ifndef OSTREL_PLATFORM_EXPORT_H
#define OSTREL_PLATFORM_EXPORT_H

#define OSTREL_PLATFORM_API __attribute__((visibility("default")))

#ifdef __cplusplus
#define OSTREL_EXTERN_C_BEGIN extern "C" {
#define OSTREL_EXTERN_C_END }
#else
#define OSTREL_EXTERN_C_BEGIN
#define OSTREL_EXTERN_C_END
#endif

#endif
