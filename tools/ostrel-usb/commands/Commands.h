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
// The printer class's requests and the recording of a device into a simulator description.
void addDeviceIdCommand(CommandLine &line);
void addPortStatusCommand(CommandLine &line);
void addSoftResetCommand(CommandLine &line);
void addRecordCommand(CommandLine &line);

}  // namespace ostrel::tool

#endif
