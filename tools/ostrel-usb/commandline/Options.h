// Options shared by several commands: the global ones, how to pick a device or interface, how to
// show bytes, and the checks that turn command-line text into numbers. Every command that picks
// a device declares its options through these, so that they read, check and exclude each other
// alike on every command.
#ifndef OSTREL_USB_TOOL_OPTIONS_H
#define OSTREL_USB_TOOL_OPTIONS_H

#include <cstdint>
#include <optional>
#include <string>

#include "CommandLine.h"
#include "Hex.h"
#include "Json.h"

namespace ostrel::tool {

struct GlobalOptions {
  std::string simFile;         // --sim FILE: a simulated bus described in JSON
  bool samplePrinter = false;  // --sample: the built-in simulated printer
  std::string traceFile;       // --trace FILE
  std::optional<JsonStyle> json;  // --json[=compact]
  bool quiet = false;          // -q
  bool verbose = false;        // -v
};

// The global options, and the exclusions that hold on every command that has both options.
void addGlobalOptions(CommandLine &line, GlobalOptions &options);

// Which interface (or device) a command works on, or which devices `list` keeps.
struct Selection {
  std::optional<std::uint16_t> vendor;
  std::optional<std::uint16_t> product;
  std::optional<std::uint8_t> interfaceClass;
  std::optional<std::string> serial;
  std::optional<std::uint32_t> location;
  std::optional<std::uint8_t> busNumber;      // -s BUS:DEVNUM
  std::optional<std::uint8_t> deviceAddress;  // -s BUS:DEVNUM
  // How the product came: with --product, or after the colon of --vendor or -d.
  bool productOption = false;
  bool productInPair = false;

  bool byBusOrAddress() const { return busNumber.has_value() || deviceAddress.has_value(); }
};

// -d VID[:PID], -s [[BUS]:][DEVNUM], --vendor HEX[:HEX], --product, --class, --serial and
// --location. classHelp says what --class does for the command.
void addSelectionOptions(Command &command, Selection &selection, const std::string &classHelp);
// The same for a command that works on one interface (class 7 unless --class says otherwise):
// a product needs its vendor.
void addInterfaceSelection(Command &command, Selection &selection);
// --vendor and --product (or -d VID:PID, or --vendor VID:PID), both needed: for the commands
// that work on one kind of device.
void addRequiredIdOptions(Command &command, Selection &selection, const std::string &what);
// --serial, --location and -s alone, with the help the command gives them.
void addSerialOption(Command &command, Selection &selection, const std::string &help);
void addLocationOption(Command &command, Selection &selection, const std::string &help);
void addBusAddressOption(Command &command, Selection &selection, const std::string &help);

// --retries N: one-second waits while another program holds the device.
void addRetriesOption(Command &command, int &retries);
// --seconds S: how long a command waits; 0 stands for until it is interrupted.
void addSecondsOption(Command &command, double &seconds, const std::string &help);
// --format auto|hex|text
void addFormatOption(Command &command, ByteFormat &format);
// A whole number from min to max, e.g. --timeout MS.
Option addUnsigned(Command &command, const std::string &names, unsigned &target, unsigned min, unsigned max,
                   const std::string &typeName, const std::string &help);

// Checks that accept what the parsers of Numbers.h accept.
ValueCheck usbIdCheck();
ValueCheck usbIdPairCheck();  // for --vendor: "3a5c" or "3a5c:0101"
ValueCheck deviceFilterCheck();  // for -d: "3a5c", "3a5c:", "3a5c:0101", ":0101"
ValueCheck busAddressCheck();  // for -s
ValueCheck usbClassCheck();
ValueCheck locationCheck();
ValueCheck secondsCheck();

}  // namespace ostrel::tool

#endif
