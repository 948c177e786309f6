// The tool's exit codes: each kind of outcome a script may want to tell apart has its own.
#ifndef OSTREL_USB_TOOL_EXITCODE_H
#define OSTREL_USB_TOOL_EXITCODE_H

namespace ostrel::tool {

enum class ExitCode : int {
  success = 0,
  otherError = 1,        // anything below that has no code of its own (USB unavailable, output lost)
  usage = 2,             // bad options or bad input bytes
  nothingFound = 3,      // no device or interface matched, or it went away
  deviceBusy = 4,        // another program holds the interface or device
  permissionDenied = 5,  // the system refused access to the device
  transferFailed = 6,    // a write, read or control request failed, or no answer came
  badSimulation = 7,     // the --sim file is missing, unreadable or malformed
};

constexpr int toInt(ExitCode code) { return static_cast<int>(code); }

// A print job stopped by a signal, and a command whose standard output was a pipe that closed
// (SIGPIPE), end as a shell reports a command the signal ended: 128 + its number (130 for Ctrl-C,
// 141 for the pipe), so that `ostrel-usb print job && next` does not go on.
constexpr ExitCode stoppedBySignal(int signal) { return static_cast<ExitCode>(128 + signal); }

}  // namespace ostrel::tool

#endif
