// Run-loop sources that wake on a file descriptor, for the buses (libusb's descriptors). Not part
// of the public API.
#ifndef OSTREL_PLATFORM_CF_FILEDESCRIPTORSOURCE_H
#define OSTREL_PLATFORM_CF_FILEDESCRIPTORSOURCE_H

#include <functional>

#include "OstrelUsbXface/platform/CoreFoundation.h"

namespace ostrel::cf {

// A source that a run loop performs whenever fd is ready for `events` (poll(2) bits) while the
// loop runs in a mode that holds it; perform runs on the run loop's thread. The caller owns the
// returned source (CFRelease) and keeps fd open while the source is in a run loop.
CFRunLoopSourceRef createFileDescriptorSource(int fd, short events, std::function<void()> perform);

}  // namespace ostrel::cf

#endif
