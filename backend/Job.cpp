#include "Job.h"

#include <cups/backend.h>
#include <cups/sidechannel.h>
#include <poll.h>
#include <unistd.h>

#include <cstring>

#include "BusChoice.h"
#include "Connecting.h"
#include "DescriptorWatch.h"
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

// What one read of the back channel may take: as much as the transfers in flight carry, so that a
// printer that answers every byte it is sent (an echo) is read as fast as it is written to, and
// never fills up and stops taking data.
constexpr UInt32 kBackChannelReadBytes = kUsbStreamDefaultTransferCount * kUsbStreamDefaultTransferSize;

bool readable(int fd) {
  pollfd ready{fd, POLLIN, 0};
  return ::poll(&ready, 1, 0) > 0 && (ready.revents & (POLLIN | POLLHUP)) != 0;
}

// A job sent with the library's streaming writer, which runs this thread's run loop until the job
// ends; the side channel and the state polling are sources on that run loop meanwhile, and what
// the printer sends back comes through the writer's back channel.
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
    UsbStreamWriterHandle writer = CreateUsbStreamWriter(printer_);
    if (writer == nullptr) {
      logError("out of memory for the job's writer");
      return CUPS_BACKEND_FAILED;
    }
    writer_ = writer;
    // No write timeout: a printer out of paper takes nothing for minutes, and the job waits for it
    // (or for a cancel).
    if (bidirectional_) UsbStreamWriterSetBackChannel(writer, &RunningJob::backChannel, this, kBackChannelReadBytes);
    UsbStreamWriterSetProgressCallback(writer, &RunningJob::progress, this);
    UsbStreamProgress last{};
    const IOReturn status = sendEveryCopy(&last);
    writer_ = nullptr;
    ReleaseUsbStreamWriter(writer);
    if (dropped_ > 0) logDebug("the back channel dropped " + std::to_string(dropped_) + " bytes that no filter read");
    if (passedOn_ > 0) logDebug(std::to_string(passedOn_) + " bytes from the printer went to the back channel");
    if (status == kIOReturnAborted || CancelSignal::received()) return cancelled();
    if (status != kIOReturnSuccess) return failed(status, last);
    side_.answerDrain(true);
    logDebug("sent " + std::to_string(sent_) + " bytes to the printer");
    return CUPS_BACKEND_OK;
  }

 private:
  SideChannelPrinter sidePrinter() const { return {printer_, bidirectional_}; }

  // A printer out of paper before the job gets nothing yet: the data would only wait in it.
  bool waitForPaper() {
    state_.pollNow();
    if (state_.outOfPaper()) logInfo("the printer is out of paper; the job waits until paper is loaded");
    while (state_.outOfPaper()) {
      if (CancelSignal::received()) return false;
      const Readiness ready = waitForEvents(-1, side_.fd(), cancel_.wakeFd(), StatePolling::kInterval);
      if (ready.sideChannel) side_.handleRequest(sidePrinter());
      state_.pollIfDue();
    }
    return true;
  }

  // Each copy of a file (or standard input once) through the writer; `last` gets the figures of
  // the last Send, the one that ended the job.
  IOReturn sendEveryCopy(UsbStreamProgress *last) {
    // Served on the run loop the writer runs: requests of the filters, and the printer's state
    // also while it takes no data.
    const DescriptorWatch sideChannel(side_.fd(), [this] {
      side_.handleRequest(sidePrinter());
      answerDrainIfDone();
      // A channel at its end is no longer watched (it would be readable for ever).
      return side_.fd() >= 0;
    });
    const IntervalTimer tick(static_cast<unsigned>(StatePolling::kInterval.count()));
    const DescriptorWatch polling(tick.fd(), [this, &tick] {
      tick.acknowledge();
      state_.pollIfDue();
      answerDrainIfDone();
      return true;
    });
    cancel_.cancelWith(writer_);
    IOReturn status = kIOReturnSuccess;
    for (int copy = 0; copy < input_.copies() && status == kIOReturnSuccess; ++copy) {
      if (copy > 0 && !input_.rewind()) {
        logError("cannot go back to the start of " + input_.name() + " for the next copy");
        status = kIOReturnIOError;
        break;
      }
      status = UsbStreamWriterSendFile(writer_, input_.fd());
      UsbStreamWriterGetProgress(writer_, last);
      sent_ += last->bytesSent;
    }
    cancel_.cancelWith(nullptr);
    return status;
  }

  // A drain is done once everything read from the filter has reached the printer and the filter
  // has written nothing more.
  void answerDrainIfDone() {
    if (!side_.drainWaiting() || writer_ == nullptr) return;
    UsbStreamProgress now{};
    UsbStreamWriterGetProgress(writer_, &now);
    if (now.bytesSent == now.bytesRead && now.transfersInFlight == 0 && !readable(input_.fd())) side_.answerDrain(true);
  }

  static void progress(void *self, const UsbStreamProgress * /*progress*/) {
    static_cast<RunningJob *>(self)->answerDrainIfDone();
  }

  static void backChannel(void *self, const UInt8 *bytes, UInt32 count) {
    auto *job = static_cast<RunningJob *>(self);
    // No wait: the back channel is non-blocking, and a filter that does not read loses the bytes.
    const ssize_t written = cupsBackChannelWrite(reinterpret_cast<const char *>(bytes), count, 0.0);
    if (written > 0) job->passedOn_ += static_cast<std::uint64_t>(written);
    if (written < static_cast<ssize_t>(count))
      job->dropped_ += count - static_cast<std::uint64_t>(written > 0 ? written : 0);
  }

  int cancelled() {
    logInfo("the job was cancelled after " + std::to_string(sent_) + " bytes");
    if (options_.softResetOnCancel) {
      const IOReturn reset = UsbPrinterSoftReset(printer_, nullptr);
      if (reset != kIOReturnSuccess)
        logDebug("the printer did not take a soft reset after the cancel (" + statusText(reset) + ")");
    }
    return CUPS_BACKEND_OK;
  }

  int failed(IOReturn status, const UsbStreamProgress &last) {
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
    if (status == kIOReturnIOError && last.sourceError != 0) {
      logError("cannot read the job's data from " + input_.name() + ": " + std::strerror(last.sourceError));
      return CUPS_BACKEND_FAILED;
    }
    logError("writing to the printer failed after " + std::to_string(sent_) + " bytes (" + statusText(status) + ")");
    return CUPS_BACKEND_FAILED;
  }

  UsbInterfaceHandle printer_;
  JobInput &input_;
  const JobOptions &options_;
  const CancelSignal &cancel_;
  StatePolling &state_;
  SideChannel side_;
  bool bidirectional_;
  UsbStreamWriterHandle writer_ = nullptr;
  std::uint64_t sent_ = 0;
  std::uint64_t passedOn_ = 0;
  std::uint64_t dropped_ = 0;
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
