// A file written whole or not at all: the new contents go to a file of their own beside it, reach
// the disk, and only then take the file's name. A write that fails or is interrupted leaves the
// file as it was (yesterday's recording stays until today's is complete), and a symbolic link
// at the name is replaced by the new file, never followed to overwrite what it points to.
#ifndef OSTREL_USB_TOOL_REPLACEDFILE_H
#define OSTREL_USB_TOOL_REPLACEDFILE_H

#include <string>

namespace ostrel::tool {

// Puts `contents` at `path`. The new file gets the mode of the regular file it replaces, or the
// one a new file gets under the umask. Throws a Failure (ExitCode::otherError) that names the
// path and the system's reason when any step fails; nothing is left beside the file then.
void replaceFile(const std::string &path, const std::string &contents);

}  // namespace ostrel::tool

#endif
