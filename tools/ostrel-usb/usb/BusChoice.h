// Which USB bus the registry uses for this run, chosen from the platform's table of buses: real
// devices (the default), the built-in sample printer (--sample), or a JSON-described simulated bus
// (--sim FILE).
#ifndef OSTREL_USB_TOOL_BUSCHOICE_H
#define OSTREL_USB_TOOL_BUSCHOICE_H

#include <string>

#include "Options.h"

namespace ostrel::tool {

// What becomes of a bus of real devices that reaches no USB at all: the run fails before the
// command (which would only find nothing), or it is left to the command, which says why itself.
enum class UnreachableUsb { fails, leftToTheCommand };

// Installs the chosen bus. Throws a Failure (bad simulation, or USB unreachable unless that is
// left to the command).
class BusChoice {
 public:
  explicit BusChoice(const GlobalOptions &options, UnreachableUsb unreachable = UnreachableUsb::fails);
  BusChoice(const BusChoice &) = delete;
  BusChoice &operator=(const BusChoice &) = delete;

  // "real USB devices", "the built-in sample printer", "the simulated bus in FILE"
  const std::string &description() const { return description_; }

 private:
  std::string description_;
};

// The help of the global option that chooses the bus of that name (the table's summary of it).
std::string busOptionHelp(const char *busName);

}  // namespace ostrel::tool

#endif
