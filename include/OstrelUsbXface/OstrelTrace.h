/* The process-wide trace log that callers write to. */
#ifndef OSTREL_TRACE_H
#define OSTREL_TRACE_H

#include <stdio.h>

#include "OstrelUsbXface/Export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The stream of the open log: a file opened by TraceStartLog or standard error; NULL when closed. */
OSTREL_USB_API extern FILE *gFileStream;

/* Logs to path only when it is, or becomes, a regular file with a single link (never a symbolic
   link, FIFO or device node; opening never waits), and otherwise to standard error. A log file
   that an earlier start opened, if still the stream, is ended first; any other stream is left. */
OSTREL_USB_API int TraceStartLog(const char *path);
OSTREL_USB_API void TraceLogBody(const char *prefix1, const char *prefix2, const char *name, const char *file,
                                 int line, const char *format, ...) __attribute__((format(printf, 6, 7)));
OSTREL_USB_API void TraceStopLog(void);

#ifdef __cplusplus
}
#endif

#endif
