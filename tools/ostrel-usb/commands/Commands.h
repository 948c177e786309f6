// What each command file gives the table of commands (CommandTable.cpp): how it declares its
// options, help and action on the command made for it (CommandLine.h). The name and the summary
// are the table's.
#ifndef OSTREL_USB_TOOL_COMMANDS_H
#define OSTREL_USB_TOOL_COMMANDS_H

#include "CommandLine.h"

namespace ostrel::tool {

void declareListCommand(Command &command);
void declareSerialCommand(Command &command);
void declareExchangeCommand(Command &command);
void declarePrintCommand(Command &command);
void declareReadCommand(Command &command);
void declareWatchCommand(Command &command);
void declareResetCommand(Command &command);
// The printer class's requests and the recording of a device into a simulator description.
void declareDeviceIdCommand(Command &command);
void declarePortStatusCommand(Command &command);
void declareSoftResetCommand(Command &command);
void declareRecordCommand(Command &command);
// Why each printer can or cannot be reached.
void declareDoctorCommand(Command &command);

}  // namespace ostrel::tool

#endif
