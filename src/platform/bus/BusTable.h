// The buses the platform knows, in one table, as a build of libusb picks its one OS backend and
// SQLite registers its file systems from one list: each row names a bus, says what it needs and
// how to make it. The bus selection (C and C++) and the programs' choice of a bus (through
// busKinds() and useBus()) all read this table, so a new bus is one row here and one maker.
#ifndef OSTREL_PLATFORM_BUS_BUSTABLE_H
#define OSTREL_PLATFORM_BUS_BUSTABLE_H

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "OstrelUsbXface/platform/BusSelection.h"
#include "OstrelUsbXface/platform/PlatformControl.h"
#include "bus/Bus.h"

namespace ostrel::platform {

// What a maker gives back.
struct MadeBus {
  // The bus to install; nullptr when nothing could be made and the bus in use should stay.
  std::shared_ptr<Bus> bus;
  IOReturn status = kIOReturnSuccess;
  // On failure, what went wrong in words (may be empty).
  std::string message;
  // Whether the bus made reaches devices at all (also when it was made, but reaches none), and
  // if not, why in words.
  OstrelBusReach reach = kOstrelBusReachesDevices;
  std::string whyNotReached;
};

// Makes a row's bus. `argument` suits the row's need (the selection has checked it). May throw
// std::bad_alloc.
using BusMaker = MadeBus (*)(const std::string &argument, const BusSettings &settings);

struct BusTableRow {
  BusKind kind;
  BusMaker make = nullptr;
};

// Every row, the default first.
const std::vector<BusTableRow> &busTable();
// The row of that name, or nullptr.
const BusTableRow *findBusRow(std::string_view name);
// The row the registry uses when the program chooses none.
const BusTableRow &defaultBusRow();

// Whether the bus in use reaches devices (OstrelBusGetReach()), as its maker said when it was
// installed; `why` gets the reason when it does not. A bus installed by installBus() reaches its
// devices. Installs the default bus when none was chosen.
OstrelBusReach busReach(std::string *why);

}  // namespace ostrel::platform

#endif
