// The one table from status to words and exit code: every status a person may meet gets its
// name, its meaning and the exit code that tells its kind apart.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Output.h"
#include "StatusWords.h"

namespace ostrel::tool {
namespace {

using ::testing::HasSubstr;

struct StatusCase {
  IOReturn status;
  ExitCode exitCode;
  const char *name;
  const char *hex;
};

TEST(StatusWords, EachStatusHasItsNameMeaningAndExitCode) {
  const std::vector<StatusCase> cases{
      {kIOReturnExclusiveAccess, ExitCode::deviceBusy, "kIOReturnExclusiveAccess", "0xe00002c5"},
      {kIOReturnNotPrivileged, ExitCode::permissionDenied, "kIOReturnNotPrivileged", "0xe00002c1"},
      {kIOReturnNotPermitted, ExitCode::permissionDenied, "kIOReturnNotPermitted", "0xe00002e2"},
      {kIOReturnNoDevice, ExitCode::nothingFound, "kIOReturnNoDevice", "0xe00002c0"},
      {kIOUSBTransactionTimeout, ExitCode::transferFailed, "kIOUSBTransactionTimeout", "0xe0004051"},
      {kIOUSBPipeStalled, ExitCode::transferFailed, "kIOUSBPipeStalled", "0xe000404f"},
      {kIOReturnNotResponding, ExitCode::transferFailed, "kIOReturnNotResponding", "0xe00002ed"},
      {kIOReturnNoMemory, ExitCode::otherError, "kIOReturnNoMemory", "0xe00002bd"},
      {static_cast<IOReturn>(0xE0001234), ExitCode::transferFailed, "unknown status", "0xe0001234"},
  };
  for (const StatusCase &c : cases) {
    SCOPED_TRACE(c.name);
    const Failure failure = statusFailure("opening the printer", c.status);
    EXPECT_EQ(failure.code(), c.exitCode);
    const std::string message = failure.what();
    EXPECT_THAT(message, HasSubstr("opening the printer: "));
    EXPECT_THAT(message, HasSubstr(c.name));
    EXPECT_THAT(message, HasSubstr(c.hex));
    // The meaning comes first, in words, so that a bare number is never all a person sees.
    EXPECT_THAT(message, HasSubstr(std::string(wordsFor(c.status).meaning) + " ("));
  }
}

TEST(StatusWords, SuccessIsNeverTheExitCodeOfAFailure) {
  EXPECT_EQ(exitCodeFor(kIOReturnSuccess), ExitCode::otherError);
}

TEST(StatusWords, BusyAndPermissionFailuresSayWhatToDo) {
  EXPECT_THAT(statusFailure("x", kIOReturnExclusiveAccess).hint(), HasSubstr("close the other program"));
  EXPECT_THAT(statusFailure("x", kIOReturnNotPrivileged).hint(), HasSubstr("access to the printer's device node"));
  EXPECT_EQ(statusFailure("x", kIOReturnNotPrivileged).status(), kIOReturnNotPrivileged);
}

// A hint sends the person to the installed manual, never to the source tree.
TEST(StatusWords, HintsPointToTheManualNotToTheSourceTree) {
  for (const IOReturn status : {kIOReturnNotPrivileged, kIOReturnNotPermitted}) {
    const std::string hint = statusFailure("x", status).hint();
    EXPECT_THAT(hint, HasSubstr("`man ostrel-usb`, section REAL PRINTERS"));
    EXPECT_THAT(hint, ::testing::Not(HasSubstr("docs/")));
  }
}

// A hint names an option only when the command at hand has it.
TEST(StatusWords, AHintNamesOnlyOptionsTheCommandHas) {
  struct HintCase {
    IOReturn status;
    const char *option;
    const char *withIt;
  };
  const HintCase cases[] = {
      {kIOReturnExclusiveAccess, "--retries",
       "close the other program (`ostrel-usb doctor` names it), or wait longer for it with --retries"},
      {kIOUSBTransactionTimeout, "--timeout", "the device may need longer: try a larger --timeout"},
  };
  for (const HintCase &c : cases) {
    SCOPED_TRACE(c.option);
    outputSettings().commandOptions = {c.option};
    EXPECT_EQ(statusFailure("x", c.status).hint(), c.withIt);
    outputSettings().commandOptions.clear();
    const std::string without = statusFailure("x", c.status).hint();
    EXPECT_FALSE(without.empty());
    EXPECT_THAT(without, ::testing::Not(HasSubstr(c.option)));
  }
}

}  // namespace
}  // namespace ostrel::tool
