// The backend on its default bus, libusb, over a printer emulated with umockdev whose interface
// the kernel's printer driver holds: a job detaches the driver and gives the interface back, and
// so does a cancel. The backend runs as its own process inside the test's mock environment (the
// preload and the testbed's directory are inherited), as the print server would start it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <ostream>

#include <cups/backend.h>

#include <thread>

#include "BackendHarness.h"
#include "EmulatedTestbed.h"
#include "NodeAccess.h"

namespace ostrel::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr const char *kUri = "ostrelusb://Ostrel/Desk%20Printer?serial=OST0001";

bool waitFor(const std::function<bool()> &done) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::string written(const EmulatedPrinter &printer) {
  std::string bytes;
  for (const Bytes &transfer : printer.writes()) bytes.append(transfer.begin(), transfer.end());
  return bytes;
}

class BackendOnLibusbTest : public EmulatedTestbedTest {
 protected:
  EmulatedPrinter &printerHeldByTheKernel() {
    EmulatedPrinter &printer = addPrinter({.sysName = "1-2"});
    printer.bindKernelDriver("usblp");
    return printer;
  }
  BackendHarness::Start job() const {
    BackendHarness::Start start;
    start.uri = kUri;
    return start;
  }
};

TEST_F(BackendOnLibusbTest, AJobDetachesTheKernelsDriverAndGivesItBack) {
  EmulatedPrinter &printer = printerHeldByTheKernel();
  BackendHarness backend(job());
  const std::string page =
      "\x1b"
      "E a page for the emulated printer\f";
  ASSERT_TRUE(backend.writeInput(page));
  backend.closeInput();
  EXPECT_EQ(backend.waitForExit(), CUPS_BACKEND_OK) << backend.log();
  EXPECT_EQ(written(printer), page);
  EXPECT_THAT(printer.driverEvents(), ElementsAre("detach", "attach"));
  EXPECT_EQ(printer.boundDriver(), "usblp");
  EXPECT_TRUE(printer.claimedInterfaces().empty());
}

TEST_F(BackendOnLibusbTest, ACancelledJobGivesTheInterfaceBackToo) {
  EmulatedPrinter &printer = printerHeldByTheKernel();
  printer.refuseWritesAfter(0, EmulatedPrinter::WriteRefusal::hold);
  BackendHarness backend(job());
  ASSERT_TRUE(backend.writeInput(std::string(20000, 'x')));
  ASSERT_TRUE(waitFor([&] { return printer.driverEvents() == std::vector<std::string>{"detach"}; })) << backend.log();
  backend.signal(SIGTERM);
  EXPECT_EQ(backend.waitForExit(), CUPS_BACKEND_OK) << backend.log();
  EXPECT_EQ(printer.bytesWritten(), 0u);
  EXPECT_THAT(printer.driverEvents(), ElementsAre("detach", "attach"));
  EXPECT_EQ(printer.boundDriver(), "usblp");
  EXPECT_EQ(printer.urbsInFlight(), 0u);
}

// A queue's usb-no-reattach option, or the printer's no-reattach quirk, leaves the kernel's
// driver detached after the job.
struct NoReattachCase {
  const char *name;
  const char *options;
  const char *quirks;  // a quirks file of tests/backend/data; empty: none
};
// Named in the test list by what it is, not by its bytes.
void PrintTo(const NoReattachCase &row, std::ostream *out) { *out << row.name; }

class BackendNoReattachTest : public BackendOnLibusbTest, public ::testing::WithParamInterface<NoReattachCase> {};

TEST_P(BackendNoReattachTest, LeavesTheKernelsDriverDetached) {
  EmulatedPrinter &printer = printerHeldByTheKernel();
  BackendHarness::Start start = job();
  start.options = GetParam().options;
  start.environment = {{"OSTREL_USB_QUIRKS", std::string(GetParam().quirks)}};
  BackendHarness backend(start);
  ASSERT_TRUE(backend.writeInput("page"));
  backend.closeInput();
  EXPECT_EQ(backend.waitForExit(), CUPS_BACKEND_OK) << backend.log();
  EXPECT_EQ(written(printer), "page");
  EXPECT_THAT(printer.driverEvents(), ElementsAre("detach"));
  EXPECT_EQ(printer.boundDriver(), "");
}

INSTANTIATE_TEST_SUITE_P(Ways, BackendNoReattachTest,
                         ::testing::Values(NoReattachCase{"QueueOption", "usb-no-reattach=true", ""},
                                           NoReattachCase{"Quirk", "", OSTREL_TEST_DATA "/no-reattach.usb-quirks"}),
                         [](const auto &row) { return std::string(row.param.name); });

// The backend runs as the print server's unprivileged user: a node that user may not write stops
// the queue with what was refused, to whom, and what gives the access.
TEST_F(BackendOnLibusbTest, ANodeTheBackendsUserMayNotWriteIsNamedInTheLog) {
  EmulatedPrinter &printer = printerHeldByTheKernel();
  const NodeWithoutWriteAccess readOnly(printer.nodeFile());
  std::optional<int> exitCode;
  std::string log;
  // As a user without privileges, with every program started from there.
  const bool ran = runMeetingFileModes([&] {
    BackendHarness backend(job());
    backend.closeInput();
    exitCode = backend.waitForExit();
    log = backend.log();
  });
  if (!ran) GTEST_SKIP() << "this process cannot give up overriding file modes";
  EXPECT_EQ(exitCode, CUPS_BACKEND_STOP) << log;
  EXPECT_THAT(log, HasSubstr("ERROR: cannot open the printer: permission denied to "));
  EXPECT_THAT(log,
              HasSubstr(" on " + printer.devnode() + "; printer nodes must be readable and writable by the group lp"));
  EXPECT_EQ(printer.boundDriver(), "usblp");
}

}  // namespace
}  // namespace ostrel::test
