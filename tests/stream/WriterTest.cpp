// The streaming writer on every bus: a job goes out whole and in order from a descriptor or a
// callback with the transfers set in flight; a cancellation from another thread or a signal
// handler stops it at once, also while a transfer waits on a printer that takes nothing; the first
// transfer that fails ends it with its status and nothing sent after it; the back channel reaches
// its callback while the job runs.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <thread>

#include "PrinterUnderTest.h"
#include "TestPrinter.h"

namespace ostrel::test {
namespace {

constexpr UInt32 kTransfers = 4;
constexpr UInt32 kTransferSize = 16 * 1024;

Bytes prefix(const Bytes &bytes, std::size_t length) {
  return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(length, bytes.size())));
}

// A job in a file of its own, read from the start.
class JobFile {
 public:
  explicit JobFile(const Bytes &job) : file_(std::tmpfile()) {
    if (file_ == nullptr) return;
    if (std::fwrite(job.data(), 1, job.size(), file_) != job.size() || std::fflush(file_) != 0) return;
    lseek(fileno(file_), 0, SEEK_SET);
  }
  ~JobFile() {
    if (file_ != nullptr) std::fclose(file_);
  }
  JobFile(const JobFile &) = delete;
  JobFile &operator=(const JobFile &) = delete;
  int fd() const { return file_ != nullptr ? fileno(file_) : -1; }

 private:
  std::FILE *file_;
};

// A job coming down a pipe in pieces of every size, as from a filter; the write end closes at its
// end.
class JobPipe {
 public:
  explicit JobPipe(const Bytes &job) {
    if (pipe(ends_) != 0) return;
    feeder_ = std::thread([this, &job] {
      std::size_t offset = 0;
      for (std::size_t piece = 1; offset < job.size(); piece = piece * 3 % 20011 + 1) {
        const std::size_t length = std::min(piece, job.size() - offset);
        const ssize_t written = write(ends_[1], job.data() + offset, length);
        if (written <= 0) break;
        offset += static_cast<std::size_t>(written);
      }
      close(ends_[1]);
    });
  }
  ~JobPipe() {
    if (feeder_.joinable()) feeder_.join();
    if (ends_[0] >= 0) close(ends_[0]);
  }
  JobPipe(const JobPipe &) = delete;
  JobPipe &operator=(const JobPipe &) = delete;
  int fd() const { return ends_[0]; }

 private:
  int ends_[2] = {-1, -1};
  std::thread feeder_;
};

// A job the fill callback gives in pieces, ending with a status of its own after `failAfter`
// bytes when asked to.
struct CallbackJob {
  const Bytes *job = nullptr;
  std::size_t offset = 0;
  std::size_t failAfter = SIZE_MAX;
  IOReturn failure = kIOReturnSuccess;

  static IOReturn fill(void *refCon, UInt8 *buffer, UInt32 room, UInt32 *filled) {
    auto &self = *static_cast<CallbackJob *>(refCon);
    if (self.offset >= self.failAfter) return self.failure;
    const std::size_t piece = std::min<std::size_t>(
        {room, 1000 + self.offset % 777, self.job->size() - self.offset, self.failAfter - self.offset});
    std::copy_n(self.job->begin() + static_cast<std::ptrdiff_t>(self.offset), piece, buffer);
    self.offset += piece;
    *filled = static_cast<UInt32>(piece);
    return kIOReturnSuccess;
  }
};

// What the progress and back-channel callbacks saw.
struct Seen {
  std::vector<UInt64> bytesSent;
  std::vector<UInt32> inFlight;
  std::vector<Bytes> answers;
  UsbStreamWriterHandle cancelOnBackChannel = nullptr;

  static void progress(void *refCon, const UsbStreamProgress *progress) {
    auto &seen = *static_cast<Seen *>(refCon);
    seen.bytesSent.push_back(progress->bytesSent);
    seen.inFlight.push_back(progress->transfersInFlight);
  }
  static void backChannel(void *refCon, const UInt8 *bytes, UInt32 count) {
    auto &seen = *static_cast<Seen *>(refCon);
    seen.answers.emplace_back(bytes, bytes + count);
    if (seen.cancelOnBackChannel != nullptr) UsbStreamWriterCancel(seen.cancelOnBackChannel);
  }
};

// The writer a signal handler cancels.
std::atomic<UsbStreamWriterHandle> gCancelledBySignal{nullptr};
extern "C" void cancelOnSignal(int) { UsbStreamWriterCancel(gCancelledBySignal.load()); }

// SIGUSR1 cancels the writer while installed.
class CancelOnSignal {
 public:
  explicit CancelOnSignal(UsbStreamWriterHandle writer) {
    gCancelledBySignal.store(writer);
    struct sigaction action {};
    action.sa_handler = cancelOnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGUSR1, &action, &previous_);
  }
  ~CancelOnSignal() {
    sigaction(SIGUSR1, &previous_, nullptr);
    gCancelledBySignal.store(nullptr);
  }
  CancelOnSignal(const CancelOnSignal &) = delete;
  CancelOnSignal &operator=(const CancelOnSignal &) = delete;

 private:
  struct sigaction previous_ {};
};

class WriterTest : public ::testing::TestWithParam<StreamBus> {
 protected:
  void SetUp() override {
    printer = GetParam().make();
    if (!printer) GTEST_SKIP() << GetParam().whyNot;
    handle = printer->open();
    ASSERT_NE(handle.get(), nullptr);
    writer.reset(CreateUsbStreamWriter(handle));
    ASSERT_NE(writer.get(), nullptr);
    ASSERT_EQ(UsbStreamWriterSetTransfers(writer, kTransfers, kTransferSize), kIOReturnSuccess);
    UsbStreamWriterSetProgressCallback(writer, Seen::progress, &seen);
  }
  void TearDown() override {
    if (acting.joinable()) acting.join();
    writer.reset();
    handle.reset();
    printer.reset();
  }

  UsbStreamProgress progress() const {
    UsbStreamProgress figures{};
    UsbStreamWriterGetProgress(writer, &figures);
    return figures;
  }
  // Acts from another thread once the state holds, while this one runs the job.
  void whenever(std::function<bool()> state, std::function<void()> action) {
    acting = std::thread([state = std::move(state), action = std::move(action)] {
      if (eventually(state)) action();
    });
  }
  // The printer took `taken` bytes and every transfer of the writer waits on it.
  std::function<bool()> stuckAfter(std::size_t taken) const {
    return [this, taken] { return printer->received().size() == taken && printer->writesWaiting() == kTransfers; };
  }
  // What is true of every job that ended: what the printer took is the job's beginning, the writer
  // says how much that was, and nothing is left in flight.
  void expectTheBeginningOfTheJobOnly(const Bytes &job, std::size_t mostTaken) const {
    const Bytes received = printer->received();
    EXPECT_LE(received.size(), mostTaken);
    EXPECT_EQ(received, prefix(job, received.size()));
    EXPECT_EQ(progress().bytesSent, received.size());
    EXPECT_EQ(progress().transfersInFlight, 0u);
    EXPECT_EQ(printer->writesWaiting(), 0u);
  }

  std::unique_ptr<PrinterUnderTest> printer;
  Owned<UsbInterfaceHandle> handle;
  Owned<UsbStreamWriterHandle> writer;
  Seen seen;
  std::thread acting;
};

enum class Source { file, pipe, callback };

TEST_P(WriterTest, SendsAWholeJobInOrderFromEachKindOfSource) {
  const Bytes job = jobBytes(10 * kTransferSize + 123);
  for (Source source : {Source::file, Source::pipe, Source::callback}) {
    SCOPED_TRACE(testing::Message() << "source " << static_cast<int>(source));
    const std::size_t before = printer->received().size();
    seen = Seen{};
    IOReturn status = kIOReturnError;
    if (source == Source::file) {
      const JobFile file(job);
      status = UsbStreamWriterSendFile(writer, file.fd());
    } else if (source == Source::pipe) {
      const JobPipe pipe(job);
      status = UsbStreamWriterSendFile(writer, pipe.fd());
    } else {
      CallbackJob fill{&job};
      status = UsbStreamWriterSendFromCallback(writer, CallbackJob::fill, &fill);
    }
    ASSERT_EQ(status, kIOReturnSuccess);
    const Bytes received = printer->received();
    EXPECT_EQ(Bytes(received.begin() + static_cast<std::ptrdiff_t>(before), received.end()), job);
    EXPECT_EQ(progress().bytesSent, job.size());
    EXPECT_EQ(progress().bytesRead, job.size());
    EXPECT_EQ(progress().transfersInFlight, 0u);
    ASSERT_FALSE(seen.bytesSent.empty());
    EXPECT_TRUE(std::is_sorted(seen.bytesSent.begin(), seen.bytesSent.end()));
    EXPECT_EQ(seen.bytesSent.back(), job.size());
    EXPECT_LE(*std::max_element(seen.inFlight.begin(), seen.inFlight.end()), kTransfers);
  }
}

TEST_P(WriterTest, KeepsTheTransfersSetInFlightAndReadsNoFurtherAhead) {
  const Bytes job = jobBytes(20 * kTransferSize);
  const JobFile file(job);
  printer->takeOnly(0);
  whenever(stuckAfter(0), [this] { UsbStreamWriterCancel(writer); });
  EXPECT_EQ(UsbStreamWriterSendFile(writer, file.fd()), kIOReturnAborted);
  EXPECT_EQ(progress().bytesRead, kTransfers * kTransferSize);
  expectTheBeginningOfTheJobOnly(job, 0);
}

struct CancelCase {
  const char *name;
  bool bySignal;
  std::size_t taken;  // what the printer takes before it takes nothing
};

TEST_P(WriterTest, ACancellationStopsAJobThatWaitsOnAPrinterThatTakesNothing) {
  const CancelCase cases[] = {
      {"from another thread, nothing taken", false, 0},
      {"from another thread, after two transfers", false, 2 * kTransferSize},
      {"from a signal handler, nothing taken", true, 0},
      {"from a signal handler, after two transfers", true, 2 * kTransferSize},
  };
  const Bytes job = jobBytes(20 * kTransferSize);
  for (const CancelCase &c : cases) {
    SCOPED_TRACE(c.name);
    // A writer of its own for each case: a cancelled writer stays cancelled.
    Owned<UsbStreamWriterHandle> cancelled(CreateUsbStreamWriter(handle));
    ASSERT_EQ(UsbStreamWriterSetTransfers(cancelled, kTransfers, kTransferSize), kIOReturnSuccess);
    const std::size_t before = printer->received().size();
    printer->takeOnly(c.taken);
    const JobFile file(job);
    const CancelOnSignal handler(cancelled);
    const pthread_t jobThread = pthread_self();
    whenever([this, before, c] { return stuckAfter(before + c.taken)(); },
             [&cancelled, jobThread, c] {
               if (c.bySignal) {
                 pthread_kill(jobThread, SIGUSR1);
               } else {
                 UsbStreamWriterCancel(cancelled);
               }
             });
    EXPECT_EQ(UsbStreamWriterSendFile(cancelled, file.fd()), kIOReturnAborted);
    acting.join();
    UsbStreamProgress figures{};
    EXPECT_EQ(UsbStreamWriterGetProgress(cancelled, &figures), c.taken);
    const Bytes received = printer->received();
    EXPECT_EQ(Bytes(received.begin() + static_cast<std::ptrdiff_t>(before), received.end()), prefix(job, c.taken));
    EXPECT_EQ(figures.transfersInFlight, 0u);
    EXPECT_EQ(printer->writesWaiting(), 0u);
    // Stays cancelled: the next job sends nothing.
    EXPECT_EQ(UsbStreamWriterSendFile(cancelled, file.fd()), kIOReturnAborted);
    EXPECT_EQ(printer->received().size(), before + c.taken);
  }
}

struct FailureCase {
  const char *name;
  std::optional<PrinterUnderTest::Refusal> refusal;  // none: the printer just takes nothing
  IOReturn status;
};

TEST_P(WriterTest, EndsWithTheFirstFailedTransfersStatusAndSendsNothingAfterIt) {
  const FailureCase cases[] = {
      {"stall", PrinterUnderTest::Refusal::stall, kIOUSBPipeStalled},
      {"silence for the timeout", std::nullopt, kIOUSBTransactionTimeout},
      {"departure", PrinterUnderTest::Refusal::vanish, kIOReturnNoDevice},  // last: the printer is gone
  };
  const Bytes job = jobBytes(20 * kTransferSize);
  const std::size_t taken = 2 * kTransferSize;
  for (const FailureCase &c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = printer->received().size();
    printer->takeOnly(taken);
    UsbStreamWriterSetTimeout(writer, c.refusal ? 0 : 300);
    if (c.refusal) whenever(stuckAfter(before + taken), [this, &c] { printer->refuseWaitingWrites(*c.refusal); });
    const JobFile file(job);
    EXPECT_EQ(UsbStreamWriterSendFile(writer, file.fd()), c.status);
    if (acting.joinable()) acting.join();
    const Bytes received = printer->received();
    const Bytes ofThisJob(received.begin() + static_cast<std::ptrdiff_t>(before), received.end());
    // Waited for with a refusal; a timeout may come before the printer took all it would.
    if (c.refusal) {
      EXPECT_EQ(ofThisJob, prefix(job, taken));
    } else {
      EXPECT_EQ(ofThisJob, prefix(job, ofThisJob.size()));
      EXPECT_LE(ofThisJob.size(), taken);
    }
    EXPECT_EQ(progress().bytesSent, ofThisJob.size());
    EXPECT_EQ(progress().transfersInFlight, 0u);
    EXPECT_EQ(printer->writesWaiting(), 0u);
    if (c.status == kIOReturnNoDevice) continue;
    // The pipe was cleared once every transfer was back: the next job goes through.
    EXPECT_FALSE(printer->outStalled());
    printer->takeEverything();
    const Bytes next = jobBytes(3 * kTransferSize);
    const JobFile nextFile(next);
    EXPECT_EQ(UsbStreamWriterSendFile(writer, nextFile.fd()), kIOReturnSuccess);
    const Bytes after = printer->received();
    EXPECT_EQ(Bytes(after.end() - static_cast<std::ptrdiff_t>(next.size()), after.end()), next);
  }
}

TEST_P(WriterTest, ASourceThatFailsEndsTheJobWithItsStatusAfterWhatItGaveWentOut) {
  const Bytes job = jobBytes(5 * kTransferSize);
  CallbackJob failing{&job, 0, 3 * kTransferSize + 100, kIOReturnNotPermitted};
  EXPECT_EQ(UsbStreamWriterSendFromCallback(writer, CallbackJob::fill, &failing), kIOReturnNotPermitted);
  EXPECT_EQ(printer->received(), prefix(job, 3 * kTransferSize + 100));
  EXPECT_EQ(progress().bytesSent, 3 * kTransferSize + 100);

  // A descriptor that cannot be read: a directory.
  const int directory = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(directory, 0);
  EXPECT_EQ(UsbStreamWriterSendFile(writer, directory), kIOReturnIOError);
  EXPECT_EQ(progress().sourceError, EISDIR);
  EXPECT_EQ(progress().bytesSent, 0u);
  close(directory);
}

TEST_P(WriterTest, HandsTheBackChannelToItsCallbackWhileTheJobRuns) {
  // The printer takes nothing, so the job runs until the callback, given the printer's answer in
  // one read of several packets, cancels it.
  printer->takeOnly(0);
  printer->stallIn();  // cleared and read again
  seen.cancelOnBackChannel = writer;
  ASSERT_EQ(UsbStreamWriterSetBackChannel(writer, Seen::backChannel, &seen, 0), kIOReturnSuccess);
  const Bytes full1(kPacketSize, 0x11);
  const Bytes full2(kPacketSize, 0x22);
  const Bytes last(10, 0x33);
  whenever([this] { return printer->writesWaiting() > 0 && printer->readsWaiting() > 0 && !printer->inStalled(); },
           [&, this] {
             printer->send({full1, full2, last});
           });
  const JobFile file(jobBytes(20 * kTransferSize));
  EXPECT_EQ(UsbStreamWriterSendFile(writer, file.fd()), kIOReturnAborted);
  Bytes answer = full1;
  answer.insert(answer.end(), full2.begin(), full2.end());
  answer.insert(answer.end(), last.begin(), last.end());
  EXPECT_EQ(seen.answers, std::vector<Bytes>{answer});
  EXPECT_EQ(progress().backChannelBytes, answer.size());
  EXPECT_EQ(progress().backChannelStatus, kIOReturnSuccess);
  EXPECT_EQ(printer->readsWaiting(), 0u);  // the back channel's read ended with the job
}

// A filter that writes a little, then a little more while the first is still on its way, then
// waits (for the printer's answer, or a drain): what it wrote goes out once the bus is free, not
// when a buffer is full or the source ends.
TEST_P(WriterTest, SendsWhatItReadOnceTheBusIsFreeThoughTheSourceGoesQuiet) {
  const Bytes first = jobBytes(100);
  const Bytes second(50, 0x42);
  Bytes both = first;
  both.insert(both.end(), second.begin(), second.end());
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  printer->takeOnly(0);
  acting = std::thread([&] {
    const auto unread = [&] {
      int waiting = -1;
      return ioctl(ends[1], FIONREAD, &waiting) == 0 ? waiting : -1;
    };
    EXPECT_EQ(write(ends[1], first.data(), first.size()), static_cast<ssize_t>(first.size()));
    if (!eventually([&] { return printer->writesWaiting() == 1; })) return;
    EXPECT_EQ(write(ends[1], second.data(), second.size()), static_cast<ssize_t>(second.size()));
    // Read by the writer while the first write still waits on the printer.
    if (!eventually([&] { return unread() == 0; })) return;
    printer->takeWaitingWrites();
    EXPECT_TRUE(eventually([&] { return printer->received() == both; }));
    close(ends[1]);
  });
  EXPECT_EQ(UsbStreamWriterSendFile(writer, ends[0]), kIOReturnSuccess);
  acting.join();
  EXPECT_EQ(printer->received(), both);
  close(ends[0]);
}

// A descriptor of the caller's own on this thread's run loop while its job runs, as a print
// server's side channel or a polling timer is: the callout asks the printer its port status (a
// control request, allowed meanwhile, answered as outside a job), and cancels the job when told
// to.
class CallersDescriptor {
 public:
  CallersDescriptor(int fd, UsbInterfaceHandle printer, UsbStreamWriterHandle cancelling)
      : printer_(printer), cancelling_(cancelling) {
    UsbPrinterPortStatus status{};
    outsideAJob_ = UsbPrinterGetPortStatus(printer_, &status);
    CFFileDescriptorContext context{0, this, nullptr, nullptr, nullptr};
    descriptor_ = CFFileDescriptorCreate(kCFAllocatorDefault, fd, false, ready, &context);
    source_ = CFFileDescriptorCreateRunLoopSource(kCFAllocatorDefault, descriptor_, 0);
    CFRunLoopAddSource(CFRunLoopGetCurrent(), source_, kCFRunLoopDefaultMode);
    CFFileDescriptorEnableCallBacks(descriptor_, kCFFileDescriptorReadCallBack);
  }
  ~CallersDescriptor() {
    CFFileDescriptorInvalidate(descriptor_);
    CFRelease(source_);
    CFRelease(descriptor_);
  }
  CallersDescriptor(const CallersDescriptor &) = delete;
  CallersDescriptor &operator=(const CallersDescriptor &) = delete;

  int calls = 0;
  int answeredAsOutsideAJob = 0;

 private:
  static void ready(CFFileDescriptorRef descriptor, CFOptionFlags, void *info) {
    auto &self = *static_cast<CallersDescriptor *>(info);
    ++self.calls;
    UsbPrinterPortStatus status{};
    if (UsbPrinterGetPortStatus(self.printer_, &status) == self.outsideAJob_) ++self.answeredAsOutsideAJob;
    if (self.cancelling_ != nullptr) {
      UsbStreamWriterCancel(self.cancelling_);
    } else {
      CFFileDescriptorEnableCallBacks(descriptor, kCFFileDescriptorReadCallBack);
    }
  }

  UsbInterfaceHandle printer_;
  UsbStreamWriterHandle cancelling_;
  IOReturn outsideAJob_ = kIOReturnSuccess;
  CFFileDescriptorRef descriptor_ = nullptr;
  CFRunLoopSourceRef source_ = nullptr;
};

struct CallersDescriptorCase {
  const char *name;
  bool alwaysReady;  // else it becomes ready once while the printer takes nothing, and cancels
  IOReturn status;
};

TEST_P(WriterTest, ServesTheCallersOwnDescriptorsWhileItsJobRuns) {
  const CallersDescriptorCase cases[] = {
      {"one at its end, readable all along", true, kIOReturnSuccess},
      {"one that becomes readable while the printer takes nothing", false, kIOReturnAborted},
  };
  const Bytes job = jobBytes(10 * kTransferSize + 5);
  for (const CallersDescriptorCase &c : cases) {
    SCOPED_TRACE(c.name);
    Owned<UsbStreamWriterHandle> own(CreateUsbStreamWriter(handle));
    ASSERT_EQ(UsbStreamWriterSetTransfers(own, kTransfers, kTransferSize), kIOReturnSuccess);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    if (c.alwaysReady) {
      close(ends[1]);
      ends[1] = -1;
    }
    const std::size_t before = printer->received().size();
    printer->takeOnly(c.alwaysReady ? job.size() : 0);
    CallersDescriptor callers(ends[0], handle, c.alwaysReady ? nullptr : own.get());
    if (!c.alwaysReady) {
      whenever(stuckAfter(before), [&ends] {
        const char byte = 1;
        EXPECT_EQ(write(ends[1], &byte, 1), 1);
      });
    }
    const JobFile file(job);
    EXPECT_EQ(UsbStreamWriterSendFile(own, file.fd()), c.status);
    if (acting.joinable()) acting.join();
    const Bytes received = printer->received();
    const Bytes ofThisJob(received.begin() + static_cast<std::ptrdiff_t>(before), received.end());
    EXPECT_EQ(ofThisJob, c.alwaysReady ? job : Bytes{});
    if (c.alwaysReady) {
      EXPECT_GE(callers.calls, 1);
    } else {
      EXPECT_EQ(callers.calls, 1);
    }
    EXPECT_EQ(callers.answeredAsOutsideAJob, callers.calls);
    EXPECT_EQ(printer->writesWaiting(), 0u);
    close(ends[0]);
    if (ends[1] >= 0) close(ends[1]);
  }
}

// Counts what the back channel gets (a printer that keeps sending would fill any store).
struct BackChannelCount {
  UInt64 bytes = 0;

  static void take(void *refCon, const UInt8 * /*bytes*/, UInt32 count) {
    static_cast<BackChannelCount *>(refCon)->bytes += count;
  }
};

struct KeepsSendingCase {
  const char *name;
  bool takesNothing;  // and is cancelled once every transfer waits on it
  IOReturn status;
};

TEST_P(WriterTest, APrinterThatKeepsSendingHoldsNeitherTheJobNorItsCancellation) {
  const KeepsSendingCase cases[] = {
      {"the job goes out whole", false, kIOReturnSuccess},
      {"a cancellation while the printer takes nothing", true, kIOReturnAborted},
  };
  const Bytes job = jobBytes(10 * kTransferSize + 5);
  printer->keepSending();
  for (const KeepsSendingCase &c : cases) {
    SCOPED_TRACE(c.name);
    Owned<UsbStreamWriterHandle> own(CreateUsbStreamWriter(handle));
    ASSERT_EQ(UsbStreamWriterSetTransfers(own, kTransfers, kTransferSize), kIOReturnSuccess);
    BackChannelCount back;
    ASSERT_EQ(UsbStreamWriterSetBackChannel(own, BackChannelCount::take, &back, 0), kIOReturnSuccess);
    const std::size_t before = printer->received().size();
    printer->takeOnly(c.takesNothing ? 0 : job.size());
    if (c.takesNothing) whenever(stuckAfter(before), [&own] { UsbStreamWriterCancel(own); });
    const JobFile file(job);
    EXPECT_EQ(UsbStreamWriterSendFile(own, file.fd()), c.status);
    if (acting.joinable()) acting.join();
    const Bytes received = printer->received();
    EXPECT_EQ(Bytes(received.begin() + static_cast<std::ptrdiff_t>(before), received.end()),
              c.takesNothing ? Bytes{} : job);
    UsbStreamProgress figures{};
    UsbStreamWriterGetProgress(own, &figures);
    EXPECT_GT(back.bytes, 0u);
    EXPECT_EQ(figures.backChannelBytes, back.bytes);
    EXPECT_EQ(figures.transfersInFlight, 0u);
    EXPECT_EQ(printer->writesWaiting(), 0u);
    EXPECT_EQ(printer->readsWaiting(), 0u);
  }
}

TEST_P(WriterTest, RefusesSettingsBeyondItsBoundsAndAJobWithoutASource) {
  EXPECT_EQ(UsbStreamWriterSetTransfers(writer, kUsbStreamMaxTransferCount + 1, 0), kIOReturnBadArgument);
  EXPECT_EQ(UsbStreamWriterSetTransfers(writer, 0, kUsbStreamMaxTransferSize + 1), kIOReturnBadArgument);
  EXPECT_EQ(UsbStreamWriterSetBackChannel(writer, Seen::backChannel, &seen, kUsbStreamMaxTransferSize + 1),
            kIOReturnBadArgument);
  EXPECT_EQ(UsbStreamWriterSendFile(writer, -1), kIOReturnBadArgument);
  EXPECT_EQ(UsbStreamWriterSendFromCallback(writer, nullptr, nullptr), kIOReturnBadArgument);
  // The settings refused changed nothing: a job still goes out in the transfers set.
  printer->takeOnly(0);
  whenever(stuckAfter(0), [this] { UsbStreamWriterCancel(writer); });
  const JobFile file(jobBytes(20 * kTransferSize));
  EXPECT_EQ(UsbStreamWriterSendFile(writer, file.fd()), kIOReturnAborted);
  EXPECT_EQ(progress().bytesRead, kTransfers * kTransferSize);
}

TEST_P(WriterTest, NeedsAnOpenInterface) {
  Owned<UsbInterfaceHandle> closed(CreateUsbInterface(0, 0, 0));  // stands at no interface
  Owned<UsbStreamWriterHandle> nowhere(CreateUsbStreamWriter(closed));
  const JobFile file(jobBytes(100));
  EXPECT_EQ(UsbStreamWriterSendFile(nowhere, file.fd()), kIOReturnError);
  EXPECT_TRUE(printer->received().empty());
}

INSTANTIATE_TEST_SUITE_P(Buses, WriterTest, ::testing::ValuesIn(streamBuses()), busName);

}  // namespace
}  // namespace ostrel::test
