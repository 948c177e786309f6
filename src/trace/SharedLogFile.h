// Opening the shared trace log file.
#ifndef OSTREL_TRACE_SHAREDLOGFILE_H
#define OSTREL_TRACE_SHAREDLOGFILE_H

#include <cstdio>

namespace ostrel::trace {

// Opens the log file at path for appending, creating it if needed, and makes it readable and
// writable by everyone: processes of different users write to the same log. Returns NULL when
// the path cannot be opened, and when it names anything but a regular file with a single link:
// a symbolic link (never followed), a hard-linked file, a FIFO, a device node, a directory.
// Opening never waits for a reader.
std::FILE *openSharedLogFile(const char *path);

}  // namespace ostrel::trace

#endif
