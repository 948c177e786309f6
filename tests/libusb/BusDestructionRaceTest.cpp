// Two libusb buses over libusb's default context while a printer is pulled out: one is destroyed
// while the other handles the departure. A round that has not finished within a minute has
// deadlocked: the program ends with a message, since threads that wait for each other can never
// be joined.
#include <future>
#include <memory>
#include <string>

#include "EmulatedBusFixture.h"
#include "EventThread.h"
#include "bus/LibusbStart.h"

namespace ostrel::test {
namespace {

constexpr int kRounds = 10;

// Two buses over libusb's default context share its event handling: a departure handled from
// one bus's event source runs the hot-plug callbacks of both. The other one is destroyed
// meanwhile, with the printer's interface still claimed.
using BusDestructionRaceTest = EmulatedTestbedTest;

TEST_F(BusDestructionRaceTest, ABusIsDestroyedWhileAnotherHandlesTheDeparture) {
  EmulatedPrinter &printer = addPrinter();
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    IOReturn status = kIOReturnError;
    std::shared_ptr<platform::Bus> doomed = platform::makeLibusbBus(&status);
    ASSERT_EQ(status, kIOReturnSuccess);
    std::shared_ptr<platform::Bus> survivor = platform::makeLibusbBus(&status);
    ASSERT_EQ(status, kIOReturnSuccess);
    RecordingListener listener;
    survivor->setListener(&listener);
    const auto ids = doomed->devices();
    ASSERT_EQ(ids.size(), 1u);
    ASSERT_EQ(doomed->claimInterface(ids.front(), 0), kIOReturnSuccess);
    {
      EventThread events(survivor->eventSource());
      printer.unplug();
      std::future<void> destroyed = std::async(std::launch::async, [&] { doomed.reset(); });
      finishOrDeclareDeadlock(destroyed, "destroying the bus");
      ASSERT_TRUE(listener.waitForDepartures(1, kDeadlockBound));
    }
    survivor->setListener(nullptr);
    survivor.reset();
    printer.plug();
  }
}

}  // namespace
}  // namespace ostrel::test
