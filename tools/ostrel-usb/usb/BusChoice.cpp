#include "BusChoice.h"

#include <sys/stat.h>

#include "Failure.h"
#include "OstrelUsbXface/platform/PlatformControl.h"
#include "StatusWords.h"
#include "UsbAvailability.h"

namespace ostrel::tool {
namespace {

// Reading a directory as a file fails with a parse error at line 1 that tells the person
// nothing; say what is wrong instead.
void refuseDirectory(const std::string &path) {
  struct stat info {};
  if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    throw Failure(ExitCode::badSimulation, "cannot use the simulated bus in \"" + path +
                                               "\": it is a directory; give the JSON file that describes the bus");
  }
}

const platform::BusKind &chosenBus(const GlobalOptions &options) {
  const char *name = !options.simFile.empty() ? platform::kSimulatedFileBus
                     : options.samplePrinter  ? platform::kSamplePrinterBus
                                              : nullptr;
  for (const platform::BusKind &kind : platform::busKinds())
    if (name != nullptr ? name == std::string(kind.name) : kind.isDefault) return kind;
  throw Failure(ExitCode::otherError, std::string("the platform has no bus named ") + (name ? name : "as its default"));
}

}  // namespace

BusChoice::BusChoice(const GlobalOptions &options, UnreachableUsb unreachable) {
  const platform::BusKind &bus = chosenBus(options);
  const std::string argument = bus.need == platform::BusNeed::filePath ? options.simFile : std::string();
  description_ = argument.empty() ? bus.shownAs : std::string(bus.shownAs) + " in " + argument;
  if (bus.need == platform::BusNeed::filePath) refuseDirectory(argument);

  // A person waits for real: a timeout of 2000 ms should take two seconds, not none.
  platform::BusSettings settings;
  settings.simulatedInRealTime = true;
  std::string message;
  const IOReturn status = platform::useBus(bus.name, argument, settings, &message);
  if (bus.need == platform::BusNeed::libusb) {
    if (unreachable == UnreachableUsb::leftToTheCommand) return;
    if (std::optional<Failure> failure = unreachableUsb(status)) throw *failure;
    return;
  }
  if (status == kIOReturnSuccess) return;
  if (bus.need == platform::BusNeed::filePath) {
    // The loader's words name the file where they say what is wrong with it: then once is enough.
    const bool named = !message.empty() && message.find(argument) != std::string::npos;
    throw Failure(ExitCode::badSimulation, named ? "cannot use the simulated bus: " + message
                                                 : "cannot use the simulated bus in \"" + argument +
                                                       "\": " + (message.empty() ? "it could not be read" : message));
  }
  throw statusFailure("cannot use " + description_, status);
}

std::string busOptionHelp(const char *busName) {
  const platform::BusKind *bus = platform::findBusKind(busName);
  return bus != nullptr ? bus->summary : std::string();
}

}  // namespace ostrel::tool
