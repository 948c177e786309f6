// The lines a backend writes on standard error, which the print server reads (filter(7)): a
// prefix (ERROR:, WARNING:, INFO:, DEBUG:) and one line of text, or STATE: with printer-state
// reasons to add or remove. Each line is written whole and at once, so that a line is never cut
// by another thread's.
#ifndef OSTREL_BACKEND_LOGLINES_H
#define OSTREL_BACKEND_LOGLINES_H

#include <string>

#include "OstrelUsbXface/OstrelUsbXface.h"

namespace ostrel::backend {

enum class LogLevel { error, warning, info, debug };

void logLine(LogLevel level, const std::string &message);
inline void logError(const std::string &message) { logLine(LogLevel::error, message); }
inline void logWarning(const std::string &message) { logLine(LogLevel::warning, message); }
inline void logInfo(const std::string &message) { logLine(LogLevel::info, message); }
inline void logDebug(const std::string &message) { logLine(LogLevel::debug, message); }

// "STATE: +media-empty-error" (added) or "STATE: -media-empty-error" (removed).
void stateLine(bool add, const std::string &reason);

// A status for a log line, by the library's name and code: "kIOUSBPipeStalled, 0xe000404f" (the
// code alone for a status the library does not name).
std::string statusText(IOReturn status);

// The message as one line: line ends and other control characters become spaces.
std::string oneLine(const std::string &message);

}  // namespace ostrel::backend

#endif
