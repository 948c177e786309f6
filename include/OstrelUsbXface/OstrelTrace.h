/**
 * @file OstrelTrace.h
 * @brief The process-wide trace log that callers write to: a start banner, timestamped entries,
 * a stop banner. The library itself never writes to it.
 *
 * Threads: there is no lock. Entries are written with one append-mode write each, so that
 * processes sharing a log file never tear one another's entries; starting or stopping the log
 * while another thread writes an entry is the callers' affair.
 *
 * C99 or later, or C++.
 */
#ifndef OSTREL_TRACE_H
#define OSTREL_TRACE_H

#include <stdio.h>

#include "OstrelUsbXface/Export.h"

#ifdef __cplusplus
extern "C" {
#endif

/**
 * @brief The stream of the open log: a file TraceStartLog() opened, standard error, or a stream
 * the caller put here; NULL when no log is open (at process start and after TraceStopLog() on a
 * file).
 */
OSTREL_USB_API extern FILE *gFileStream;

/**
 * @brief Starts the log on a file, or on standard error, and writes the start banner.
 *
 * Logs to @p path only when it is, or becomes, a regular file with a single link (never a
 * symbolic link, FIFO or device node; opening never waits); the file is appended to, made if
 * missing, and given the mode 0666 so that every process may add to it. Otherwise, and for
 * NULL, the log goes to standard error; a path that cannot be used is not reported. A log file
 * that an earlier start opened, if still the stream, is ended first (stop banner, closed); any
 * other stream, such as one the caller put in #gFileStream, is left alone.
 *
 * The banner is a row of 48 number signs, "##### START LOG : " with the local date and time,
 * and the row again.
 * @param path the log file's path, or NULL for standard error.
 * @return 0 when the banner was flushed, EOF on a write error.
 */
OSTREL_USB_API int TraceStartLog(const char *path);
/**
 * @brief Writes one entry to the open log and flushes it; does nothing, and does not evaluate
 * the format, while no log is open.
 *
 * The entry is `<prefix1><prefix2><hh:mm:ss.usec> : <name> in file:<file> line:<line> ## <message>`
 * and a newline, with the local time; the microseconds are not padded (4071 prints as .4071). A
 * message that cannot be formatted drops the entry.
 * @param prefix1 printed first (not NULL).
 * @param prefix2 printed right after, without a separator (not NULL).
 * @param name a name, for example the caller's function (not NULL).
 * @param file a source file (not NULL).
 * @param line a source line.
 * @param format a printf format of the message, followed by its arguments.
 */
OSTREL_USB_API void TraceLogBody(const char *prefix1, const char *prefix2, const char *name, const char *file, int line,
                                 const char *format, ...) __attribute__((format(printf, 6, 7)));
/**
 * @brief Writes the stop banner and, for a log file, closes it and clears #gFileStream.
 *
 * A log on standard error stays open: later entries still go there, and a further stop writes
 * another banner. Does nothing while no log is open.
 */
OSTREL_USB_API void TraceStopLog(void);

#ifdef __cplusplus
}
#endif

#endif
