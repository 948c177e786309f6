// Throughput on the simulated bus that keeps time, against its bandwidth (53.248 MB/s, a
// high-speed bulk pipe's 13 packets of 512 bytes per 125 us microframe), the physical bound:
//   - a 256 MiB job through the streaming writer (the transfers and size of its defaults) at a
//     host round trip T of 0.1, 0.25, 0.55 and 1 ms: goal at least 0.9 of the bus at every T;
//     beside it, as before the writer, one synchronous 16 KiB write at a time (64 MiB; the model
//     gives it 16 KiB / (16 KiB / B + T) of the bus);
//   - the multi-packet read of 64 MiB (transfers of 1 MiB) at T = 0.25 ms: goal at least 0.9.
// All sides run interleaved in this one process; each figure is printed beside its bound, with
// the allocations per transfer.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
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
constexpr UInt16 kProduct = 0x0101;
constexpr std::uint8_t kOut = 0x01;
constexpr std::uint8_t kIn = 0x82;
constexpr UInt32 kPacket = 512;
constexpr double kBusBytesPerSecond = 53.248e6;
constexpr std::uint64_t kJob = 256ull << 20;
constexpr std::uint64_t kOneAtATimeJob = 64ull << 20;
constexpr UInt32 kOneAtATimeChunk = 16 * 1024;
constexpr std::uint64_t kReadTotal = 64ull << 20;
constexpr UInt32 kReadTransfer = 1 << 20;
constexpr int kRepetitions = 3;
constexpr double kGoal = 0.9;
const double kRoundTripsMs[] = {0.1, 0.25, 0.55, 1.0};

// A printer with 512-byte bulk pipes alone on a bus that keeps time, its interface opened. Made
// anew for every run: the simulated device keeps every write it took.
struct Rig {
  explicit Rig(double roundTripMs) {
    bus = std::make_shared<ostrel::sim::SimulatedBus>();
    bus->setTiming(ostrel::sim::BusTiming{kBusBytesPerSecond, roundTripMs});
    ostrel::sim::useSimulatedBus(bus);
    ostrel::sim::Device device;
    device.vendorId = kVendor;
    device.productId = kProduct;
    ostrel::sim::Interface printer;
    printer.interfaceClass = kUSBPrintingInterfaceClass;
    printer.endpoints = {{kOut, kUSBBulk, kPacket, 0}, {kIn, kUSBBulk, kPacket, 0}};
    device.interfaces = {printer};
    id = bus->attach(device);
    object = std::make_unique<OstrelUsbInterface>(kVendor, kProduct, kUSBPrintingInterfaceClass);
    if (object->Open() != kIOReturnSuccess) std::fprintf(stderr, "the simulated printer did not open\n");
  }
  ~Rig() {
    object.reset();
    ostrel::sim::useSimulatedBus(nullptr);
  }
  Rig(const Rig &) = delete;
  Rig &operator=(const Rig &) = delete;

  std::shared_ptr<ostrel::sim::SimulatedBus> bus;
  ostrel::sim::DeviceId id = 0;
  std::unique_ptr<OstrelUsbInterface> object;
};

// The job's bytes, from a pattern that stays in cache, as a filter's pipe would hand them over.
struct Job {
  std::uint64_t left = 0;
};

extern "C" IOReturn fillJob(void *refCon, UInt8 *buffer, UInt32 room, UInt32 *filled) {
  Job &job = *static_cast<Job *>(refCon);
  const auto size = static_cast<UInt32>(std::min<std::uint64_t>(room, job.left));
  std::memset(buffer, 0x5A, size);
  job.left -= size;
  *filled = size;
  return kIOReturnSuccess;
}

void finish(benchmark::State &state, const AllocationTally &tally, std::uint64_t bytes, std::uint64_t transfers) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["allocations"] =
      static_cast<double>(tally.total()) / static_cast<double>(state.iterations() * transfers);
}

void PrintThroughTheWriter(benchmark::State &state) {
  const double roundTripMs = kRoundTripsMs[state.range(0)];
  AllocationTally tally;
  for (auto _ : state) {
    state.PauseTiming();
    auto rig = std::make_unique<Rig>(roundTripMs);
    OstrelUsbStreamWriter writer(*rig->object);
    Job job{kJob};
    state.ResumeTiming();
    tally.start();
    const IOReturn status = writer.SendFromCallback(fillJob, &job);
    tally.stop();
    state.PauseTiming();
    if (status != kIOReturnSuccess || writer.GetProgress().bytesSent != kJob) state.SkipWithError("the job failed");
    rig.reset();
    state.ResumeTiming();
  }
  finish(state, tally, kJob, kJob / kUsbStreamDefaultTransferSize);
}

// The writer's settings, chosen by measurement: a 64 MiB job at the longest round trip above
// (1 ms) with `count` transfers of `size` bytes.
constexpr std::uint64_t kSettingsJob = 64ull << 20;
const UInt32 kCounts[] = {1, 2, 4, 8};
const UInt32 kSizes[] = {16 * 1024, 64 * 1024, 256 * 1024};

void WriterSettings(benchmark::State &state) {
  const UInt32 count = kCounts[state.range(0)];
  const UInt32 size = kSizes[state.range(1)];
  AllocationTally tally;
  for (auto _ : state) {
    state.PauseTiming();
    auto rig = std::make_unique<Rig>(1.0);
    OstrelUsbStreamWriter writer(*rig->object);
    writer.SetTransfers(count, size);
    Job job{kSettingsJob};
    state.ResumeTiming();
    tally.start();
    const IOReturn status = writer.SendFromCallback(fillJob, &job);
    tally.stop();
    state.PauseTiming();
    if (status != kIOReturnSuccess || writer.GetProgress().bytesSent != kSettingsJob)
      state.SkipWithError("the job failed");
    rig.reset();
    state.ResumeTiming();
  }
  finish(state, tally, kSettingsJob, kSettingsJob / size);
}

void PrintOneWriteAtATime(benchmark::State &state) {
  const double roundTripMs = kRoundTripsMs[state.range(0)];
  std::vector<UInt8> chunk(kOneAtATimeChunk, 0x5A);
  AllocationTally tally;
  for (auto _ : state) {
    state.PauseTiming();
    auto rig = std::make_unique<Rig>(roundTripMs);
    IOUSBInterfaceInterface190 **client = rig->object->GetDeviceInterface();
    state.ResumeTiming();
    tally.start();
    for (std::uint64_t sent = 0; sent < kOneAtATimeJob; sent += kOneAtATimeChunk) {
      if ((*client)->WritePipeTO(client, 1, chunk.data(), kOneAtATimeChunk, 0, 0) != kIOReturnSuccess) {
        state.SkipWithError("a write failed");
        break;
      }
    }
    tally.stop();
    state.PauseTiming();
    rig.reset();
    state.ResumeTiming();
  }
  finish(state, tally, kOneAtATimeJob, kOneAtATimeJob / kOneAtATimeChunk);
}

void ReadManyPackets(benchmark::State &state) {
  std::vector<UInt8> buffer(kReadTransfer);
  AllocationTally tally;
  for (auto _ : state) {
    state.PauseTiming();
    auto rig = std::make_unique<Rig>(0.25);
    rig->bus->streamPackets(rig->id, kIn, kReadTotal / kPacket);
    state.ResumeTiming();
    tally.start();
    std::uint64_t got = 0;
    for (;;) {
      UInt32 received = 0;
      if (rig->object->ReadPackets(buffer.data(), kReadTransfer, &received, 2000, 0) != kIOReturnSuccess) break;
      got += received;
      if (received < kReadTransfer) break;
    }
    tally.stop();
    state.PauseTiming();
    if (got != kReadTotal) state.SkipWithError("the read came back short");
    rig.reset();
    state.ResumeTiming();
  }
  finish(state, tally, kReadTotal, kReadTotal / kReadTransfer);
}

void configure(benchmark::internal::Benchmark *bench) {
  bench->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(1)
      ->Repetitions(kRepetitions)
      ->ReportAggregatesOnly(true)
      ->Apply(ostrel::bench::addRangeStatistics);
}

BENCHMARK(PrintThroughTheWriter)->DenseRange(0, 3)->Apply(configure);
BENCHMARK(PrintOneWriteAtATime)->DenseRange(0, 3)->Apply(configure);
BENCHMARK(ReadManyPackets)->Apply(configure);
BENCHMARK(WriterSettings)->ArgsProduct({{0, 1, 2, 3}, {0, 1, 2}})->Apply(configure);

// The model's bound for one write of `chunk` bytes at a time: each waits a round trip after it.
double oneAtATimeShare(double roundTripMs) {
  const double seconds = kOneAtATimeChunk / kBusBytesPerSecond;
  return seconds / (seconds + roundTripMs / 1000);
}

void printShare(const RateReporter &reporter, const char *label, const std::string &name, double goal) {
  const double median = reporter.median(name, "bytes_per_second") / kBusBytesPerSecond;
  const double least = reporter.least(name, "bytes_per_second") / kBusBytesPerSecond;
  const double most = reporter.most(name, "bytes_per_second") / kBusBytesPerSecond;
  std::printf("  %-48s %6.2f MB/s = %.3f of the bus (min %.3f, max %.3f)  %.2f allocations per transfer", label,
              reporter.median(name, "bytes_per_second") / 1e6, median, least, most,
              reporter.median(name, "allocations"));
  if (goal > 0) {
    std::printf("  goal at least %.2f: %s\n", goal,
                least >= goal ? "met" : (median >= goal ? "met at the median" : "NOT met"));
  } else {
    std::printf("\n");
  }
}

}  // namespace

int main(int argc, char **argv) {
  ostrel::bench::initializeInterleaved(argc, argv);
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::printf("\nOn the simulated bus that keeps time: bound %.3f MB/s (%d interleaved repetitions)\n",
              kBusBytesPerSecond / 1e6, kRepetitions);
  for (int t = 0; t < 4; ++t) {
    const double roundTripMs = kRoundTripsMs[t];
    char label[64];
    const std::string index = std::to_string(t);
    std::snprintf(label, sizeof label, "print 256 MiB, writer, T = %.2f ms", roundTripMs);
    printShare(reporter, label, "PrintThroughTheWriter/" + index, kGoal);
    std::snprintf(label, sizeof label, "before: one 16 KiB write at a time, T = %.2f ms", roundTripMs);
    printShare(reporter, label, "PrintOneWriteAtATime/" + index, 0);
    std::printf("  %-48s %.3f of the bus\n", "  the model's bound for that", oneAtATimeShare(roundTripMs));
  }
  printShare(reporter, "multi-packet read of 64 MiB, T = 0.25 ms", "ReadManyPackets", kGoal);
  std::printf("second lines: the writer's settings, a 64 MiB job at T = 1 ms (share of the bus, median)\n");
  std::printf("  %-12s", "transfers");
  for (const UInt32 size : kSizes) std::printf("  %6u KiB", static_cast<unsigned>(size / 1024));
  std::printf("\n");
  for (int c = 0; c < 4; ++c) {
    std::printf("  %-12u", static_cast<unsigned>(kCounts[c]));
    for (int z = 0; z < 3; ++z) {
      const std::string name = "WriterSettings/" + std::to_string(c) + "/" + std::to_string(z);
      std::printf("  %10.3f", reporter.median(name, "bytes_per_second") / kBusBytesPerSecond);
    }
    std::printf("\n");
  }
  std::printf("  the defaults: %u transfers of %u KiB; the model needs (count - 1) x size >= T x bandwidth\n",
              static_cast<unsigned>(kUsbStreamDefaultTransferCount),
              static_cast<unsigned>(kUsbStreamDefaultTransferSize / 1024));
  return 0;
}
