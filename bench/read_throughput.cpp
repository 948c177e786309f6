// Read throughput on the simulated bus: 64 MiB in 512-byte packets through the library's Read,
// beside a hand-written loop of the same platform calls (ReadPipeTO, CFDataAppendBytes), and
// request-and-response exchanges per second. Prints both throughputs and their ratio.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "RateReporter.h"
#include "OstrelUsbXface/OstrelUsbXface.h"
#include "OstrelUsbXface/platform/SimulatedBus.h"

namespace {

constexpr UInt16 kVendor = 0x3A5C;
constexpr UInt16 kProduct = 0x0101;
constexpr std::uint8_t kOut = 0x01;
constexpr std::uint8_t kIn = 0x82;
constexpr UInt8 kInPipe = 2;  // the second endpoint of the interface below
constexpr UInt32 kPacket = 512;
constexpr std::int64_t kTotal = 64 << 20;
static_assert(kTotal < OstrelUsbInterface::kReadByteLimit);

// A printer with 512-byte bulk pipes on a bus of its own, its interface opened once.
struct Rig {
  Rig() {
    bus = std::make_shared<ostrel::sim::SimulatedBus>();
    ostrel::sim::useSimulatedBus(bus);
    ostrel::sim::Device device;
    device.vendorId = kVendor;
    device.productId = kProduct;
    ostrel::sim::Interface printer;
    printer.interfaceClass = 7;
    printer.endpoints = {{kOut, kUSBBulk, kPacket, 0}, {kIn, kUSBBulk, kPacket, 0}};
    device.interfaces = {printer};
    id = bus->attach(device);
    object = std::make_unique<OstrelUsbInterface>(kVendor, kProduct, 7);
    if (object->Open() != kIOReturnSuccess) std::fprintf(stderr, "the simulated printer did not open\n");
  }
  // 64 MiB of full packets, then an empty one that ends the read.
  void queueStream() {
    const ostrel::sim::Packet full(kPacket, 0x5A);
    for (std::int64_t sent = 0; sent < kTotal; sent += kPacket) bus->queueIn(id, kIn, full);
    bus->queueIn(id, kIn, {});
  }

  std::shared_ptr<ostrel::sim::SimulatedBus> bus;
  ostrel::sim::DeviceId id = 0;
  std::unique_ptr<OstrelUsbInterface> object;
};

Rig &rig() {
  static Rig instance;
  return instance;
}

void ReadThroughLibrary(benchmark::State &state) {
  Rig &r = rig();
  for (auto _ : state) {
    state.PauseTiming();
    r.queueStream();
    CFMutableDataRef data = CFDataCreateMutable(kCFAllocatorDefault, 0);
    state.ResumeTiming();
    const CFIndex length = r.object->Read(data, 2000, 50);
    state.PauseTiming();
    if (length != kTotal) state.SkipWithError("the read came back short");
    CFRelease(data);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * kTotal);
}

void ReadByHand(benchmark::State &state) {
  Rig &r = rig();
  IOUSBInterfaceInterface190 **client = r.object->GetDeviceInterface();
  std::vector<UInt8> buffer(kPacket);
  for (auto _ : state) {
    state.PauseTiming();
    r.queueStream();
    CFMutableDataRef data = CFDataCreateMutable(kCFAllocatorDefault, 0);
    state.ResumeTiming();
    UInt32 size = kPacket;
    while (size == kPacket) {
      if ((*client)->ReadPipeTO(client, kInPipe, buffer.data(), &size, 2000, 50) != kIOReturnSuccess) break;
      CFDataAppendBytes(data, buffer.data(), size);
    }
    state.PauseTiming();
    if (CFDataGetLength(data) != kTotal) state.SkipWithError("the read came back short");
    CFRelease(data);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * kTotal);
}

void Exchange(benchmark::State &state) {
  Rig &r = rig();
  r.object->Close();
  r.bus->setResponder(r.id, kOut, kIn, [](const std::vector<std::uint8_t> &received) {
    return std::vector<ostrel::sim::Packet>{received};
  });
  const std::vector<UInt8> bytes(16, 0x1B);
  CFDataRef request = CFDataCreate(kCFAllocatorDefault, bytes.data(), static_cast<CFIndex>(bytes.size()));
  CFMutableDataRef response = CFDataCreateMutable(kCFAllocatorDefault, 0);
  for (auto _ : state) {
    r.object->SendDataAndReturnResponse(request, response, 0, 1000);
    if (CFDataGetLength(response) != 16) state.SkipWithError("no whole response");
    CFDataDeleteBytes(response, CFRangeMake(0, CFDataGetLength(response)));
  }
  state.SetItemsProcessed(state.iterations());
  CFRelease(response);
  CFRelease(request);
}

BENCHMARK(ReadThroughLibrary)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadByHand)->Unit(benchmark::kMillisecond);
BENCHMARK(Exchange);

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const double library = reporter.rates["ReadThroughLibrary/bytes_per_second"] / (1 << 20);
  const double hand = reporter.rates["ReadByHand/bytes_per_second"] / (1 << 20);
  const double exchanges = reporter.rates["Exchange/items_per_second"];
  std::printf("Read through the library: %.1f MiB/s\n", library);
  std::printf("hand-written loop of the same calls: %.1f MiB/s\n", hand);
  if (hand > 0) std::printf("ratio library / hand-written: %.3f\n", library / hand);
  std::printf("request-and-response exchanges: %.0f per second\n", exchanges);
  return 0;
}
