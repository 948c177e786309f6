#include "BusChoice.h"

#include <sys/stat.h>

#include "Failure.h"
#include "OstrelUsbXface/platform/PlatformControl.h"
#include "OstrelUsbXface/platform/SimulatedBus.h"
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

}  // namespace

BusChoice::BusChoice(const GlobalOptions &options) {
  if (!options.simFile.empty()) {
    refuseDirectory(options.simFile);
    std::string error;
    simulatedBus_ = sim::SimulatedBus::fromJsonFile(options.simFile, &error);
    if (!simulatedBus_) {
      throw Failure(ExitCode::badSimulation, "cannot use the simulated bus in \"" + options.simFile +
                                                 "\": " + (error.empty() ? "it could not be read" : error));
    }
    description_ = "the simulated bus in " + options.simFile;
  } else if (options.samplePrinter) {
    simulatedBus_ = sim::SimulatedBus::samplePrinter();
    description_ = "the built-in sample printer";
  }
  if (simulatedBus_) {
    // A person waits for real: a timeout of 2000 ms should take two seconds, not none.
    simulatedBus_->setRealTime(true);
    sim::useSimulatedBus(simulatedBus_);
    return;
  }
  description_ = "real USB devices";
  requireUsbDeviceNodes();
  if (const IOReturn status = platform::useLibusbBus(); status != kIOReturnSuccess) failUsbUnavailable(status);
}

BusChoice::~BusChoice() = default;

}  // namespace ostrel::tool
