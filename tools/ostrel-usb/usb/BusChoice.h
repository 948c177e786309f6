// Which USB bus the registry uses for this run, chosen from the platform's table of buses: real
// devices (the default), or the bus whose global option was given (--sample: the built-in sample
// printer, --sim FILE: a JSON-described simulated bus; Options.cpp makes one option per bus).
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

}  // namespace ostrel::tool

#endif
