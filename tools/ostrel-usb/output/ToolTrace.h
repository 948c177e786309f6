// The tool's use of the library's trace log: --trace FILE starts it, each command writes what
// it did, and the end of the run stops it.
#ifndef OSTREL_USB_TOOL_TOOLTRACE_H
#define OSTREL_USB_TOOL_TOOLTRACE_H

#include <string>

#include "OstrelUsbXface/OstrelTrace.h"

namespace ostrel::tool {

// Starts the log on path for this run, or does nothing when path is empty. Refuses (usage
// Failure) a path that is not a new file or an earlier trace log: the library makes the file
// readable and writable by everyone, which must never happen to an unrelated file.
class TraceSession {
 public:
  TraceSession(const std::string &path, const std::string &commandLine);
  ~TraceSession();
  TraceSession(const TraceSession &) = delete;
  TraceSession &operator=(const TraceSession &) = delete;

 private:
  bool started_ = false;
};

// The name of the command being run, for the log lines' second prefix.
void setTraceCommand(const std::string &command);
const char *traceCommandPrefix();

}  // namespace ostrel::tool

// One entry in the trace log, if it is open: TOOL_TRACE("sent %zu bytes", size).
#define TOOL_TRACE(...) \
  TraceLogBody("[ostrel-usb]", ::ostrel::tool::traceCommandPrefix(), __func__, __FILE_NAME__, __LINE__, __VA_ARGS__)

#endif
