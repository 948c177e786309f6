// The backend on its default bus, libusb, over a printer emulated with umockdev whose interface
// the kernel's printer driver holds: a job detaches the driver and gives the interface back, and
// so does a cancel. The backend runs as its own process inside the test's mock environment (the
// preload and the testbed's directory are inherited), as the print server would start it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cups/backend.h>

#include <thread>

#include "BackendHarness.h"
#include "EmulatedTestbed.h"

namespace ostrel::test {
namespace {

using ::testing::ElementsAre;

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

}  // namespace
}  // namespace ostrel::test
