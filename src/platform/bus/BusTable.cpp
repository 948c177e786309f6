/*
 * Holds the single list of buses and answers lookups on it. makeTable() pairs each bus's
 * description with its maker function, and busTable() builds that list once, on first use. The row
 * lookups search the table itself, while busKinds() keeps a second list with the descriptions
 * alone, for callers that have no use for the makers.
 */
#include "bus/BusTable.h"

#include "bus/LibusbStart.h"
#include "bus/sim/SimulatedBusMakers.h"

namespace ostrel::platform {
namespace {

// The order is the order of the tool's options (--sim, --sample), the default first.
std::vector<BusTableRow> makeTable() {
  return {
      {{.name = kLibusbBus,
        .summary = "Use the USB devices of this system, through libusb",
        .shownAs = "real USB devices",
        .need = BusNeed::libusb,
        .inThisBuild = libusbInThisBuild(),
        .isDefault = true},
       startLibusbBus},
      {{.name = kSimulatedFileBus,
        .summary = "Use a simulated USB bus described by this JSON file (its format: `man 5 ostrel-usb-simulator`)",
        .shownAs = "the simulated bus",
        .need = BusNeed::filePath},
       sim::detail::makeSimulatedBusFromFile},
      {{.name = kSamplePrinterBus,
        .summary = "Use the built-in simulated printer (3a5c:0101, serial OST0001) instead of real devices",
        .shownAs = "the built-in sample printer",
        .need = BusNeed::nothing},
       sim::detail::makeSamplePrinterBus},
  };
}

}  // namespace

const std::vector<BusTableRow> &busTable() {
  // Built once even when several threads call first, and unchanged afterwards, so the row pointers
  // and references handed out stay valid.
  static const std::vector<BusTableRow> table = makeTable();
  return table;
}

const BusTableRow *findBusRow(std::string_view name) {
  for (const BusTableRow &row : busTable())
    if (name == row.kind.name) return &row;
  return nullptr;
}

const BusTableRow &defaultBusRow() {
  for (const BusTableRow &row : busTable())
    if (row.kind.isDefault) return row;
  // Reached only if no row is marked default; front() needs a table with at least one row.
  return busTable().front();
}

const std::vector<BusKind> &busKinds() {
  static const std::vector<BusKind> kinds = [] {
    std::vector<BusKind> list;
    for (const BusTableRow &row : busTable()) list.push_back(row.kind);
    return list;
  }();
  return kinds;
}

const BusKind *findBusKind(const std::string &name) {
  for (const BusKind &kind : busKinds())
    if (name == kind.name) return &kind;
  return nullptr;
}

}  // namespace ostrel::platform
