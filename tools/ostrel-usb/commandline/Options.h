// Options shared by several commands: the global ones, retries, waits, how to show bytes, and the
// checks that turn command-line text into numbers, so that they read, check and exclude each
// other alike on every command. The options that pick a device are in SelectionOptions.h.
#ifndef OSTREL_USB_TOOL_OPTIONS_H
#define OSTREL_USB_TOOL_OPTIONS_H

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "Hex.h"
#include "Json.h"

namespace ostrel::tool {

struct GlobalOptions {
  // One option for each bus of the platform's table but the default (--sample, --sim FILE), named
  // as the bus is: by bus name, the flags given and the files named. They exclude each other.
  std::map<std::string, bool> busFlags;
  std::map<std::string, std::string> busFiles;
  std::string traceFile;          // --trace FILE
  std::optional<JsonStyle> json;  // --json[=compact]
  bool quiet = false;             // -q
  bool verbose = false;           // -v
};

// The global options, and the exclusions that hold on every command that has both options.
void addGlobalOptions(CommandLine &line, GlobalOptions &options);

// --retries N: one-second waits while another program holds the device.
void addRetriesOption(Command &command, int &retries);
// --seconds S: how long a command waits; 0 stands for until it is interrupted.
void addSecondsOption(Command &command, double &seconds, const std::string &help);
// --format auto|hex|text
void addFormatOption(Command &command, ByteFormat &format);

// Bytes to send as the person gives them: in hex, maybe split over several arguments, or as a text
// taken as it is.
struct BytesToSend {
  std::vector<std::string> hexWords;
  std::optional<std::string> text;
  // The text's bytes, or the hex parsed (a usage Failure names a group that is no hex).
  Bytes bytes() const;
};
// The option that gives the bytes as text (--text, --send-text), instead of `hexOption`.
void addTextOption(Command &command, const std::string &names, const std::string &help, const std::string &hexOption,
                   BytesToSend &bytes);
// A whole number from min to max, e.g. --timeout MS.
Option addUnsigned(Command &command, const std::string &names, unsigned &target, unsigned min, unsigned max,
                   const std::string &typeName, const std::string &help);

// Checks that accept what the parsers of Numbers.h accept.
ValueCheck usbIdCheck();
ValueCheck usbIdPairCheck();     // for --vendor: "3a5c" or "3a5c:0101"
ValueCheck deviceFilterCheck();  // for -d: "3a5c", "3a5c:", "3a5c:0101", ":0101"
ValueCheck busAddressCheck();    // for -s
ValueCheck usbClassCheck();
ValueCheck locationCheck();
ValueCheck secondsCheck();

}  // namespace ostrel::tool

#endif
