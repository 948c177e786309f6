// `print`: send a file, or standard input, to an interface's OUT pipe through the library's
// streaming writer (several transfers in flight), as a print queue's USB backend does, with a
// progress bar on a terminal. Ctrl-C stops the job at once, also while the printer takes nothing;
// a printer that stops taking data ends it with its status and how much the printer took.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "CfObjects.h"
#include "Commands.h"
#include "Counted.h"
#include "Failure.h"
#include "InterfaceFinder.h"
#include "OpenedInterface.h"
#include "Options.h"
#include "Output.h"
#include "ProgressBar.h"
#include "RunLoopWait.h"
#include "SelectionOptions.h"
#include "StatusWords.h"
#include "ToolTrace.h"

namespace ostrel::tool {
namespace {

struct PrintOptions {
  Selection selection;
  std::string file;  // "-": standard input
  unsigned timeoutMs = 30000;
  int retries = 2;
};

// The job's bytes: a file, or standard input.
class Job {
 public:
  explicit Job(const std::string &path) : name_(path == "-" ? "standard input" : "\"" + path + "\"") {
    if (path == "-") {
      fd_ = STDIN_FILENO;
    } else {
      fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd_ < 0) throw Failure(ExitCode::usage, "cannot open " + name_ + ": " + std::strerror(errno));
      owned_ = true;
    }
    struct stat info {};
    if (fstat(fd_, &info) == 0) {
      if (S_ISDIR(info.st_mode)) throw Failure(ExitCode::usage, "cannot print " + name_ + ": it is a directory");
      if (S_ISREG(info.st_mode)) size_ = static_cast<std::uint64_t>(info.st_size);
    }
  }
  ~Job() {
    if (owned_) ::close(fd_);
  }
  Job(const Job &) = delete;
  Job &operator=(const Job &) = delete;

  // The size when the job is a regular file (standard input redirected from one included).
  std::optional<std::uint64_t> size() const { return size_; }
  const std::string &name() const { return name_; }

  int fd() const { return fd_; }

 private:
  std::string name_;
  int fd_ = -1;
  bool owned_ = false;
  std::optional<std::uint64_t> size_;
};

std::string ofTotal(std::uint64_t sent, const std::optional<std::uint64_t> &total) {
  return total ? std::to_string(sent) + " of " + counted(*total, "byte", "bytes") : counted(sent, "byte", "bytes");
}

// How much of the job went out, beside a failure's words, for scripts.
Failure withProgress(Failure failure, std::uint64_t sent, const std::optional<std::uint64_t> &total) {
  failure.with("bytesSent", static_cast<unsigned long long>(sent));
  failure.with("bytesTotal", total ? Json(static_cast<unsigned long long>(*total)) : Json());
  return failure;
}

Failure stoppedPrinting(const FoundInterface &found, IOReturn status, std::uint64_t sent,
                        const std::optional<std::uint64_t> &total, unsigned timeoutMs) {
  std::string hint;
  if (status == kIOUSBTransactionTimeout) {
    hint = "the printer took no data for " + std::to_string(timeoutMs) +
           " ms: it may be out of paper, offline or busy; --timeout waits longer";
  } else if (status == kIOUSBPipeStalled) {
    hint = "the printer refused the data: it may be in an error state";
  } else if (status == kIOReturnNoDevice) {
    hint = "the printer was unplugged or switched off";
  }
  Failure failure =
      statusFailure("printing to the " + found.description() + " stopped after " + ofTotal(sent, total), status);
  if (!hint.empty()) failure = Failure(failure.code(), failure.what(), status, hint);
  return withProgress(failure, sent, total);
}

Failure stoppedBySignalAfter(const char *signal, std::uint64_t sent, const std::optional<std::uint64_t> &total) {
  Failure failure(stoppedBySignal(interruptingSignalNumber()), std::string("printing stopped by ") + signal +
                                                                   " after " + ofTotal(sent, total) +
                                                                   "; the printer may have part of the job");
  return withProgress(failure, sent, total);
}

struct WriterReleaser {
  void operator()(UsbStreamWriterHandle writer) const { ReleaseUsbStreamWriter(writer); }
};
using StreamWriterOwned = std::unique_ptr<OstrelUsbStreamWriter, WriterReleaser>;

// Ends the writer's job when a signal asks the process to end: from the signal handler, at once.
class CancelOnInterrupt {
 public:
  explicit CancelOnInterrupt(UsbStreamWriterHandle writer) : action_(cancel, writer) {
    // A signal that came before the action was in place was not handed to it.
    if (interruptingSignal() != nullptr) UsbStreamWriterCancel(writer);
  }

 private:
  static void cancel(void *writer) { UsbStreamWriterCancel(static_cast<UsbStreamWriterHandle>(writer)); }
  InterruptAction action_;
};

void showProgress(void *bar, const UsbStreamProgress *progress) {
  static_cast<ProgressBar *>(bar)->update(progress->bytesSent);
}

// Sends the job through the streaming writer until its end or a signal, and returns how much the
// printer took; a printer that stops taking it ends the job with a Failure.
std::uint64_t sendJob(Job &job, const OpenedInterface &open, const FoundInterface &found, unsigned timeoutMs,
                      ProgressBar &progress) {
  const StreamWriterOwned writer(CreateUsbStreamWriter(open.handle()));
  if (!writer) throw Failure(ExitCode::otherError, "cannot make a writer for the job: out of memory");
  // A bound on how long the printer may take no data; none on how long the job may take.
  UsbStreamWriterSetTimeout(writer.get(), timeoutMs);
  UsbStreamWriterSetProgressCallback(writer.get(), showProgress, &progress);
  IOReturn status = kIOReturnSuccess;
  {
    const CancelOnInterrupt cancel(writer.get());
    status = UsbStreamWriterSendFile(writer.get(), job.fd());
  }
  UsbStreamProgress done{};
  const std::uint64_t sent = UsbStreamWriterGetProgress(writer.get(), &done);
  progress.finish(sent);
  TOOL_TRACE("the job ended after %llu bytes (%llu read, %.3f s): status 0x%08x", static_cast<unsigned long long>(sent),
             static_cast<unsigned long long>(done.bytesRead), done.seconds, static_cast<unsigned>(status));
  if (status == kIOReturnSuccess || (status == kIOReturnAborted && interruptingSignal() != nullptr)) return sent;
  if (status == kIOReturnIOError && done.sourceError != 0) {
    throw withProgress(
        Failure(ExitCode::otherError, "cannot read " + job.name() + ": " + std::strerror(done.sourceError)), sent,
        job.size());
  }
  throw stoppedPrinting(found, status, sent, job.size(), timeoutMs);
}

void reportPrinted(const FoundInterface &found, std::uint64_t sent, double seconds) {
  const double rate = seconds > 0 ? static_cast<double>(sent) / seconds : 0;
  if (jsonOutput()) {
    Json result = found.identityJson();
    result.set("bytesSent", static_cast<unsigned long long>(sent));
    result.set("seconds", seconds);
    result.set("bytesPerSecond", rate);
    printResult(result);
  } else {
    verboseNote("sent " + counted(sent, "byte", "bytes") + " to the " + found.description() + " in " +
                std::to_string(seconds) + " s (" + byteAmount(rate) + "/s)");
  }
}

ExitCode runPrint(const PrintOptions &options) {
  Job job(options.file);
  const FoundInterface found(options.selection);
  const OpenedInterface open(found, options.retries);
  if (open.pipes().out == 0) {
    throw Failure(ExitCode::nothingFound,
                  "the " + found.description() + " has no OUT pipe to print to" + found.whyNoPipes(),
                  kIOUSBUnknownPipeErr);
  }
  TOOL_TRACE("printing %s to the %s", job.name().c_str(), found.description().c_str());

  const InterruptCatcher interrupts;
  const bool onTerminal = isatty(STDERR_FILENO) == 1 && !quiet() && !jsonOutput();
  ProgressBar progress(stderr, onTerminal, job.size());
  const auto start = std::chrono::steady_clock::now();
  const std::uint64_t sent = sendJob(job, open, found, options.timeoutMs, progress);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  TOOL_TRACE("sent %llu bytes in %.3f s", static_cast<unsigned long long>(sent), seconds);
  if (const char *signal = interruptingSignal()) {
    TOOL_TRACE("ended by %s", signal);
    throw stoppedBySignalAfter(signal, sent, job.size());
  }
  if (sent == 0) note("warning: " + job.name() + " is empty: nothing was sent to the " + found.description());
  reportPrinted(found, sent, seconds);
  return ExitCode::success;
}

}  // namespace

void declarePrintCommand(Command &command) {
  auto options = std::make_shared<PrintOptions>();
  command.footer(
      "A progress bar shows on a terminal (not with -q, --json, or when standard error is no terminal).\n"
      "Ctrl-C stops the job at once and says how much the printer took (exit code 130).\n"
      "Examples:\n"
      "  ostrel-usb print --serial X1234567 job.pcl\n"
      "  cat job.pcl | ostrel-usb print -          (the only printer attached)");
  addInterfaceSelection(command, options->selection);
  command
      .positional("FILE", "The file to print, or - for standard input",
                  [options](const std::string &file) { options->file = file; })
      .required();
  addUnsigned(command, "--timeout", options->timeoutMs, 1, 86400000, "MS",
              "How long the printer may take no data before the job is given up, in milliseconds");
  addRetriesOption(command, options->retries);
  command.action([options] { return runPrint(*options); });
}

}  // namespace ostrel::tool
