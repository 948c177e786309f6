/*
 * Settles which device a command means when its selection leaves that open. soleDeviceLocation
 * collects the attached devices that have the wanted class, and returns a location only if exactly
 * one remains. Otherwise it throws, and for several candidates optionsThatTellApart words the
 * advice.
 */
#include "SoleDevice.h"

#include <algorithm>
#include <set>
#include <utility>

#include "Failure.h"
#include "Numbers.h"
#include "SelectedEntries.h"
#include "ToolTrace.h"

namespace ostrel::tool {

bool namesADevice(const Selection &selection) {
  // A vendor alone, or a product alone, does not count; both are needed together.
  return (selection.vendor && selection.product) || selection.serial || selection.location ||
         selection.byBusOrAddress();
}

std::string optionsThatTellApart(const std::vector<Candidate> &candidates) {
  std::set<std::pair<std::uint16_t, std::uint16_t>> identities;
  std::set<std::string> serials;
  bool eachHasSerial = true;
  for (const Candidate &candidate : candidates) {
    identities.insert({candidate.vendor, candidate.product});
    serials.insert(candidate.serial);
    eachHasSerial = eachHasSerial && !candidate.serial.empty();
  }
  std::vector<std::string> options;
  if (identities.size() > 1) options.emplace_back("-d VID:PID");
  // Empty serials need their own check: "" and "A" are two distinct values for two candidates, yet
  // the first device could not be picked by serial.
  if (eachHasSerial && serials.size() == candidates.size()) options.emplace_back("--serial");
  options.emplace_back("--location");
  std::string text;
  for (std::size_t i = 0; i < options.size(); ++i)
    text += (i == 0 ? "" : i + 1 == options.size() ? " or " : ", ") + options[i];
  return text;
}

std::uint32_t soleDeviceLocation(const Selection &selection, std::uint8_t interfaceClass) {
  Selection ofClass;
  // Only the vendor is carried over from the selection; the class comes from the parameter.
  ofClass.vendor = selection.vendor;
  ofClass.interfaceClass = interfaceClass;
  std::vector<std::uint32_t> locations;
  std::vector<Candidate> candidates;
  for (const IoOwned &device : selectedDeviceEntries(ofClass)) {
    const DeviceFacts facts = registryFacts(device.get());
    locations.push_back(facts.location.value_or(0));
    // The serial is read from the registry entry at this call, so it must happen while device
    // still holds the entry.
    candidates.push_back({facts.vendor.value_or(0), facts.product.value_or(0), facts.serialNumber().value_or("")});
  }
  TOOL_TRACE("%zu devices have an interface of class %u", locations.size(), static_cast<unsigned>(interfaceClass));
  const std::string ofVendor = selection.vendor ? " of vendor " + formatUsbId(*selection.vendor) : "";
  const std::string what = "an interface of class " + describeClass(interfaceClass);
  if (locations.empty()) {
    throw Failure(ExitCode::nothingFound, "no USB device" + ofVendor + " with " + what + " is attached", std::nullopt,
                  "`ostrel-usb list` shows what is attached");
  }
  if (locations.size() > 1) {
    throw Failure(ExitCode::usage,
                  std::to_string(locations.size()) + " USB devices" + ofVendor + " have " + what + ": say which with " +
                      optionsThatTellApart(candidates),
                  std::nullopt, "`ostrel-usb list --class " + std::to_string(interfaceClass) + "` shows them");
  }
  return locations.front();
}

}  // namespace ostrel::tool
