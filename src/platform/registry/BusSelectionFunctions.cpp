// The C functions that choose the registry's bus, for programs that cannot use the C++ API.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "OstrelUsbXface/platform/BusSelection.h"
#include "OstrelUsbXface/platform/PlatformControl.h"
#include "OstrelUsbXface/platform/SimulatedBus.h"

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

// Running out of memory becomes a status here, since a C caller cannot catch the exception.
IOReturn OstrelBusUseSamplePrinter(void) {
  try {
    ostrel::sim::useSimulatedBus(ostrel::sim::SimulatedBus::samplePrinter());
    return kIOReturnSuccess;
  } catch (const std::bad_alloc &) {
    return kIOReturnNoMemory;
  }
}

// The message is written only on failure; on success the buffer keeps what it held, so callers
// must go by the status.
IOReturn OstrelBusUseSimulatedFile(const char *path, char *message, size_t messageSize) {
  try {
    if (path == nullptr) {
      copyMessage("no path given", message, messageSize);
      return kIOReturnBadArgument;
    }
    std::string error;
    std::shared_ptr<ostrel::sim::SimulatedBus> bus = ostrel::sim::SimulatedBus::fromJsonFile(path, &error);
    if (!bus) {
      // The loader's own error text is preferred; the path is named only when it gave none.
      copyMessage(error.empty() ? std::string("cannot read \"") + path + "\"" : error, message, messageSize);
      return kIOReturnBadArgument;
    }
    ostrel::sim::useSimulatedBus(std::move(bus));
    return kIOReturnSuccess;
  } catch (const std::bad_alloc &) {
    copyMessage("out of memory", message, messageSize);
    return kIOReturnNoMemory;
  }
}

}  // extern "C"
