// Each command declares its options, help and action on the command line (CommandLine.h).
#ifndef OSTREL_USB_TOOL_COMMANDS_H
#define OSTREL_USB_TOOL_COMMANDS_H

#include "CommandLine.h"
#include "Options.h"

namespace ostrel::tool {

void addListCommand(CommandLine &line);
void addSerialCommand(CommandLine &line);
void addExchangeCommand(CommandLine &line);
void addPrintCommand(CommandLine &line);
void addReadCommand(CommandLine &line);
void addWatchCommand(CommandLine &line);
void addResetCommand(CommandLine &line);

}  // namespace ostrel::tool

#endif
