// The table's makers of simulated buses: the built-in sample printer, and a bus that a JSON file
// describes (docs/simulator.md).
#ifndef OSTREL_PLATFORM_BUS_SIM_SIMULATEDBUSMAKERS_H
#define OSTREL_PLATFORM_BUS_SIM_SIMULATEDBUSMAKERS_H

#include <string>

#include "bus/BusTable.h"

namespace ostrel::sim::detail {

// A fresh sample printer (no argument).
platform::MadeBus makeSamplePrinterBus(const std::string &argument, const platform::BusSettings &settings);
// The bus the file at `path` describes; nothing, with kIOReturnBadArgument and the loader's
// message, when it cannot be read or is no valid description.
platform::MadeBus makeSimulatedBusFromFile(const std::string &path, const platform::BusSettings &settings);

}  // namespace ostrel::sim::detail

#endif
