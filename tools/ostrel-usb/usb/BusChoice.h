// Which USB bus the registry uses for this run: real devices, a JSON-described simulated bus, or
// the built-in sample printer.
#ifndef OSTREL_USB_TOOL_BUSCHOICE_H
#define OSTREL_USB_TOOL_BUSCHOICE_H

#include <memory>
#include <string>

#include "Options.h"

namespace ostrel::sim {
class SimulatedBus;
}

namespace ostrel::tool {

// Keeps a simulated bus alive for the run. Throws a Failure (bad simulation, or USB unavailable).
class BusChoice {
 public:
  explicit BusChoice(const GlobalOptions &options);
  ~BusChoice();
  BusChoice(const BusChoice &) = delete;
  BusChoice &operator=(const BusChoice &) = delete;

  // "real USB devices", "the built-in sample printer", "the simulated bus in FILE"
  const std::string &description() const { return description_; }

 private:
  std::shared_ptr<sim::SimulatedBus> simulatedBus_;
  std::string description_;
};

}  // namespace ostrel::tool

#endif
