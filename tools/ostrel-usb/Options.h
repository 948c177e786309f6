// Options shared by several commands: how to pick a device or interface, how to show bytes,
// and the validators that turn command-line text into numbers.
#ifndef OSTREL_USB_TOOL_OPTIONS_H
#define OSTREL_USB_TOOL_OPTIONS_H

#include <CLI/CLI.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "ExitCode.h"
#include "Hex.h"

namespace ostrel::tool {

// What each command does once the options are parsed and the bus is chosen.
using CommandAction = std::function<ExitCode()>;

struct GlobalOptions {
  std::string simFile;         // --sim FILE: a simulated bus described in JSON
  bool samplePrinter = false;  // --sample: the built-in simulated printer
  std::string traceFile;       // --trace FILE
};

void addGlobalOptions(CLI::App &app, GlobalOptions &options);

// Which interface (or device) a command works on.
struct Selection {
  std::optional<std::uint16_t> vendor;
  std::optional<std::uint16_t> product;
  std::optional<std::uint8_t> interfaceClass;
  std::optional<std::string> serial;
  std::optional<std::uint32_t> location;
};

// --vendor, --product, --class, --serial, --location. classHelp says what --class filters.
void addSelectionOptions(CLI::App &command, Selection &selection, const std::string &classHelp);

// --vendor and --product, both required: for the commands that work on one kind of device.
void addRequiredIdOptions(CLI::App &command, Selection &selection);
// --serial and --location alone, with the help the command gives them.
void addSerialOption(CLI::App &command, Selection &selection, const std::string &help);
void addLocationOption(CLI::App &command, Selection &selection, const std::string &help);

// --retries N: one-second waits while another program holds the device.
void addRetriesOption(CLI::App &command, int &retries);

// --seconds S: how long a command waits; 0 stands for until it is interrupted.
void addSecondsOption(CLI::App &command, double &seconds, const std::string &help);

// --format auto|hex|text
void addFormatOption(CLI::App &command, ByteFormat &format);

// Validators that accept what the parsers of Numbers.h accept.
CLI::Validator usbIdValidator();
CLI::Validator usbClassValidator();
CLI::Validator locationValidator();
CLI::Validator secondsValidator();

}  // namespace ostrel::tool

#endif
