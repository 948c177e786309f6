/*
 * Asks the bus layer how far it reaches and turns an answer short of real devices into a failure
 * whose message says why and whose hint says what to do.
 */
#include "UsbAvailability.h"

#include <array>

#include "OstrelUsbXface/platform/BusSelection.h"
#include "StatusWords.h"

namespace ostrel::tool {
namespace {

constexpr const char *kSimulatedBusesWork = "--sample and --sim work without USB";

}  // namespace

std::optional<Failure> unreachableUsb(IOReturn started) {
  std::array<char, 256> why{};
  const OstrelBusReach reach = OstrelBusGetReach(why.data(), why.size());
  if (reach == kOstrelBusReachesDevices) return std::nullopt;
  // The buffer starts zeroed, so the reason is simply empty if nothing was written to it.
  std::string message = std::string("cannot reach the USB devices of this system: ") + why.data();
  std::string hint = kSimulatedBusesWork;
  switch (reach) {
    case kOstrelBusNoUsbOnThisMachine:
      hint = "give the container the host's /dev/bus/usb, or the virtual machine a USB controller; " + hint;
      break;
    case kOstrelBusLibusbDidNotStart:
      // A successful start has no error worth adding to the reason.
      if (started != kIOReturnSuccess) message += ": " + describe(started);
      break;
    case kOstrelBusWithoutLibusb:
    case kOstrelBusReachesDevices:
      break;
  }
  return Failure(ExitCode::otherError, message, std::nullopt, hint);
}

}  // namespace ostrel::tool
