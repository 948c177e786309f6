// Which USB bus the registry uses for this run, chosen from the platform's table of buses: real
// devices (the default), the built-in sample printer (--sample), or a JSON-described simulated bus
// (--sim FILE).
#ifndef OSTREL_USB_TOOL_BUSCHOICE_H
#define OSTREL_USB_TOOL_BUSCHOICE_H

#include <optional>
#include <string>

#include "Failure.h"
#include "Options.h"

namespace ostrel::tool {

// What becomes of a bus of real devices that reaches no USB at all: the run fails before the
// command (which would only find nothing), or the command is told and says why itself.
enum class UnreachableUsb { fails, toldToTheCommand };

// Installs the chosen bus. Throws a Failure (bad simulation, or USB unreachable unless the
// command is told).
class BusChoice {
 public:
  explicit BusChoice(const GlobalOptions &options, UnreachableUsb unreachable = UnreachableUsb::fails);
  BusChoice(const BusChoice &) = delete;
  BusChoice &operator=(const BusChoice &) = delete;

  // "real USB devices", "the built-in sample printer", "the simulated bus in FILE"
  const std::string &description() const { return description_; }
  // Why the bus of real devices reaches no USB (with UnreachableUsb::toldToTheCommand); none
  // when it does, and for the simulated buses.
  const std::optional<Failure> &unreachable() const { return unreachable_; }

 private:
  std::string description_;
  std::optional<Failure> unreachable_;
};

// The help of the global option that chooses the bus of that name (the table's summary of it).
std::string busOptionHelp(const char *busName);

}  // namespace ostrel::tool

#endif
