#include "Job.h"

#include <cups/backend.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "BackChannel.h"
#include "BusChoice.h"
#include "Connecting.h"
#include "EventWait.h"
#include "JobInput.h"
#include "JobOptions.h"
#include "LogLines.h"
#include "Quirks.h"
#include "SideChannel.h"
#include "Signals.h"
#include "StatePolling.h"

namespace ostrel::backend {
namespace {

// One write of the job: small enough that a cancel or a request of the side channel is seen soon
// after it, large enough to keep a fast printer busy.
constexpr std::size_t kChunkSize = 16 * 1024;
// How long one write may find the printer taking no data before the job looks at its signals,
// side channel and state and tries again: a printer out of paper takes nothing for minutes.
constexpr UInt32 kWriteWaitMs = 1000;
// Between two tries of a write the printer did not take: a printer that refuses at once (a
// simulated one) is not asked again in a busy loop.
constexpr std::chrono::milliseconds kRetryPause{100};

std::string hexStatus(IOReturn status) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(status));
  return text;
}

class RunningJob {
 public:
  RunningJob(Connected &connected, JobInput &input, const JobOptions &options, const CancelSignal &cancel,
             StatePolling &state)
      : printer_(connected.connection->handle()),
        input_(input),
        options_(options),
        cancel_(cancel),
        state_(state),
        bidirectional_(!options.unidirectional && connected.printer.interfaceProtocol != 1) {}

  int run() {
    if (!waitForPaper()) return cancelled();
    std::optional<BackChannel> backChannel;
    if (bidirectional_) backChannel.emplace(printer_);
    const int code = send();
    if (backChannel && backChannel->bytesPassedOn() > 0)
      logDebug(std::to_string(backChannel->bytesPassedOn()) + " bytes from the printer went to the back channel");
    return code;
  }

  std::uint64_t sent() const { return sent_; }

 private:
  SideChannelPrinter sidePrinter() const { return {printer_, bidirectional_}; }

  void serve(const Readiness &ready) {
    if (ready.sideChannel) side_.handleRequest(sidePrinter());
    state_.pollIfDue();
  }

  // A printer out of paper before the job gets nothing yet: the data would only wait in it.
  bool waitForPaper() {
    state_.pollNow();
    if (state_.outOfPaper()) logInfo("the printer is out of paper; the job waits until paper is loaded");
    while (state_.outOfPaper()) {
      if (CancelSignal::received()) return false;
      serve(waitForEvents(-1, side_.fd(), cancel_.wakeFd(), StatePolling::kInterval));
    }
    return true;
  }

  int cancelled() {
    logInfo("the job was cancelled after " + std::to_string(sent_) + " bytes");
    if (options_.softResetOnCancel) {
      const IOReturn reset = UsbPrinterSoftReset(printer_, nullptr);
      if (reset == kIOReturnSuccess) {
        logDebug("soft reset: the printer dropped what it held of the cancelled job");
      } else {
        logDebug("the printer did not take a soft reset after the cancel (status " + hexStatus(reset) + ")");
      }
    }
    return CUPS_BACKEND_OK;
  }

  int failed(IOReturn status) {
    if (status == kIOUSBPipeStalled) {
      logError("the printer refused the data after " + std::to_string(sent_) +
               " bytes (it stalled its pipe): it may be in an error state");
      return CUPS_BACKEND_FAILED;
    }
    if (status == kIOReturnNoDevice) {
      logError("the printer was unplugged or switched off after " + std::to_string(sent_) +
               " bytes; the job will be printed again");
      return CUPS_BACKEND_RETRY;
    }
    logError("writing to the printer failed after " + std::to_string(sent_) + " bytes (status " + hexStatus(status) +
             ")");
    return CUPS_BACKEND_FAILED;
  }

  // Writes one chunk, trying again while the printer takes no data, until it is taken, fails, or
  // the job is cancelled.
  std::optional<IOReturn> write(const std::vector<UInt8> &chunk, std::size_t count) {
    CFDataRef data = CFDataCreate(kCFAllocatorDefault, chunk.data(), static_cast<CFIndex>(count));
    IOReturn status = kIOReturnSuccess;
    for (;;) {
      status = UsbInterfaceWrite(printer_, data, kWriteWaitMs, 0, false);
      if (status != kIOUSBTransactionTimeout || CancelSignal::received()) break;
      serve(waitForEvents(-1, side_.fd(), cancel_.wakeFd(), kRetryPause));
    }
    CFRelease(data);
    if (CancelSignal::received()) return std::nullopt;
    return status;
  }

  int send() {
    std::vector<UInt8> chunk(kChunkSize);
    for (;;) {
      const Readiness ready = waitForEvents(input_.fd(), side_.fd(), cancel_.wakeFd(), StatePolling::kInterval);
      serve(ready);
      if (CancelSignal::received()) return cancelled();
      // Everything the filter wrote so far has gone out: a drain asked for is done.
      if (!ready.input) {
        side_.answerDrain(true);
        continue;
      }
      const long count = input_.read(chunk.data(), chunk.size());
      if (count < 0) {
        logError("cannot read the job's data from " + input_.name() + ": " + std::strerror(errno));
        return CUPS_BACKEND_FAILED;
      }
      if (count == 0) break;
      const std::optional<IOReturn> status = write(chunk, static_cast<std::size_t>(count));
      if (!status) return cancelled();
      if (*status != kIOReturnSuccess) return failed(*status);
      sent_ += static_cast<std::uint64_t>(count);
    }
    side_.answerDrain(true);
    logDebug("sent " + std::to_string(sent_) + " bytes to the printer");
    return CUPS_BACKEND_OK;
  }

  UsbInterfaceHandle printer_;
  JobInput &input_;
  const JobOptions &options_;
  const CancelSignal &cancel_;
  StatePolling &state_;
  SideChannel side_;
  bool bidirectional_;
  std::uint64_t sent_ = 0;
};

// What the quirks ask at the job's end, before the interface is given back.
void finishWithQuirks(Connected &connected, const Quirks &quirks, const JobOptions &options) {
  if (quirks.softReset) {
    const IOReturn reset = UsbPrinterSoftReset(connected.connection->handle(), nullptr);
    logDebug(std::string("soft reset after the job (quirk): ") + (reset == kIOReturnSuccess ? "taken" : "refused"));
  }
  // Some printers lose the end of a job when their interface is released at once.
  if (quirks.delayClose) ::usleep(1000 * 1000);
  if (options.noReattach) logDebug("no-reattach: the kernel's printer driver is left detached");
}

// The printer reached and opened, its quirks and the job's options. A printer whose quirks ask
// that the kernel's driver be left detached is looked for again, before it is opened, on a bus
// made so.
struct ReachedPrinter {
  ConnectOutcome outcome = ConnectOutcome::gaveUp;
  std::optional<Connected> connected;
  Quirks quirks;
  JobOptions options;
};

ReachedPrinter reach(const PrinterAddress &address, const std::string &optionText, const CancelSignal &cancel,
                     StatePolling &absence) {
  ReachedPrinter reached;
  std::string error;
  bool driversBack = !jobOptions(optionText, Quirks{}).noReattach;
  if (!chooseBus(&error, driversBack)) {
    logError(error);
    reached.outcome = ConnectOutcome::refused;
    return reached;
  }
  QuirkTable table;
  table.readPaths(quirkPaths(), logWarning);
  bool busFailed = false;
  ConnectResult result = connect(address, cancel, absence, [&](const AttachedPrinter &printer) {
    reached.quirks = table.quirksOf(printer.vendor, printer.product);
    reached.options = jobOptions(optionText, reached.quirks);
    if (!reached.options.noReattach || !driversBack) return false;
    driversBack = false;
    busFailed = !chooseBus(&error, driversBack);
    return !busFailed;
  });
  if (busFailed) {
    logError(error);
    reached.outcome = ConnectOutcome::refused;
    return reached;
  }
  reached.outcome = result.outcome;
  reached.connected = std::move(result.connected);
  return reached;
}

}  // namespace

int runJob(const JobArguments &job) {
  std::string error;
  const std::optional<PrinterAddress> address = parseUri(job.uri, &error);
  if (!address) {
    logError("the device URI \"" + job.uri + "\" cannot be used: " + error);
    return CUPS_BACKEND_STOP;
  }
  std::optional<JobInput> input = JobInput::open(job.file, copiesOf(job.copies), &error);
  if (!input) {
    logError(error);
    return CUPS_BACKEND_FAILED;
  }
  const CancelSignal cancel;
  StatePolling absence(nullptr);
  ReachedPrinter reached = reach(*address, job.options, cancel, absence);
  switch (reached.outcome) {
    case ConnectOutcome::connected:
      break;
    case ConnectOutcome::cancelled:
      logInfo("the job was cancelled before the printer was reached");
      return CUPS_BACKEND_OK;
    case ConnectOutcome::gaveUp:
      return CUPS_BACKEND_RETRY;
    case ConnectOutcome::refused:
      return CUPS_BACKEND_STOP;
  }
  Connected &connected = *reached.connected;
  const Quirks &quirks = reached.quirks;
  const JobOptions &options = reached.options;
  if (quirks.blacklist) {
    logError("the printer " + connected.printer.make + " " + connected.printer.model +
             " is listed as not working with this backend (a blacklist quirk)");
    return CUPS_BACKEND_STOP;
  }
  int code = CUPS_BACKEND_OK;
  {
    StatePolling state(connected.connection->handle());
    RunningJob running(connected, *input, options, cancel, state);
    code = running.run();
  }
  if (!CancelSignal::received()) finishWithQuirks(connected, quirks, options);
  connected.connection->close();
  return code;
}

}  // namespace ostrel::backend
