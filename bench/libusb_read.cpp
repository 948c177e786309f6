// Reads from a printer emulated with umockdev, 64 bytes (one packet) a transfer, two ways in one
// run: through the library (UsbInterfaceReadTO: the library, the registry, the libusb bus) and
// with a hand-written loop of libusb calls on the same device and endpoint. Prints both rates and
// their ratio. The emulation (every ioctl a round trip to umockdev's thread) dominates the
// absolute figures; the ratio shows what the layers above libusb add.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <libusb.h>
#include <umockdev.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "RateReporter.h"
#include "EmulatedPrinter.h"
#include "OstrelUsbXface/OstrelUsbXface.h"
#include "OstrelUsbXface/platform/PlatformControl.h"
#include "OstrelUsbXface/platform/SimulatedBus.h"

namespace {

constexpr UInt16 kVendor = 0x3A5C;
constexpr UInt16 kProduct = 0x0101;
constexpr int kPacket = ostrel::test::kBulkPacketSize;

bool preloaded() {
  void *preload = dlopen("libumockdev-preload.so.0", RTLD_NOW | RTLD_NOLOAD);
  if (!preload) return false;
  dlclose(preload);
  return true;
}

void LibraryRead(benchmark::State &state) {
  UsbInterfaceHandle printer = CreateUsbInterface(kVendor, kProduct, 7);
  if (!printer || UsbInterfaceOpen(printer) != kIOReturnSuccess) {
    state.SkipWithError("the emulated printer cannot be opened through the library");
    ReleaseUsbInterface(printer);
    return;
  }
  CFMutableDataRef data = CFDataCreateMutable(kCFAllocatorDefault, 0);
  for (auto _ : state) {
    if (UsbInterfaceReadTO(printer, data, 1000, 1000) != kIOReturnSuccess || CFDataGetLength(data) != kPacket) {
      state.SkipWithError("a read through the library failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * kPacket);
  CFRelease(data);
  UsbInterfaceClose(printer);
  ReleaseUsbInterface(printer);
}

void BareLibusbRead(benchmark::State &state) {
  libusb_context *context = nullptr;
  if (libusb_init(&context) != LIBUSB_SUCCESS) {
    state.SkipWithError("libusb does not start");
    return;
  }
  libusb_device_handle *handle = libusb_open_device_with_vid_pid(context, kVendor, kProduct);
  if (!handle || libusb_claim_interface(handle, 0) != LIBUSB_SUCCESS) {
    state.SkipWithError("the emulated printer cannot be opened with libusb");
    if (handle) libusb_close(handle);
    libusb_exit(context);
    return;
  }
  unsigned char buffer[kPacket];
  for (auto _ : state) {
    int received = 0;
    if (libusb_bulk_transfer(handle, ostrel::test::kBulkIn, buffer, kPacket, &received, 1000) != LIBUSB_SUCCESS ||
        received != kPacket) {
      state.SkipWithError("a bare libusb read failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * kPacket);
  libusb_release_interface(handle, 0);
  libusb_close(handle);
  libusb_exit(context);
}

// The machine's other work moves single runs a lot: repetitions, interleaved in random order,
// and their medians in real time.
BENCHMARK(LibraryRead)->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BareLibusbRead)->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char **argv) {
  // umockdev's preload has to be there from the start: the program starts itself again with it.
  if (!preloaded()) {
    if (std::getenv("OSTREL_BENCH_PRELOAD_TRIED")) {
      std::fprintf(stderr, "libusb_read: umockdev's preload (libumockdev-preload.so.0) cannot be loaded\n");
      return 1;
    }
    const char *existing = std::getenv("LD_PRELOAD");
    std::string preload = "libumockdev-preload.so.0";
    if (existing && *existing) preload += std::string(":") + existing;
    setenv("LD_PRELOAD", preload.c_str(), 1);
    setenv("OSTREL_BENCH_PRELOAD_TRIED", "1", 1);
    execv("/proc/self/exe", argv);
    std::perror("libusb_read: execv");
    return 1;
  }

  std::vector<char *> arguments(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  arguments.insert(arguments.begin() + 1, interleave.data());
  int count = static_cast<int>(arguments.size());
  benchmark::Initialize(&count, arguments.data());
  UMockdevTestbed *testbed = umockdev_testbed_new();
  RateReporter reporter;
  {
    ostrel::test::EmulatedPrinter printer(testbed, ostrel::test::PrinterDescription{});
    printer.setStreaming(ostrel::test::kBulkIn, true);
    ostrel::platform::useLibusbBus();
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // libusb's contexts end before the testbed does.
    ostrel::sim::useSimulatedBus(std::make_shared<ostrel::sim::SimulatedBus>());
  }
  g_object_unref(testbed);
  benchmark::Shutdown();

  const double library = reporter.medianRate("LibraryRead");
  const double bare = reporter.medianRate("BareLibusbRead");
  std::printf("64-byte reads through the library on the libusb bus: %.0f per second\n", library);
  std::printf("64-byte reads with a bare libusb loop: %.0f per second\n", bare);
  if (bare > 0) std::printf("ratio library / bare libusb: %.3f\n", library / bare);
  return 0;
}
