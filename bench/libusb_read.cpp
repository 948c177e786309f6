// Transfers with a printer emulated with umockdev, each two ways interleaved in one run: through
// the library (the library, the registry, the libusb bus) and, as the bound for the same work,
// with bare libusb calls on the same device and endpoint. Reads of 64 bytes (one packet, as
// UsbInterfaceReadTO reads) and writes of 4 KiB and 1 MiB (UsbInterfaceWrite). Prints the time
// of each beside its bound, what the library adds, and the allocations per transfer. The
// emulation (every ioctl a round trip to umockdev's thread) dominates the absolute figures.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <libusb.h>
#include <umockdev.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "AllocationCounter.h"
#include "EmulatedPrinter.h"
#include "Interleaved.h"
#include "OstrelUsbXface/OstrelUsbXface.h"
#include "OstrelUsbXface/platform/PlatformControl.h"
#include "OstrelUsbXface/platform/SimulatedBus.h"
#include "RateReporter.h"

namespace {

using ostrel::bench::AllocationTally;

// Both sides look the printer up by this vendor and product pair, while main builds it from a
// default PrinterDescription, so the two have to agree or the benchmarks skip themselves.
constexpr UInt16 kVendor = 0x3A5C;
constexpr UInt16 kProduct = 0x0101;
constexpr int kPacket = ostrel::test::kBulkPacketSize;

// RTLD_NOLOAD makes dlopen succeed just when the library is already in the process, so this asks
// without loading it. Loading it here would come too late to take over libc calls that are already
// bound. A successful dlopen adds a reference, which dlclose gives back.
bool preloaded() {
  void *preload = dlopen("libumockdev-preload.so.0", RTLD_NOW | RTLD_NOLOAD);
  if (!preload) return false;
  dlclose(preload);
  return true;
}

// The emulated printer opened with bare libusb, its interface 0 claimed, for as long as the object
// lives; a benchmark it cannot open is skipped with the reason.
class BarePrinter {
 public:
  // SkipWithError does not leave the calling function, so a failure here ends with a null handle
  // and the benchmark must test the object and return by itself.
  explicit BarePrinter(benchmark::State &state) {
    if (libusb_init(&context_) != LIBUSB_SUCCESS) {
      // Null keeps the destructor from calling libusb_exit for a context that was never made;
      // libusb would take a null context as its default one.
      context_ = nullptr;
      state.SkipWithError("libusb does not start");
      return;
    }
    handle_ = libusb_open_device_with_vid_pid(context_, kVendor, kProduct);
    // A device that opens but whose interface cannot be claimed is closed at once and its handle
    // cleared. The destructor then neither releases an unclaimed interface nor closes twice, and
    // the check below reports both kinds of failure.
    if (handle_ && libusb_claim_interface(handle_, 0) != LIBUSB_SUCCESS) {
      libusb_close(handle_);
      handle_ = nullptr;
    }
    if (!handle_) state.SkipWithError("the emulated printer cannot be opened with libusb");
  }
  // Tears down in the reverse order of opening: libusb needs the interface released before its
  // handle closes, and the handle closed before its context ends.
  ~BarePrinter() {
    if (handle_) {
      libusb_release_interface(handle_, 0);
      libusb_close(handle_);
    }
    if (context_) libusb_exit(context_);
  }
  // A copy would release and close the same handle a second time.
  BarePrinter(const BarePrinter &) = delete;
  BarePrinter &operator=(const BarePrinter &) = delete;

  explicit operator bool() const { return handle_ != nullptr; }
  libusb_context *context() const { return context_; }
  libusb_device_handle *handle() const { return handle_; }

 private:
  libusb_context *context_ = nullptr;
  libusb_device_handle *handle_ = nullptr;
};

// Opens and closes the printer within the benchmark, as the bare side does, because the runs are
// interleaved in one process and interface 0 has to be free when the other side claims it.
void LibraryRead(benchmark::State &state) {
  UsbInterfaceHandle printer = CreateUsbInterface(kVendor, kProduct, kUSBPrintingInterfaceClass);
  if (!printer || UsbInterfaceOpen(printer) != kIOReturnSuccess) {
    state.SkipWithError("the emulated printer cannot be opened through the library");
    ReleaseUsbInterface(printer);
    return;
  }
  // One data object serves all iterations, so its creation is not counted. The length check in the
  // loop therefore also requires that a read leaves just its own 64 bytes there, not those of
  // earlier reads as well.
  CFMutableDataRef data = CFDataCreateMutable(kCFAllocatorDefault, 0);
  AllocationTally tally;
  for (auto _ : state) {
    tally.start();
    const IOReturn status = UsbInterfaceReadTO(printer, data, 1000, 1000);
    tally.stop();
    if (status != kIOReturnSuccess || CFDataGetLength(data) != kPacket) {
      state.SkipWithError("a read through the library failed");
      break;
    }
  }
  state.counters["allocations"] = static_cast<double>(tally.total()) / static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * kPacket);
  CFRelease(data);
  UsbInterfaceClose(printer);
  ReleaseUsbInterface(printer);
}

void BareLibusbRead(benchmark::State &state) {
  const BarePrinter printer(state);
  if (!printer) return;
  libusb_device_handle *handle = printer.handle();
  // Exactly one packet: a bulk read whose buffer is a whole number of packets cannot overflow when
  // the device sends a full one.
  unsigned char buffer[kPacket];
  AllocationTally tally;
  for (auto _ : state) {
    int received = 0;
    tally.start();
    const int status = libusb_bulk_transfer(handle, ostrel::test::kBulkIn, buffer, kPacket, &received, 1000);
    tally.stop();
    // libusb reports success for a short packet too, so the received count is checked apart from
    // the status.
    if (status != LIBUSB_SUCCESS || received != kPacket) {
      state.SkipWithError("a bare libusb read failed");
      break;
    }
  }
  state.counters["allocations"] = static_cast<double>(tally.total()) / static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * kPacket);
}

void LibraryWrite(benchmark::State &state) {
  const auto length = static_cast<CFIndex>(state.range(0));
  UsbInterfaceHandle printer = CreateUsbInterface(kVendor, kProduct, kUSBPrintingInterfaceClass);
  if (!printer || UsbInterfaceOpen(printer) != kIOReturnSuccess) {
    state.SkipWithError("the emulated printer cannot be opened through the library");
    ReleaseUsbInterface(printer);
    return;
  }
  const std::vector<UInt8> bytes(static_cast<std::size_t>(length), 0x1B);
  // Built once before the loop, so the tally sees what the write allocates and not the making of
  // its payload.
  CFDataRef data = CFDataCreate(kCFAllocatorDefault, bytes.data(), length);
  AllocationTally tally;
  for (auto _ : state) {
    tally.start();
    const IOReturn status = UsbInterfaceWrite(printer, data, 5000, 5000, false);
    tally.stop();
    if (status != kIOReturnSuccess) {
      state.SkipWithError("a write through the library failed");
      break;
    }
  }
  state.counters["allocations"] = static_cast<double>(tally.total()) / static_cast<double>(state.iterations());
  state.SetBytesProcessed(state.iterations() * length);
  CFRelease(data);
  UsbInterfaceClose(printer);
  ReleaseUsbInterface(printer);
}

void BareLibusbWrite(benchmark::State &state) {
  // An int because libusb takes transfer lengths as int; the larger argument, 1 MiB, fits easily.
  const auto length = static_cast<int>(state.range(0));
  const BarePrinter printer(state);
  if (!printer) return;
  libusb_device_handle *handle = printer.handle();
  std::vector<unsigned char> bytes(static_cast<std::size_t>(length), 0x1B);
  AllocationTally tally;
  for (auto _ : state) {
    int sent = 0;
    tally.start();
    const int status = libusb_bulk_transfer(handle, ostrel::test::kBulkOut, bytes.data(), length, &sent, 5000);
    tally.stop();
    if (status != LIBUSB_SUCCESS || sent != length) {
      state.SkipWithError("a bare libusb write failed");
      break;
    }
  }
  state.counters["allocations"] = static_cast<double>(tally.total()) / static_cast<double>(state.iterations());
  state.SetBytesProcessed(state.iterations() * length);
}

// A print job streamed with the transfers of the writer's defaults in flight: through the
// library's streaming writer, and with bare libusb's asynchronous transfers, as many and as large.
constexpr std::uint64_t kJob = 64ull << 20;

// What is still to be handed out of one job. A new one is made for each pass, so each job starts
// again at 64 MiB.
struct JobLeft {
  std::uint64_t left = kJob;
};

// Hands the writer the next piece of the job and counts it off. With 100 bytes left and room for
// 64 it fills 64, then 36, and after that reports 0 bytes with success.
extern "C" IOReturn fillJob(void *refCon, UInt8 *buffer, UInt32 room, UInt32 *filled) {
  JobLeft &job = *static_cast<JobLeft *>(refCon);
  // The minimum is taken in 64 bits and is at most room, so narrowing it to UInt32 loses nothing.
  const auto size = static_cast<UInt32>(std::min<std::uint64_t>(room, job.left));
  std::memset(buffer, 0x1B, size);
  job.left -= size;
  *filled = size;
  return kIOReturnSuccess;
}

void LibraryStreamedJob(benchmark::State &state) {
  UsbInterfaceHandle printer = CreateUsbInterface(kVendor, kProduct, kUSBPrintingInterfaceClass);
  if (!printer || UsbInterfaceOpen(printer) != kIOReturnSuccess) {
    state.SkipWithError("the emulated printer cannot be opened through the library");
    ReleaseUsbInterface(printer);
    return;
  }
  AllocationTally tally;
  for (auto _ : state) {
    // The writer is made and released outside the tally but inside the timed loop: its setup
    // counts towards the time of a job, not towards its allocations.
    UsbStreamWriterHandle writer = CreateUsbStreamWriter(printer);
    JobLeft job;
    tally.start();
    const IOReturn status = UsbStreamWriterSendFromCallback(writer, fillJob, &job);
    tally.stop();
    ReleaseUsbStreamWriter(writer);
    if (status != kIOReturnSuccess) {
      state.SkipWithError("a job through the streaming writer failed");
      break;
    }
  }
  // Divides by transfers, not jobs, to compare with the other benchmarks. If the transfer size
  // were 1 MiB, one 64 MiB job would count as 64 transfers.
  state.counters["allocations"] = static_cast<double>(tally.total()) /
                                  static_cast<double>(state.iterations() * (kJob / kUsbStreamDefaultTransferSize));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kJob));
  UsbInterfaceClose(printer);
  ReleaseUsbInterface(printer);
}

// Progress of one bare job. It needs no lock, since the completion callback runs inside
// libusb_handle_events, on the thread that also submits the first transfers.
struct BareJob {
  std::uint64_t submitted = 0;
  std::uint64_t completed = 0;
  int inFlight = 0;
  bool failed = false;
};

// Keeps the pipeline full by sending the finished transfer out again with the next piece, in the
// same buffer. The count in flight drops first, so that whichever way the callback returns, the
// waiting loop in BareLibusbStreamedJob can reach zero and end.
extern "C" void bareJobTransferDone(libusb_transfer *transfer) {
  BareJob &job = *static_cast<BareJob *>(transfer->user_data);
  --job.inFlight;
  // A transfer can complete with fewer bytes than asked for, which would leave a hole in the job,
  // so that counts as a failure too.
  if (transfer->status != LIBUSB_TRANSFER_COMPLETED || transfer->actual_length != transfer->length) {
    job.failed = true;
    return;
  }
  job.completed += static_cast<std::uint64_t>(transfer->actual_length);
  // Nothing is left to submit, so this transfer retires; the job is over when the last one in
  // flight does the same.
  if (job.submitted >= kJob) return;
  const auto size = static_cast<int>(std::min<std::uint64_t>(kUsbStreamDefaultTransferSize, kJob - job.submitted));
  std::memset(transfer->buffer, 0x1B, static_cast<std::size_t>(size));  // as the writer's fill does
  transfer->length = size;
  if (libusb_submit_transfer(transfer) != LIBUSB_SUCCESS) {
    job.failed = true;
    return;
  }
  // Counted after libusb has accepted the transfer, so a refused one adds neither to the bytes
  // submitted nor to the number in flight.
  job.submitted += static_cast<std::uint64_t>(size);
  ++job.inFlight;
}

void BareLibusbStreamedJob(benchmark::State &state) {
  const BarePrinter printer(state);
  if (!printer) return;
  libusb_device_handle *handle = printer.handle();
  // All buffers exist before the transfers take their addresses, and the vector is not resized
  // afterwards, so those pointers hold until the transfers are freed.
  std::vector<std::vector<unsigned char>> buffers(kUsbStreamDefaultTransferCount,
                                                  std::vector<unsigned char>(kUsbStreamDefaultTransferSize));
  std::vector<libusb_transfer *> transfers;
  for (std::vector<unsigned char> &buffer : buffers) {
    libusb_transfer *transfer = libusb_alloc_transfer(0);
    // The zero timeout means no limit, as transfers queued behind others may wait long. The user
    // data stays null here because the job it points to is a new local in each pass.
    libusb_fill_bulk_transfer(transfer, handle, ostrel::test::kBulkOut, buffer.data(), static_cast<int>(buffer.size()),
                              bareJobTransferDone, nullptr, 0);
    transfers.push_back(transfer);
  }
  AllocationTally tally;
  for (auto _ : state) {
    BareJob job;
    tally.start();
    // Fills the pipeline; from then on the callback refills it. These first transfers go out at
    // full size without looking at what the job has left, so count times size must not exceed
    // kJob.
    for (libusb_transfer *transfer : transfers) {
      transfer->user_data = &job;
      std::memset(transfer->buffer, 0x1B, kUsbStreamDefaultTransferSize);
      // The callback may have shortened this transfer for the tail of the previous job, so the
      // full length is set again.
      transfer->length = kUsbStreamDefaultTransferSize;
      // After a refusal the transfers already accepted are still waited for below, since they
      // point to this pass's job and would otherwise complete after it is gone.
      if (libusb_submit_transfer(transfer) != LIBUSB_SUCCESS) {
        job.failed = true;
        break;
      }
      job.submitted += kUsbStreamDefaultTransferSize;
      ++job.inFlight;
    }
    while (job.inFlight > 0) libusb_handle_events(printer.context());
    tally.stop();
    if (job.failed || job.completed != kJob) {
      state.SkipWithError("a bare libusb job failed");
      break;
    }
  }
  state.counters["allocations"] = static_cast<double>(tally.total()) /
                                  static_cast<double>(state.iterations() * (kJob / kUsbStreamDefaultTransferSize));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kJob));
  // None is in flight here, as the loop waits until the count is zero. They are freed before the
  // buffers and the printer, whose destructors run when the function returns.
  for (libusb_transfer *transfer : transfers) libusb_free_transfer(transfer);
}

// The machine's other work moves single runs a lot: repetitions, interleaved in random order,
// and their medians in real time.
void side(benchmark::internal::Benchmark *bench) {
  // Real time, because much of a transfer is spent waiting for umockdev's thread, which this
  // thread's CPU time would not show.
  bench->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
  ostrel::bench::addRangeStatistics(bench);
}
BENCHMARK(LibraryRead)->Apply(side);
BENCHMARK(BareLibusbRead)->Apply(side);
// The argument becomes part of the benchmark's name, and main looks the results up by such names,
// as in LibraryWrite/1048576 for 1 << 20. Sizes changed here must be changed there too.
BENCHMARK(LibraryWrite)->Arg(4096)->Arg(1 << 20)->Apply(side);
BENCHMARK(BareLibusbWrite)->Arg(4096)->Arg(1 << 20)->Apply(side);
void jobSide(benchmark::internal::Benchmark *bench) {
  // One iteration makes each repetition a single 64 MiB job; left to itself the framework would
  // choose the number of jobs by running time.
  bench->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true);
  ostrel::bench::addRangeStatistics(bench);
}
BENCHMARK(LibraryStreamedJob)->Apply(jobSide);
BENCHMARK(BareLibusbStreamedJob)->Apply(jobSide);

// Prints the library's median beside its bound and the difference both ways: 120 us against 100 us
// gives +20.0 us and +20.0%. A bound of 0 prints 0.0% instead of dividing by it.
void printPair(const RateReporter &reporter, const char *what, const std::string &library, const std::string &bare) {
  const double mine = reporter.time(library, "median");
  const double bound = reporter.time(bare, "median");
  std::printf(
      "  %-22s library %9.1f us (min %.1f, max %.1f), bare libusb %9.1f us: the library adds %+.1f us "
      "(%+.1f%%), %.1f allocations per transfer (libusb alone %.1f)\n",
      what, mine, reporter.time(library, "min"), reporter.time(library, "max"), bound, mine - bound,
      bound > 0 ? 100 * (mine - bound) / bound : 0.0, reporter.median(library, "allocations"),
      reporter.median(bare, "allocations"));
}

}  // namespace

int main(int argc, char **argv) {
  // umockdev's preload has to be there from the start: the program starts itself again with it.
  if (!preloaded()) {
    // The variable is set just before the restart. Finding it while the preload is still absent
    // means the restart did not help, so the program gives up instead of starting itself forever.
    if (std::getenv("OSTREL_BENCH_PRELOAD_TRIED")) {
      std::fprintf(stderr, "libusb_read: umockdev's preload (libumockdev-preload.so.0) cannot be loaded\n");
      return 1;
    }
    const char *existing = std::getenv("LD_PRELOAD");
    std::string preload = "libumockdev-preload.so.0";
    // Keeps libraries the caller already preloads, after umockdev's: an existing a.so gives
    // libumockdev-preload.so.0:a.so. An empty value is passed over so that no stray colon is
    // added.
    if (existing && *existing) preload += std::string(":") + existing;
    setenv("LD_PRELOAD", preload.c_str(), 1);
    setenv("OSTREL_BENCH_PRELOAD_TRIED", "1", 1);
    // /proc/self/exe names this very program whatever the working directory or PATH, and argv goes
    // along untouched, so the benchmark flags survive. execv returns only on failure, hence the
    // error path right after it.
    execv("/proc/self/exe", argv);
    std::perror("libusb_read: execv");
    return 1;
  }

  ostrel::bench::initializeInterleaved(argc, argv);
  UMockdevTestbed *testbed = umockdev_testbed_new();
  RateReporter reporter;
  {
    // The inner block ends the printer's life before the testbed it was built on is released.
    ostrel::test::EmulatedPrinter printer(testbed, ostrel::test::PrinterDescription{});
    printer.setStreaming(ostrel::test::kBulkIn, true);
    // Has to come before the benchmarks run: it puts the library on the libusb bus, where the
    // emulated printer is.
    ostrel::platform::useLibusbBus();
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // libusb's contexts end before the testbed does.
    ostrel::sim::useSimulatedBus(std::make_shared<ostrel::sim::SimulatedBus>());
  }
  g_object_unref(testbed);
  benchmark::Shutdown();

  std::printf("\nOn the umockdev-emulated bus (median of 5 interleaved repetitions, real time per transfer)\n");
  printPair(reporter, "read of 64 bytes", "LibraryRead", "BareLibusbRead");
  printPair(reporter, "write of 4 KiB", "LibraryWrite/4096", "BareLibusbWrite/4096");
  printPair(reporter, "write of 1 MiB", "LibraryWrite/1048576", "BareLibusbWrite/1048576");
  // Jobs are compared by rate, so here more is better, unlike the times printed above.
  const double streamed = reporter.median("LibraryStreamedJob", "bytes_per_second");
  const double bareStreamed = reporter.median("BareLibusbStreamedJob", "bytes_per_second");
  std::printf("  %-22s library %7.1f MB/s (min %.1f, max %.1f), bare libusb %7.1f MB/s (min %.1f, max %.1f)\n",
              "print of 64 MiB", streamed / 1e6, reporter.least("LibraryStreamedJob", "bytes_per_second") / 1e6,
              reporter.most("LibraryStreamedJob", "bytes_per_second") / 1e6, bareStreamed / 1e6,
              reporter.least("BareLibusbStreamedJob", "bytes_per_second") / 1e6,
              reporter.most("BareLibusbStreamedJob", "bytes_per_second") / 1e6);
  if (bareStreamed > 0) {
    // For example 96 MB/s against 100 MB/s is a share of 0.960, which meets the goal. A missed
    // goal is only printed; the exit status stays 0.
    const double share = streamed / bareStreamed;
    std::printf(
        "  %-22s %.3f of bare libusb with %d transfers of %d KiB in flight (goal at least 0.95: %s), "
        "%.1f allocations per transfer (libusb alone %.1f)\n",
        "streaming writer", share, kUsbStreamDefaultTransferCount, kUsbStreamDefaultTransferSize / 1024,
        share >= 0.95 ? "met" : "NOT met", reporter.median("LibraryStreamedJob", "allocations"),
        reporter.median("BareLibusbStreamedJob", "allocations"));
  }
  std::printf("second lines\n");
  const double library = reporter.medianRate("LibraryRead");
  const double bare = reporter.medianRate("BareLibusbRead");
  std::printf("  64-byte reads: %.0f per second through the library, %.0f with bare libusb", library, bare);
  // The ratio is printed apart from the rest of the line so that it can be left out when the bare
  // rate is 0.
  if (bare > 0) std::printf(", ratio %.3f", library / bare);
  std::printf("\n");
  return 0;
}
