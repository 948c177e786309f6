// The buses the contract runs on: one instantiation a bus.
#include "BusContractTest.h"

namespace ostrel::test {

// Runs one and the same set of contract tests against the simulated bus in three settings of its
// two flags and against the libusb bus over emulated printers. A BusKind pairs the suite's name
// with the factory that makes the bus.
INSTANTIATE_TEST_SUITE_P(SimulatedBusInVirtualTime, BusContractTest,
                         ::testing::Values(BusKind{"SimulatedBusInVirtualTime", [] { return simulatedBus(false); },
                                                   ""}));

INSTANTIATE_TEST_SUITE_P(SimulatedBusInRealTime, BusContractTest,
                         ::testing::Values(BusKind{"SimulatedBusInRealTime", [] { return simulatedBus(true); }, ""}));

INSTANTIATE_TEST_SUITE_P(SimulatedBusKeepingTime, BusContractTest,
                         ::testing::Values(BusKind{"SimulatedBusKeepingTime", [] { return simulatedBus(true, true); },
                                                   ""}));

// This factory returns null without umockdev's preload, the case its message describes.
INSTANTIATE_TEST_SUITE_P(LibusbBusOverEmulatedPrinters, BusContractTest,
                         ::testing::Values(BusKind{"LibusbBusOverEmulatedPrinters", libusbBusOverEmulatedPrinters,
                                                   "no mock environment: run under umockdev's preload"}));

}  // namespace ostrel::test
