#include "bus/sim/SimulatedBusMakers.h"

#include <memory>

#include "OstrelUsbXface/platform/SimulatedBus.h"
#include "bus/sim/SimulatedBusImpl.h"

namespace ostrel::sim::detail {
namespace {

platform::MadeBus made(const std::shared_ptr<SimulatedBus> &bus, const platform::BusSettings &settings) {
  if (settings.simulatedInRealTime) bus->setRealTime(true);
  platform::MadeBus result;
  result.bus = bus->impl();
  return result;
}

}  // namespace

platform::MadeBus makeSamplePrinterBus(const std::string &, const platform::BusSettings &settings) {
  return made(SimulatedBus::samplePrinter(), settings);
}

platform::MadeBus makeSimulatedBusFromFile(const std::string &path, const platform::BusSettings &settings) {
  std::string error;
  std::shared_ptr<SimulatedBus> bus = SimulatedBus::fromJsonFile(path, &error);
  if (bus) return made(bus, settings);
  platform::MadeBus refused;
  refused.status = kIOReturnBadArgument;
  refused.message = std::move(error);
  return refused;
}

}  // namespace ostrel::sim::detail
