/*
 * Turns one environment variable into the bus that the platform layer is told to use, and into the
 * words that messages use for it. Nothing is cached: each function reads the variable again, so
 * choice and description agree as long as it does not change.
 */
#include "BusChoice.h"

#include <cstdlib>

#include "LogLines.h"
#include "OstrelUsbXface/platform/PlatformControl.h"

namespace ostrel::backend {
namespace {

// Unset and empty both give null, which the callers take as real hardware.
const char *simulator() {
  const char *value = std::getenv(kSimulatorVariable);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

}  // namespace

bool onSimulatedBus() { return simulator() != nullptr; }

std::string busDescription() {
  const char *value = simulator();
  if (value == nullptr) return "USB";
  if (std::string(value) == "sample") return "the built-in sample printer";
  return std::string("the simulated bus in ") + value;
}

bool chooseBus(std::string *error, bool giveKernelDriversBack) {
  const char *value = simulator();
  std::string name;
  std::string argument;
  if (value == nullptr) {
    // The hardware bus is not named here but taken from the platform's own list, by its default
    // mark.
    for (const platform::BusKind &kind : platform::busKinds())
      if (kind.isDefault) name = kind.name;
  } else if (std::string(value) == "sample") {
    name = platform::kSamplePrinterBus;
  } else {
    name = platform::kSimulatedFileBus;
    argument = value;
  }
  // A simulated printer answers in real time, as the print server's timeouts expect.
  platform::BusSettings settings;
  settings.simulatedInRealTime = true;
  settings.giveKernelDriversBack = giveKernelDriversBack;
  std::string message;
  const IOReturn status = platform::useBus(name, argument, settings, &message);
  if (status == kIOReturnSuccess) return true;
  // The bus's own message is preferred; the text of the status code stands in when it gave none.
  if (error != nullptr) {
    *error = "cannot use " + busDescription() + ": " + (message.empty() ? statusText(status) : message);
  }
  return false;
}

}  // namespace ostrel::backend
