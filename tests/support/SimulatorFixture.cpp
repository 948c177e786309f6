/*
 * Gives a test a new simulated bus and the means to see what was done on it: the call log,
 * filtered by name or as a list of names, and the live object counts against an earlier snapshot.
 * Faults and log outlive a single test, so set-up and tear-down both reset them. The slept seconds
 * only add up, so set-up marks where the test began.
 */
#include "SimulatorFixture.h"

namespace ostrel::test {

unsigned long sleptSeconds = 0;

std::vector<io_service_t> matchingServices(const char *className) {
  io_iterator_t iterator = 0;
  EXPECT_EQ(IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching(className), &iterator),
            kIOReturnSuccess);
  std::vector<io_service_t> found;
  while (io_service_t service = IOIteratorNext(iterator)) found.push_back(service);
  IOObjectRelease(iterator);
  return found;
}

void expectSameLiveObjects(const platform::LiveObjects &start) {
  const platform::LiveObjects now = platform::liveObjects();
  EXPECT_EQ(now.ioObjects, start.ioObjects) << "io objects left alive";
  EXPECT_EQ(now.plugIns, start.plugIns) << "plug-ins left alive";
  EXPECT_EQ(now.userClients, start.userClients) << "user clients left alive";
  EXPECT_EQ(now.cfObjects, start.cfObjects) << "CoreFoundation objects left alive";
}

void SimulatorTest::SetUp() {
  bus = std::make_shared<sim::SimulatedBus>();
  sim::useSimulatedBus(bus);
  platform::clearFaults();
  platform::clearCallLog();
  platform::setCallLogEnabled(true);
  sleptAtStart = sleptSeconds;
}

void SimulatorTest::TearDown() {
  // Logging goes off before the log is emptied, so that nothing is logged after the clearing.
  platform::setCallLogEnabled(false);
  platform::clearCallLog();
  platform::clearFaults();
}

std::vector<platform::PlatformCall> SimulatorTest::calls(const std::string &name) const {
  std::vector<platform::PlatformCall> matching;
  for (auto &call : platform::callLog()) {
    if (call.name == name) matching.push_back(call);
  }
  return matching;
}

std::vector<std::string> SimulatorTest::names() const {
  std::vector<std::string> all;
  for (auto &call : platform::callLog()) all.push_back(call.name);
  return all;
}

}  // namespace ostrel::test
