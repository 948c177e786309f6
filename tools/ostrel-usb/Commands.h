// Each command adds its subcommand, options and help to the application, and sets the action
// to run when it is the one given.
#ifndef OSTREL_USB_TOOL_COMMANDS_H
#define OSTREL_USB_TOOL_COMMANDS_H

#include <CLI/CLI.hpp>

#include "Options.h"

namespace ostrel::tool {

void addListCommand(CLI::App &app, CommandAction &action);
void addExchangeCommand(CLI::App &app, CommandAction &action);
void addReadCommand(CLI::App &app, CommandAction &action);
void addWatchCommand(CLI::App &app, CommandAction &action);
void addResetCommand(CLI::App &app, CommandAction &action);
void addSerialCommand(CLI::App &app, CommandAction &action);
// The printer class's requests and the recording of a device into a simulator description.
void addDeviceIdCommand(CLI::App &app, CommandAction &action);
void addPortStatusCommand(CLI::App &app, CommandAction &action);
void addSoftResetCommand(CLI::App &app, CommandAction &action);
void addRecordCommand(CLI::App &app, CommandAction &action);

}  // namespace ostrel::tool

#endif
