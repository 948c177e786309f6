// Reads the JSON description of a simulated bus (the format is in docs/simulator.md) into a
// BusScript. Either the whole document is valid and the script is complete, or nothing is
// returned and the message says what is wrong and where, in words a person can act on.
#ifndef OSTREL_PLATFORM_BUS_SIM_JSONLOADER_H
#define OSTREL_PLATFORM_BUS_SIM_JSONLOADER_H

#include <optional>
#include <string>

#include "bus/sim/BusScript.h"

namespace ostrel::sim::detail {

std::optional<BusScript> parseBusScript(const std::string &text, std::string *error);

}  // namespace ostrel::sim::detail

#endif
