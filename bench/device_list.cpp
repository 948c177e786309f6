// How the device list scales, and what it costs against the machine's bound: building a list of
// one vendor's devices and finding a device by its serial number over 100, 1,000 and 10,000
// simulated devices, beside the same matching done by a plain loop over the descriptions the
// bus was given. All sizes and sides run interleaved in this one process. Prints the time per
// device, the allocations per listed device, how the time per device at 1,000 compares with
// that at 100, and the resident memory a 10,000-device bus takes.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "AllocationCounter.h"
#include "Interleaved.h"
#include "OstrelUsbXface/OstrelUsbXface.h"
#include "OstrelUsbXface/platform/SimulatedBus.h"
#include "RateReporter.h"

namespace {

using ostrel::bench::AllocationTally;

constexpr UInt16 kVendor = 0x3A5C;
constexpr int kRepetitions = 5;

// Distinct locations in registry order: bus 1 upwards, three hub ports deep.
UInt32 locationFor(unsigned n) {
  const unsigned bus = 1 + n / 3375;
  const unsigned rest = n % 3375;
  return (bus << 24) | ((1 + rest / 225) << 20) | ((1 + rest / 15 % 15) << 16) | ((1 + rest % 15) << 12);
}

std::string serialFor(unsigned n) {
  char text[16];
  std::snprintf(text, sizeof text, "OST%05u", n);
  return text;
}

ostrel::sim::Device printerNumber(unsigned n) {
  ostrel::sim::Device device;
  device.vendorId = kVendor;
  device.productId = static_cast<UInt16>(0x0100 + n % 16);
  device.locationId = locationFor(n);
  device.product = "Ostrel Desk Printer";
  device.serialNumber = serialFor(n);
  ostrel::sim::Interface printer;
  printer.interfaceClass = kUSBPrintingInterfaceClass;
  printer.endpoints = {{0x01, kUSBBulk, 64, 0}, {0x82, kUSBBulk, 64, 0}};
  device.interfaces = {printer};
  return device;
}

// A bus with `count` printers of one vendor, each with its own serial number, and the
// descriptions it was given (the plain loops' data). Built in two steps so that what each takes
// can be measured.
struct Fleet {
  void describe(unsigned count) {
    for (unsigned n = 0; n < count; ++n) descriptions.push_back(printerNumber(n));
  }
  void attach() {
    for (const ostrel::sim::Device &device : descriptions) bus->attach(device);
  }
  std::shared_ptr<ostrel::sim::SimulatedBus> bus = std::make_shared<ostrel::sim::SimulatedBus>();
  std::vector<ostrel::sim::Device> descriptions;
};

std::map<unsigned, std::unique_ptr<Fleet>> &fleets() {
  static std::map<unsigned, std::unique_ptr<Fleet>> all;
  return all;
}

// One fleet of each size for the whole run, installed by each benchmark that uses it.
Fleet &fleetOf(unsigned count) {
  std::unique_ptr<Fleet> &fleet = fleets()[count];
  if (!fleet) {
    fleet = std::make_unique<Fleet>();
    fleet->describe(count);
    fleet->attach();
  }
  ostrel::sim::useSimulatedBus(fleet->bus);
  return *fleet;
}

void perDevice(benchmark::State &state, unsigned count, const AllocationTally &tally) {
  const auto devices = static_cast<double>(state.iterations()) * count;
  state.SetItemsProcessed(state.iterations() * count);  // items: devices examined
  state.counters["allocations"] = static_cast<double>(tally.total()) / devices;
}

void BuildList(benchmark::State &state) {
  const auto count = static_cast<unsigned>(state.range(0));
  fleetOf(count);
  AllocationTally tally;
  for (auto _ : state) {
    tally.start();
    UsbDeviceListHandle list = CreateUsbDeviceList(kVendor, 0, 0);
    UInt16 found = 0;
    benchmark::DoNotOptimize(UsbDeviceListGetNumberOfDevicesFound(list, &found));
    ReleaseDeviceList(list);
    tally.stop();
    if (found != count % 65536) state.SkipWithError("the list missed devices");
  }
  perDevice(state, count, tally);
}

// The bound: the same vendor filter, collecting the matches, by a plain loop.
void BuildListByPlainLoop(benchmark::State &state) {
  const auto count = static_cast<unsigned>(state.range(0));
  const Fleet &fleet = fleetOf(count);
  std::vector<const ostrel::sim::Device *> found;
  AllocationTally tally;
  for (auto _ : state) {
    tally.start();
    found.clear();
    for (const ostrel::sim::Device &device : fleet.descriptions) {
      if (device.vendorId == kVendor) found.push_back(&device);
    }
    benchmark::DoNotOptimize(found.data());
    tally.stop();
    if (found.size() != count) state.SkipWithError("the loop missed devices");
  }
  perDevice(state, count, tally);
}

// The serial number of the last device: the search reads every device's strings once.
void FindBySerialNumber(benchmark::State &state) {
  const auto count = static_cast<unsigned>(state.range(0));
  fleetOf(count);
  UsbDeviceListHandle list = CreateUsbDeviceList(kVendor, 0, 0);
  CFStringRef serial = CFStringCreateWithCString(nullptr, serialFor(count - 1).c_str(), kCFStringEncodingUTF8);
  AllocationTally tally;
  for (auto _ : state) {
    UsbInterfaceHandle interface = nullptr;
    tally.start();
    benchmark::DoNotOptimize(
        UsbDeviceListGetInterfaceHandleWithSerialNumber(list, &interface, serial, kUSBPrintingInterfaceClass));
    tally.stop();
    if (interface == nullptr) state.SkipWithError("the serial number was not found");
  }
  perDevice(state, count, tally);
  CFRelease(serial);
  ReleaseDeviceList(list);
}

void FindBySerialNumberByPlainLoop(benchmark::State &state) {
  const auto count = static_cast<unsigned>(state.range(0));
  const Fleet &fleet = fleetOf(count);
  const std::string wanted = serialFor(count - 1);
  AllocationTally tally;
  for (auto _ : state) {
    tally.start();
    const ostrel::sim::Device *found = nullptr;
    for (const ostrel::sim::Device &device : fleet.descriptions) {
      if (device.serialNumber == wanted) {
        found = &device;
        break;
      }
    }
    benchmark::DoNotOptimize(found);
    tally.stop();
    if (found == nullptr) state.SkipWithError("the loop did not find the serial number");
  }
  perDevice(state, count, tally);
}

void sizes(benchmark::internal::Benchmark *bench) {
  bench->Arg(100)->Arg(1000)->Arg(10000)->Repetitions(kRepetitions)->ReportAggregatesOnly(true)->UseRealTime();
  bench->Unit(benchmark::kMicrosecond);
  ostrel::bench::addRangeStatistics(bench);
}

BENCHMARK(BuildList)->Apply(sizes);
BENCHMARK(BuildListByPlainLoop)->Apply(sizes);
BENCHMARK(FindBySerialNumber)->Apply(sizes);
BENCHMARK(FindBySerialNumberByPlainLoop)->Apply(sizes);

// Resident memory of the process in bytes.
double residentBytes() {
  std::ifstream statm("/proc/self/statm");
  double pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<double>(sysconf(_SC_PAGESIZE));
}

// What `count` devices add to the resident memory, in bytes per device: the descriptions the
// bench keeps for its plain loops (not the simulator's), the simulated bus's devices, and what the
// registry learns of them when they are first listed (their services and properties).
struct Footprint {
  double descriptions = 0;
  double bus = 0;
  double registry = 0;
  double simulated() const { return bus + registry; }
};

Footprint residentPerDevice(unsigned count) {
  Footprint footprint;
  std::unique_ptr<Fleet> &fleet = fleets()[count];
  fleet = std::make_unique<Fleet>();
  double before = residentBytes();
  fleet->describe(count);
  double after = residentBytes();
  footprint.descriptions = (after - before) / count;
  before = after;
  fleet->attach();
  after = residentBytes();
  footprint.bus = (after - before) / count;
  before = after;
  ostrel::sim::useSimulatedBus(fleet->bus);
  ReleaseDeviceList(CreateUsbDeviceList(kVendor, 0, 0));
  footprint.registry = (residentBytes() - before) / count;
  return footprint;
}

double nsPerDevice(const RateReporter &reporter, const std::string &name) {
  const double rate = reporter.median(name, "items_per_second");
  return rate > 0 ? 1e9 / rate : 0;
}

}  // namespace

int main(int argc, char **argv) {
  ostrel::bench::initializeInterleaved(argc, argv);
  // Measured first, in a process that has not made any other bus yet.
  const Footprint perDevice10000 = residentPerDevice(10000);
  const Footprint perDevice1000 = residentPerDevice(1000);
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf("\nPer device (median of %d interleaved repetitions)\n", kRepetitions);
  for (const char *name : {"BuildList", "FindBySerialNumber"}) {
    for (const char *size : {"100", "1000", "10000"}) {
      const std::string side = std::string(name) + "/" + size;
      const std::string bound = std::string(name) + "ByPlainLoop/" + size;
      std::printf(
          "  %-24s %6s devices: %9.0f ns per device, bound %7.1f ns (plain loop), "
          "%.2f allocations per device\n",
          name, size, nsPerDevice(reporter, side), nsPerDevice(reporter, bound), reporter.median(side, "allocations"));
    }
    const double small = nsPerDevice(reporter, std::string(name) + "/100");
    const double large = nsPerDevice(reporter, std::string(name) + "/1000");
    if (small > 0) {
      const double growth = large / small;
      std::printf("  %-24s time per device at 1,000 / at 100: %.2f (goal at most 1.20: %s)\n", name, growth,
                  growth <= 1.2 ? "met" : "NOT met");
    }
  }
  const double listAllocations = reporter.median("BuildList/1000", "allocations");
  std::printf("  %-24s allocations per listed device at 1,000: %.2f (goal at most 3: %s)\n", "BuildList",
              listAllocations, listAllocations <= 3 ? "met" : "NOT met");
  std::printf(
      "resident memory per simulated device, listed: %.1f KiB at 10,000 devices (%.1f MiB in all; the bus's device "
      "%.1f KiB, the registry's entries %.1f KiB), %.1f KiB at 1,000\n",
      perDevice10000.simulated() / 1024, perDevice10000.simulated() * 10000 / (1 << 20), perDevice10000.bus / 1024,
      perDevice10000.registry / 1024, perDevice1000.simulated() / 1024);
  std::printf("second line: the bench's own copy of each description, not counted above: %.1f KiB per device\n",
              perDevice10000.descriptions / 1024);
  return 0;
}
