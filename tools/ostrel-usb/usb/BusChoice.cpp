#include "BusChoice.h"

#include <sys/stat.h>

#include <optional>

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

// The bus whose option was given (they exclude each other), else the table's default.
const platform::BusKind &chosenBus(const GlobalOptions &options) {
  for (const platform::BusKind &kind : platform::busKinds()) {
    const auto flag = options.busFlags.find(kind.name);
    if (flag != options.busFlags.end() && flag->second) return kind;
    if (options.busFiles.count(kind.name) != 0) return kind;
  }
  for (const platform::BusKind &kind : platform::busKinds())
    if (kind.isDefault) return kind;
  throw Failure(ExitCode::otherError, "the platform has no default bus");
}

}  // namespace

BusChoice::BusChoice(const GlobalOptions &options, UnreachableUsb unreachable) {
  const platform::BusKind &bus = chosenBus(options);
  const auto file = options.busFiles.find(bus.name);
  const std::string argument = file != options.busFiles.end() ? file->second : std::string();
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

}  // namespace ostrel::tool
