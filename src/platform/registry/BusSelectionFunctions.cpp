// The C functions that choose the registry's bus, for programs that cannot use the C++ API: each
// is a row of the table of buses.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "OstrelUsbXface/platform/BusSelection.h"
#include "OstrelUsbXface/platform/PlatformControl.h"
#include "bus/BusTable.h"

namespace {

// Cuts the text to fit and always ends it with a zero byte; a null or zero-sized buffer is left
// alone. With messageSize 8, "no path given" becomes "no path", seven characters and the
// terminator.
void copyMessage(const std::string &text, char *message, size_t messageSize) {
  if (message == nullptr || messageSize == 0) return;
  const size_t length = std::min(text.size(), messageSize - 1);
  std::memcpy(message, text.data(), length);
  message[length] = '\0';
}

}  // namespace

extern "C" {

IOReturn OstrelBusUseLibusb(void) { return ostrel::platform::useLibusbBus(); }

IOReturn OstrelBusUseSamplePrinter(void) { return ostrel::platform::useBus(ostrel::platform::kSamplePrinterBus); }

IOReturn OstrelBusUseSimulatedFile(const char *path, char *message, size_t messageSize) {
  try {
    if (path == nullptr) {
      copyMessage("no path given", message, messageSize);
      return kIOReturnBadArgument;
    }
    std::string error;
    const IOReturn status = ostrel::platform::useBus(ostrel::platform::kSimulatedFileBus, path, {}, &error);
    if (status == kIOReturnSuccess) return status;
    copyMessage(error.empty() ? std::string("cannot read \"") + path + "\"" : error, message, messageSize);
    return status;
  } catch (const std::bad_alloc &) {
    copyMessage("out of memory", message, messageSize);
    return kIOReturnNoMemory;
  }
}

IOReturn OstrelBusUse(const char *name, const char *argument, char *message, size_t messageSize) {
  try {
    if (name == nullptr) {
      copyMessage("no bus name given", message, messageSize);
      return kIOReturnBadArgument;
    }
    std::string error;
    const IOReturn status = ostrel::platform::useBus(name, argument != nullptr ? argument : "", {}, &error);
    if (status != kIOReturnSuccess) copyMessage(error, message, messageSize);
    return status;
  } catch (const std::bad_alloc &) {
    copyMessage("out of memory", message, messageSize);
    return kIOReturnNoMemory;
  }
}

OstrelBusReach OstrelBusGetReach(char *message, size_t messageSize) {
  try {
    std::string why;
    const OstrelBusReach reach = ostrel::platform::busReach(&why);
    if (reach != kOstrelBusReachesDevices) copyMessage(why, message, messageSize);
    return reach;
  } catch (const std::bad_alloc &) {
    // Without memory for the bus, nothing is reached; the reason cannot be worded either.
    copyMessage("out of memory", message, messageSize);
    return kOstrelBusLibusbDidNotStart;
  }
}

}  // extern "C"
