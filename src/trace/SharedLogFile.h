// Opening the shared trace log file.
#ifndef OSTREL_TRACE_SHAREDLOGFILE_H
#define OSTREL_TRACE_SHAREDLOGFILE_H

#include <cstdio>

namespace ostrel::trace {

// Opens the log file at path for appending, creating it if needed, and makes it readable and
// writable by everyone: processes of different users write to the same log. Returns NULL when
// the path cannot be opened, including when it names a symbolic link, which is never followed.
std::FILE *openSharedLogFile(const char *path);

}  // namespace ostrel::trace

#endif
