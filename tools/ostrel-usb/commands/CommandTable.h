// The table of the tool's commands: each one's name as the person types it, the line the help
// shows for it, and how it declares its options and action. main parses with the command line
// made from it; a test holds the help, the bash completion and the manual page against it, so that
// a command or option cannot come without its completion and its manual entry.
//
// A new command: a file here named as the command is typed, its declare function in Commands.h,
// a row below, its words in ostrel-usb.bash-completion and its entry in docs/ostrel-usb.1.
#ifndef OSTREL_USB_TOOL_COMMANDTABLE_H
#define OSTREL_USB_TOOL_COMMANDTABLE_H

#include <span>

#include "CommandLine.h"
#include "Options.h"

namespace ostrel::tool {

struct CommandEntry {
  const char *name;
  const char *summary;  // one line
  void (*declare)(Command &command);
};

// In the order the help lists them.
std::span<const CommandEntry> commandTable();

// The whole command line: the program's description, version and footer, the global options
// (their values go to `global`, which must outlive the command line) and every command of the
// table.
CommandLine toolCommandLine(GlobalOptions &global);
// The command line for one run: only the commands named among the arguments get their options and
// action, as the parser can choose no other (the parser of CommandLine.cpp); the others keep
// their name and summary for the help. Declaring every command took much of each start.
CommandLine toolCommandLine(GlobalOptions &global, int argc, char **argv);

}  // namespace ostrel::tool

#endif
