/*
 * Holds the fixed table of commands and builds command lines from it. Both toolCommandLine
 * overloads go through commandLineDeclaring, which sets the description and footer, adds the
 * global options and then walks the table. They differ only in the predicate that says which
 * entries run their declare function.
 */
#include "CommandTable.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "Commands.h"

namespace ostrel::tool {
namespace {

// The array's length is deduced from its rows, so a new row needs no count changed. The constant
// lives as long as the program, which keeps the span from commandTable valid.
constexpr std::array kCommands{
    CommandEntry{"list",
                 "List USB devices, one line each; -v adds interfaces, endpoints, strings and printers' answers",
                 declareListCommand},
    CommandEntry{"serial", "Print the serial number of each selected device", declareSerialCommand},
    CommandEntry{"exchange", "Send bytes to an interface and show its answer", declareExchangeCommand},
    CommandEntry{"print", "Send a file (or standard input) to a printer's OUT pipe", declarePrintCommand},
    CommandEntry{"read", "Read from an interface asynchronously for a while and show what arrives", declareReadCommand},
    CommandEntry{"watch", "Report the selected USB devices there, arriving and leaving (--class 7: every printer)",
                 declareWatchCommand},
    CommandEntry{"reset", "Restart the USB controller of a device", declareResetCommand},
    CommandEntry{"device-id", "Show a printer's IEEE 1284 device ID and its fields", declareDeviceIdCommand},
    CommandEntry{"status", "Show a printer's port status: paper, selected, error", declarePortStatusCommand},
    CommandEntry{"soft-reset", "Flush a printer's buffers and reset its state (SOFT_RESET)", declareSoftResetCommand},
    CommandEntry{"record", "Write a simulator description of a real device (for --sim)", declareRecordCommand},
    CommandEntry{"doctor", "Say why each printer can or cannot be reached, and what to do", declareDoctorCommand},
};

constexpr const char *kDescription =
    "Talk to USB printers through OstrelUsbXface: list devices, read serial numbers, exchange bytes, print, read, "
    "watch for arrivals and departures, reset, ask the printer class's requests, record a printer into a "
    "simulator description, and say why a printer cannot be reached.";

// The codes are written out as text, not taken from ExitCode, so a change of its values must be
// repeated here.
constexpr const char *kExitCodes =
    "Exit codes: 0 success, 1 other error, 2 usage error or bad bytes, 3 nothing found,\n"
    "4 device busy, 5 permission denied, 6 transfer failed, 7 bad --sim file,\n"
    "128+N print stopped by signal N (130 for Ctrl-C), 141 output pipe closed.\n"
    "Run `ostrel-usb COMMAND --help` for a command's options; `man ostrel-usb` describes every command\n"
    "and real printers' access, `man 5 ostrel-usb-simulator` the --sim file.";

}  // namespace

std::span<const CommandEntry> commandTable() { return kCommands; }

namespace {

// The predicate is called once for each row and only during this call, so it may hold references
// to its caller's locals.
template <typename Declares>
CommandLine commandLineDeclaring(GlobalOptions &global, Declares declares) {
  CommandLine line("ostrel-usb", kDescription, OSTREL_USB_TOOL_VERSION);
  line.footer(kExitCodes);
  addGlobalOptions(line, global);
  for (const CommandEntry &entry : kCommands) {
    Command &command = line.add(entry.name, entry.summary);
    if (declares(entry)) entry.declare(command);
  }
  return line;
}

}  // namespace

CommandLine toolCommandLine(GlobalOptions &global) {
  return commandLineDeclaring(global, [](const CommandEntry &) { return true; });
}

CommandLine toolCommandLine(GlobalOptions &global, int argc, char **argv) {
  // Leaves out the program name. With argc 0, min keeps the start at argv, so the range is empty
  // instead of starting past its end. The views point into argv; no text is copied.
  const std::vector<std::string_view> words(argv + std::min(argc, 1), argv + argc);
  return commandLineDeclaring(global, [&words](const CommandEntry &entry) {
    // A match at any position counts: `print list` declares both print and list. The string_view
    // comparison looks at the characters, not at the pointers.
    return std::find(words.begin(), words.end(), entry.name) != words.end();
  });
}

}  // namespace ostrel::tool
