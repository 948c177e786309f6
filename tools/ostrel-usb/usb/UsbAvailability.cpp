#include "UsbAvailability.h"

#include <sys/stat.h>

#include "Failure.h"
#include "StatusWords.h"

namespace ostrel::tool {
namespace {

constexpr const char *kUnreachable = "cannot reach the USB devices of this system: ";
constexpr const char *kSimulatedBusesWork = "--sample and --sim work without USB";

}  // namespace

void requireUsbDeviceNodes() {
  struct stat nodes {};
  if (stat(kUsbDeviceNodes, &nodes) == 0 && S_ISDIR(nodes.st_mode)) return;
  throw Failure(ExitCode::otherError,
                std::string(kUnreachable) + "there is no " + kUsbDeviceNodes +
                    " (no USB controller, or a container or virtual machine without the host's USB devices).\n"
                    "Hint: give the container the host's " +
                    kUsbDeviceNodes + ", or the virtual machine a USB controller; " + kSimulatedBusesWork);
}

void failUsbUnavailable(IOReturn status) {
  throw Failure(ExitCode::otherError, std::string(kUnreachable) + "libusb could not start: " + describe(status) +
                                          ".\nHint: " + kSimulatedBusesWork);
}

}  // namespace ostrel::tool
