// What an IOReturn status means to a person (the library's words for it), which exit code it leads
// to, and what the person can do about it.
#ifndef OSTREL_USB_TOOL_STATUSWORDS_H
#define OSTREL_USB_TOOL_STATUSWORDS_H

#include <string>

#include "ExitCode.h"
#include "Failure.h"
#include "OstrelUsbXface/platform/IOKitUSB.h"

namespace ostrel::tool {

struct StatusWords {
  const char *name;     // the constant's name, e.g. "kIOReturnExclusiveAccess"
  const char *meaning;  // what it means, e.g. "another program holds the device"
};

// The words for a status; unknown statuses get a generic name and meaning.
StatusWords wordsFor(IOReturn status);
// "another program holds the device (kIOReturnExclusiveAccess, 0xe00002c5)"
std::string describe(IOReturn status);
// "kIOReturnExclusiveAccess, 0xe00002c5"
std::string nameAndCode(IOReturn status);
// The exit code for a failed operation with this status (never success).
ExitCode exitCodeFor(IOReturn status);
// What the person can do about the status, in the words of the command at hand (an option it
// names is one the command has); empty when there is nothing to say.
std::string hintFor(IOReturn status);
// A Failure for "what failed: <description>", with the status, its exit code and its hint.
Failure statusFailure(const std::string &whatFailed, IOReturn status);

}  // namespace ostrel::tool

#endif
