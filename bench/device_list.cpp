// How the device list scales: building a list and finding a device by its serial number over
// 100 and over 1,000 simulated devices, measured in one run. Both walk every device once, so
// ten times the devices should cost about ten times as long; the ratios are printed at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "OstrelUsbXface/OstrelUsbXface.h"
#include "OstrelUsbXface/platform/SimulatedBus.h"

namespace {

constexpr UInt16 kVendor = 0x3A5C;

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

// A bus with `count` printers of one vendor, each with its own serial number.
std::shared_ptr<ostrel::sim::SimulatedBus> busWith(unsigned count) {
  auto bus = std::make_shared<ostrel::sim::SimulatedBus>();
  for (unsigned n = 0; n < count; ++n) {
    ostrel::sim::Device device;
    device.vendorId = kVendor;
    device.productId = static_cast<UInt16>(0x0100 + n % 16);
    device.locationId = locationFor(n);
    device.product = "Ostrel Desk Printer";
    device.serialNumber = serialFor(n);
    ostrel::sim::Interface printer;
    printer.interfaceClass = 7;
    printer.endpoints = {{0x01, kUSBBulk, 64, 0}, {0x82, kUSBBulk, 64, 0}};
    device.interfaces = {printer};
    bus->attach(device);
  }
  return bus;
}

void BuildList(benchmark::State &state) {
  const auto count = static_cast<unsigned>(state.range(0));
  ostrel::sim::useSimulatedBus(busWith(count));
  for (auto _ : state) {
    UsbDeviceListHandle list = CreateUsbDeviceList(kVendor, 0, 0);
    UInt16 found = 0;
    benchmark::DoNotOptimize(UsbDeviceListGetNumberOfDevicesFound(list, &found));
    ReleaseDeviceList(list);
    if (found != count) state.SkipWithError("the list missed devices");
  }
}

// The serial number of the last device: the search reads every device's strings once.
void FindBySerialNumber(benchmark::State &state) {
  const auto count = static_cast<unsigned>(state.range(0));
  ostrel::sim::useSimulatedBus(busWith(count));
  UsbDeviceListHandle list = CreateUsbDeviceList(kVendor, 0, 0);
  CFStringRef serial = CFStringCreateWithCString(nullptr, serialFor(count - 1).c_str(), kCFStringEncodingUTF8);
  for (auto _ : state) {
    UsbInterfaceHandle interface = nullptr;
    benchmark::DoNotOptimize(UsbDeviceListGetInterfaceHandleWithSerialNumber(list, &interface, serial, 7));
    if (interface == nullptr) state.SkipWithError("the serial number was not found");
  }
  CFRelease(serial);
  ReleaseDeviceList(list);
}

// The median of several repetitions, so that a busy machine disturbs the ratio less.
BENCHMARK(BuildList)->Arg(100)->Arg(1000)->Repetitions(7)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(FindBySerialNumber)
    ->Arg(100)
    ->Arg(1000)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

// Prints what the console reporter prints, and keeps each benchmark's median time by name.
class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        times[run.run_name.function_name + "/" + run.run_name.args] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf("\nMedian time for 1,000 devices / for 100 devices (linear: about 10)\n");
  for (const char *name : {"BuildList", "FindBySerialNumber"}) {
    const auto small = reporter.times.find(std::string(name) + "/100");
    const auto large = reporter.times.find(std::string(name) + "/1000");
    if (small == reporter.times.end() || large == reporter.times.end() || small->second <= 0) continue;
    std::printf("  %-20s %.1f\n", name, large->second / small->second);
  }
  return 0;
}
