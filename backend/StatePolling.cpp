/*
 * Turns each port status into a set of reasons and writes a state line just for what differs from
 * reported_, the reasons now standing with the print server. Polls and the job's own calls of
 * report share that set, so the next successful poll overrides what the job reported.
 */
#include "StatePolling.h"

#include <cstdio>

#include "LogLines.h"

namespace ostrel::backend {

std::set<std::string> reasonsOf(const UsbPrinterPortStatus &status) {
  std::set<std::string> reasons;
  if (status.paperEmpty) reasons.insert("media-empty-error");
  if (!status.selected) reasons.insert("offline-report");
  // The fallback: an error with paper loaded and the printer selected. With the paper out too,
  // media-empty-error alone is given.
  if (!status.noError && !status.paperEmpty && status.selected) reasons.insert("other");
  return reasons;
}

StatePolling::~StatePolling() {
  // Calls stateLine directly, since report would erase from the set being looped over.
  for (const std::string &reason : reported_) stateLine(false, reason);
}

void StatePolling::report(const std::string &reason, bool present) {
  if (present == (reported_.count(reason) != 0)) return;
  stateLine(present, reason);
  if (present) {
    reported_.insert(reason);
  } else {
    reported_.erase(reason);
  }
}

void StatePolling::show(const std::set<std::string> &reasons) {
  // Goes through all three names, so reasons that have gone are removed too.
  for (const char *reason : {"media-empty-error", "offline-report", "other"})
    report(reason, reasons.count(reason) != 0);
}

std::optional<UsbPrinterPortStatus> StatePolling::pollNow() {
  // Stamped before any return, so a failed poll also waits out kInterval.
  lastPoll_ = std::chrono::steady_clock::now();
  if (refused_ || printer_ == nullptr) return std::nullopt;
  UsbPrinterPortStatus status{};
  const IOReturn result = UsbPrinterGetPortStatus(printer_, &status);
  if (result == kIOUSBPipeStalled) {
    logDebug("the printer gives no port status (it refuses GET_PORT_STATUS); its state is not polled");
    refused_ = true;
    return std::nullopt;
  }
  if (result != kIOReturnSuccess) return std::nullopt;
  if (!last_ || last_->raw != status.raw) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", static_cast<unsigned>(status.raw));
    logDebug(std::string("port status ") + text);
  }
  last_ = status;
  show(reasonsOf(status));
  return status;
}

void StatePolling::pollIfDue() {
  if (std::chrono::steady_clock::now() - lastPoll_ >= kInterval) pollNow();
}

}  // namespace ostrel::backend
