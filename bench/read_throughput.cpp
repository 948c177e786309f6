// Read on the simulated bus against what the machine can do with the same bytes: 64 MiB in
// 512-byte packets through the library's Read, into a new data object beside memcpy of the same
// packets into a fresh block, and into a reused data object beside memcpy into memory already
// touched. The simulated device streams its answer, each packet copied as it is read from a
// pattern that stays in cache, as the bound copies its one packet; a second line reads the same
// answer queued beforehand, from 64 MiB of memory. All sides run interleaved in this one process.
// Prints each throughput beside its bound, the allocations per transfer, and as second lines the
// ratio against a hand-written loop of the same platform calls and the request-and-response
// exchanges per second.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "AllocationCounter.h"
#include "Interleaved.h"
#include "OstrelUsbXface/OstrelUsbXface.h"
#include "OstrelUsbXface/platform/SimulatedBus.h"
#include "OwnProcess.h"
#include "RateReporter.h"

namespace {

using ostrel::bench::AllocationTally;

constexpr UInt16 kVendor = 0x3A5C;
constexpr UInt16 kProduct = 0x0101;
constexpr std::uint8_t kOut = 0x01;
constexpr std::uint8_t kIn = 0x82;
constexpr UInt8 kInPipe = 2;  // the second endpoint of the interface below
constexpr UInt32 kPacket = 512;
constexpr std::int64_t kTotal = 64 << 20;
constexpr std::int64_t kTransfers = kTotal / kPacket;
// One Read takes it all: the library's bound on one Read lies above it.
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
    printer.interfaceClass = kUSBPrintingInterfaceClass;
    printer.endpoints = {{kOut, kUSBBulk, kPacket, 0}, {kIn, kUSBBulk, kPacket, 0}};
    device.interfaces = {printer};
    id = bus->attach(device);
    object = std::make_unique<OstrelUsbInterface>(kVendor, kProduct, kUSBPrintingInterfaceClass);
    if (object->Open() != kIOReturnSuccess) std::fprintf(stderr, "the simulated printer did not open\n");
  }
  // 64 MiB of full packets, then an empty one that ends the read. The device makes each packet
  // as it is read, copying it from a pattern that stays in cache as the memcpy bound copies its
  // one packet: a device's answer reaches the host from the controller, not from 64 MiB of the
  // host's memory.
  void streamAnswer() { bus->streamPackets(id, kIn, kTransfers); }
  // The same answer queued beforehand: the device's side then reads 64 MiB from memory.
  void queueAnswer() {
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

void finish(benchmark::State &state, const AllocationTally &tally) {
  state.SetBytesProcessed(state.iterations() * kTotal);
  state.counters["allocations"] =
      static_cast<double>(tally.total()) / static_cast<double>(state.iterations() * kTransfers);
}

using ostrel::bench::BoundRun;
using BoundClock = std::chrono::steady_clock;

// The same bytes as the simulated device sends, copied packet by packet to consecutive places,
// by glibc's memcpy.
void copyPackets(UInt8 *block) {
  static const std::vector<UInt8> packet(kPacket, 0x5A);
  const ostrel::bench::CopyFunction copy = ostrel::bench::glibcMemcpy();
  for (std::int64_t at = 0; at < kTotal; at += kPacket) copy(block + at, packet.data(), kPacket);
  benchmark::DoNotOptimize(block);
  benchmark::ClobberMemory();
}

double secondsSince(BoundClock::time_point start) {
  return std::chrono::duration<double>(BoundClock::now() - start).count();
}

// The bounds, each run in a process of its own (OwnProcess.h).
BoundRun copyIntoFreshBlock() {
  AllocationTally tally;
  tally.start();
  const auto start = BoundClock::now();
  auto *block = static_cast<UInt8 *>(std::malloc(kTotal));
  copyPackets(block);
  BoundRun run{secondsSince(start), 0};
  tally.stop();
  run.allocations = static_cast<double>(tally.total());
  std::free(block);
  return run;
}

BoundRun copyIntoTouchedMemory() {
  std::vector<UInt8> block(kTotal, 0);
  AllocationTally tally;
  tally.start();
  const auto start = BoundClock::now();
  copyPackets(block.data());
  BoundRun run{secondsSince(start), 0};
  tally.stop();
  run.allocations = static_cast<double>(tally.total());
  return run;
}

// The same copy from a 64 MiB source, as the simulator's queued packets are, so the source comes
// from memory rather than from cache.
BoundRun copyFromMemoryIntoTouchedMemory() {
  std::vector<UInt8> source(kTotal, 0x5A);
  std::vector<UInt8> block(kTotal, 0);
  const ostrel::bench::CopyFunction copy = ostrel::bench::glibcMemcpy();
  const auto start = BoundClock::now();
  for (std::int64_t at = 0; at < kTotal; at += kPacket) copy(block.data() + at, source.data() + at, kPacket);
  benchmark::DoNotOptimize(block.data());
  benchmark::ClobberMemory();
  return {secondsSince(start), 0};
}

// The two copies a Read into reused data makes, by hand: each packet from the device's pattern
// into a packet buffer (the transfer), and from there onto the end of the data (the append).
BoundRun twoCopiesIntoTouchedMemory() {
  static const std::vector<UInt8> packet(kPacket, 0x5A);
  std::vector<UInt8> transfer(kPacket);
  std::vector<UInt8> block(kTotal, 0);
  const ostrel::bench::CopyFunction copy = ostrel::bench::glibcMemcpy();
  const auto start = BoundClock::now();
  for (std::int64_t at = 0; at < kTotal; at += kPacket) {
    copy(transfer.data(), packet.data(), kPacket);
    copy(block.data() + at, transfer.data(), kPacket);
  }
  benchmark::DoNotOptimize(block.data());
  benchmark::ClobberMemory();
  return {secondsSince(start), 0};
}

const std::map<std::string, ostrel::bench::Bound> kBounds{
    {"fresh", copyIntoFreshBlock},
    {"touched", copyIntoTouchedMemory},
    {"from-memory", copyFromMemoryIntoTouchedMemory},
    {"two-copies", twoCopiesIntoTouchedMemory},
};

void boundSide(benchmark::State &state, const char *bound) {
  ostrel::bench::measureInOwnProcess(state, bound, static_cast<double>(kTransfers));
  state.SetBytesProcessed(state.iterations() * kTotal);
}

void MemcpyIntoFreshBlock(benchmark::State &state) { boundSide(state, "fresh"); }
void MemcpyIntoTouchedMemory(benchmark::State &state) { boundSide(state, "touched"); }
void MemcpyFromMemoryIntoTouchedMemory(benchmark::State &state) { boundSide(state, "from-memory"); }
void TwoCopiesByHand(benchmark::State &state) { boundSide(state, "two-copies"); }

void ReadIntoNewData(benchmark::State &state) {
  Rig &r = rig();
  AllocationTally tally;
  for (auto _ : state) {
    state.PauseTiming();
    r.streamAnswer();
    state.ResumeTiming();
    tally.start();
    CFMutableDataRef data = CFDataCreateMutable(kCFAllocatorDefault, 0);
    const CFIndex length = r.object->Read(data, 2000, 50);
    tally.stop();
    state.PauseTiming();
    if (length != kTotal) state.SkipWithError("the read came back short");
    CFRelease(data);
    state.ResumeTiming();
  }
  finish(state, tally);
}

// Reads into one data object emptied before each read; `answer` gives the device its answer.
void readIntoReusedData(benchmark::State &state, void (Rig::*answer)()) {
  Rig &r = rig();
  CFMutableDataRef data = CFDataCreateMutable(kCFAllocatorDefault, 0);
  AllocationTally tally;
  for (auto _ : state) {
    state.PauseTiming();
    (r.*answer)();
    CFDataDeleteBytes(data, CFRangeMake(0, CFDataGetLength(data)));
    state.ResumeTiming();
    tally.start();
    const CFIndex length = r.object->Read(data, 2000, 50);
    tally.stop();
    if (length != kTotal) state.SkipWithError("the read came back short");
  }
  CFRelease(data);
  finish(state, tally);
}

void ReadIntoReusedData(benchmark::State &state) { readIntoReusedData(state, &Rig::streamAnswer); }

// Second line: the answer queued beforehand, as 64 MiB of packets in the simulator's memory.
void ReadQueuedIntoReusedData(benchmark::State &state) { readIntoReusedData(state, &Rig::queueAnswer); }

// Second line: the library's Read against a loop of the same platform calls, into new data.
void ReadByHand(benchmark::State &state) {
  Rig &r = rig();
  IOUSBInterfaceInterface190 **client = r.object->GetDeviceInterface();
  std::vector<UInt8> buffer(kPacket);
  AllocationTally tally;
  for (auto _ : state) {
    state.PauseTiming();
    r.streamAnswer();
    state.ResumeTiming();
    tally.start();
    CFMutableDataRef data = CFDataCreateMutable(kCFAllocatorDefault, 0);
    UInt32 size = kPacket;
    while (size == kPacket) {
      if ((*client)->ReadPipeTO(client, kInPipe, buffer.data(), &size, 2000, 50) != kIOReturnSuccess) break;
      CFDataAppendBytes(data, buffer.data(), size);
    }
    tally.stop();
    state.PauseTiming();
    if (CFDataGetLength(data) != kTotal) state.SkipWithError("the read came back short");
    CFRelease(data);
    state.ResumeTiming();
  }
  finish(state, tally);
}

void Exchange(benchmark::State &state) {
  static bool answering = false;
  Rig &r = rig();
  if (!answering) {
    r.bus->setResponder(r.id, kOut, kIn, [](const std::vector<std::uint8_t> &received) {
      return std::vector<ostrel::sim::Packet>{received};
    });
    answering = true;
  }
  const std::vector<UInt8> bytes(16, 0x1B);
  CFDataRef request = CFDataCreate(kCFAllocatorDefault, bytes.data(), static_cast<CFIndex>(bytes.size()));
  CFMutableDataRef response = CFDataCreateMutable(kCFAllocatorDefault, 0);
  r.object->Close();  // each exchange opens the interface and closes it again
  AllocationTally tally;
  for (auto _ : state) {
    tally.start();
    r.object->SendDataAndReturnResponse(request, response, 0, 1000);
    tally.stop();
    if (CFDataGetLength(response) != 16) state.SkipWithError("no whole response");
    CFDataDeleteBytes(response, CFRangeMake(0, CFDataGetLength(response)));
  }
  // The exchange closes the interface; the reads above need it open.
  r.object->Open();
  state.SetItemsProcessed(state.iterations());
  state.counters["allocations"] = static_cast<double>(tally.total()) / static_cast<double>(state.iterations());
  CFRelease(response);
  CFRelease(request);
}

constexpr int kRepetitions = 5;

void readSide(benchmark::internal::Benchmark *bench) {
  bench->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(kRepetitions)->ReportAggregatesOnly(true);
  ostrel::bench::addRangeStatistics(bench);
}

void boundRuns(benchmark::internal::Benchmark *bench) {
  bench->Unit(benchmark::kMillisecond)->UseManualTime()->Repetitions(kRepetitions)->ReportAggregatesOnly(true);
  ostrel::bench::addRangeStatistics(bench);
}

BENCHMARK(ReadIntoNewData)->Apply(readSide);
BENCHMARK(MemcpyIntoFreshBlock)->Apply(boundRuns);
BENCHMARK(ReadIntoReusedData)->Apply(readSide);
BENCHMARK(MemcpyIntoTouchedMemory)->Apply(boundRuns);
BENCHMARK(TwoCopiesByHand)->Apply(boundRuns);
BENCHMARK(ReadQueuedIntoReusedData)->Apply(readSide);
BENCHMARK(MemcpyFromMemoryIntoTouchedMemory)->Apply(boundRuns);
BENCHMARK(ReadByHand)->Apply(readSide);
BENCHMARK(Exchange)->Repetitions(kRepetitions)->ReportAggregatesOnly(true)->Apply(ostrel::bench::addRangeStatistics);

void printRate(const RateReporter &reporter, const char *label, const std::string &name) {
  const double mib = 1 << 20;
  std::printf("  %-40s %8.1f MiB/s (min %.1f, max %.1f)  %.3f allocations per transfer\n", label,
              reporter.median(name, "bytes_per_second") / mib, reporter.least(name, "bytes_per_second") / mib,
              reporter.most(name, "bytes_per_second") / mib, reporter.median(name, "allocations"));
}

void printShare(const RateReporter &reporter, const char *label, const std::string &side, const std::string &bound,
                double goal) {
  const double bound_rate = reporter.median(bound, "bytes_per_second");
  if (bound_rate <= 0) return;
  const double share = reporter.median(side, "bytes_per_second") / bound_rate;
  if (goal <= 0) {
    std::printf("  %-40s %.3f\n", label, share);
    return;
  }
  std::printf("  %-40s %.3f (goal at least %.2f: %s)\n", label, share, goal, share >= goal ? "met" : "NOT met");
}

}  // namespace

int main(int argc, char **argv) {
  if (ostrel::bench::runAsOwnProcess(argc, argv, kBounds)) return 0;
  ostrel::bench::initializeInterleaved(argc, argv);
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf("\n64 MiB in 512-byte packets (median of %d interleaved repetitions)\n", kRepetitions);
  printRate(reporter, "Read into a new data object", "ReadIntoNewData");
  printRate(reporter, "bound: memcpy into a fresh block", "MemcpyIntoFreshBlock");
  printShare(reporter, "Read new / memcpy fresh", "ReadIntoNewData", "MemcpyIntoFreshBlock", 0.8);
  printRate(reporter, "Read into a reused data object", "ReadIntoReusedData");
  printRate(reporter, "bound: memcpy into touched memory", "MemcpyIntoTouchedMemory");
  printShare(reporter, "Read reused / memcpy touched", "ReadIntoReusedData", "MemcpyIntoTouchedMemory", 0.5);
  printRate(reporter, "the same two copies by hand", "TwoCopiesByHand");
  printShare(reporter, "Read reused / two copies by hand", "ReadIntoReusedData", "TwoCopiesByHand", 0);

  std::printf("second lines\n");
  printRate(reporter, "Read reused, the answer queued", "ReadQueuedIntoReusedData");
  printRate(reporter, "memcpy from a 64 MiB source, touched", "MemcpyFromMemoryIntoTouchedMemory");
  printShare(reporter, "Read reused queued / memcpy touched", "ReadQueuedIntoReusedData", "MemcpyIntoTouchedMemory", 0);
  printShare(reporter, "Read reused queued / that copy", "ReadQueuedIntoReusedData",
             "MemcpyFromMemoryIntoTouchedMemory", 0);
  printRate(reporter, "hand-written loop of the same calls", "ReadByHand");
  const double hand = reporter.median("ReadByHand", "bytes_per_second");
  if (hand > 0) {
    std::printf("  %-40s %.3f\n", "ratio library / hand-written",
                reporter.median("ReadIntoNewData", "bytes_per_second") / hand);
  }
  std::printf("  %-40s %8.0f per second  %.1f allocations per exchange\n", "request-and-response exchanges",
              reporter.medianRate("Exchange"), reporter.median("Exchange", "allocations"));
  return 0;
}
