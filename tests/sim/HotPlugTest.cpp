// Devices arriving and leaving on the simulated bus, beyond the contract every bus keeps
// (tests/buscontract): the simulator's own list, a second detach, what a departed device received,
// and attaching and detaching from another thread while transfers run.
#include <atomic>
#include <thread>

#include "RecordingListener.h"
#include "SimBusTest.h"

namespace ostrel::test {
namespace {

// Also a device behind a hub, and one attached again after it left.
TEST_F(SimBusTest, TheSimulatorListsItsDevicesAsItsBusDoesByLocation) {
  sim::DeviceId deeper = simulator.attach(testPrinter(kProduct, 0x14120000));
  sim::DeviceId otherBus = simulator.attach(testPrinter(kProduct, 0x02100000));
  EXPECT_EQ(bus().devices(), (std::vector<platform::DeviceId>{otherBus, printer, deeper}));
  EXPECT_EQ(simulator.devices(), bus().devices());
  simulator.detach(printer);
  sim::DeviceId again = simulator.attach(testPrinter());
  EXPECT_EQ(bus().devices(), (std::vector<platform::DeviceId>{otherBus, again, deeper}));
  EXPECT_EQ(simulator.devices(), bus().devices());
}

TEST_F(SimBusTest, ASecondDetachOfTheSameDeviceIsNotReported) {
  RecordingListener listener;
  listener.describeOn(&bus());
  bus().setListener(&listener);
  sim::DeviceId second = simulator.attach(testPrinter(kProduct, 0x14200000));
  simulator.detach(second);
  simulator.detach(second);
  bus().setListener(nullptr);
  using Event = RecordingListener::Event;
  EXPECT_EQ(listener.events(), (std::vector<Event>{{true, second, true}, {false, second, false}}));
}

TEST_F(SimBusTest, WritesOfADepartedDeviceStayReadable) {
  ASSERT_EQ(write("before leaving"), kIOReturnSuccess);
  simulator.detach(printer);
  EXPECT_EQ(simulator.writes(printer, kOut), std::vector<sim::Packet>{bytesOf("before leaving")});
}

TEST_F(SimBusTest, AttachAndDetachFromAnotherThreadWhileTransfersRun) {
  RecordingListener listener;
  listener.describeOn(&bus());
  bus().setListener(&listener);
  constexpr int kPackets = 500;
  std::atomic<bool> stop{false};
  std::thread plugger([&] {
    for (int round = 0; !stop; ++round) {
      sim::DeviceId visitor =
          simulator.attach(testPrinter(kProduct, 0x14300000 + static_cast<std::uint32_t>(round % 7) * 0x1000));
      simulator.queueIn(visitor, kIn, bytesOf("visitor"));
      simulator.detach(visitor);
    }
  });
  std::thread feeder([&] {
    for (int i = 0; i < kPackets; ++i) simulator.queueIn(printer, kIn, {static_cast<std::uint8_t>(i)});
  });
  auto readAll = [&] {
    for (int received = 0; received < kPackets;) {
      Read result = read(kIn, 64, 10);
      if (result.status == kIOUSBTransactionTimeout) continue;  // the feeder has not caught up yet
      ASSERT_EQ(result.status, kIOReturnSuccess);
      ASSERT_EQ(result.bytes, sim::Packet{static_cast<std::uint8_t>(received)});
      ++received;
      ASSERT_EQ(bus().devices().front(), printer);
    }
  };
  readAll();
  stop = true;
  feeder.join();
  plugger.join();
  bus().setListener(nullptr);
  EXPECT_EQ(bus().devices(), std::vector<platform::DeviceId>{printer});
  const std::vector<RecordingListener::Event> events = listener.events();
  ASSERT_EQ(events.size() % 2, 0u);
  for (std::size_t i = 0; i < events.size(); i += 2) {
    EXPECT_TRUE(events[i].arrived);
    EXPECT_FALSE(events[i + 1].arrived);
    EXPECT_EQ(events[i].device, events[i + 1].device);
  }
}

}  // namespace
}  // namespace ostrel::test
