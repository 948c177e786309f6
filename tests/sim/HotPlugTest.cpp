// Devices arriving and leaving, in order and from other threads while transfers run.
#include <atomic>
#include <mutex>
#include <thread>

#include "SimBusTest.h"

namespace ostrel::test {
namespace {

// Records arrivals and departures, and checks that the bus is usable from inside the callback
// (it would deadlock if the bus called it under its lock).
class RecordingListener : public platform::BusListener {
 public:
  explicit RecordingListener(platform::Bus &bus) : bus_(bus) {}
  void deviceArrived(platform::DeviceId device) override {
    // The bus is asked before mutex_ is taken, so this listener never holds its own lock while it
    // waits for the bus.
    bool described = bus_.describe(device).has_value();
    std::lock_guard lock(mutex_);
    events.push_back({true, device, described});
  }
  void deviceLeft(platform::DeviceId device) override {
    // By the time a departure is reported the device is already gone from the bus, so the tests
    // expect false here.
    bool described = bus_.describe(device).has_value();
    std::lock_guard lock(mutex_);
    events.push_back({false, device, described});
  }
  struct Event {
    bool arrived;
    platform::DeviceId device;
    bool describedThen;
    bool operator==(const Event &) const = default;
  };
  // The tests read this without mutex_, so they must do so after the threads that cause callbacks
  // have been joined.
  std::vector<Event> events;

 private:
  platform::Bus &bus_;
  std::mutex mutex_;
};

TEST_F(SimBusTest, DevicesAreOrderedByLocationAndIdsAreNeverReused) {
  sim::DeviceId deeper = simulator.attach(testPrinter(0x14120000));
  sim::DeviceId otherBus = simulator.attach(testPrinter(0x02100000));
  // The printer was attached first but is listed second: the order follows the location, not the
  // time of arrival.
  EXPECT_EQ(bus().devices(), (std::vector<platform::DeviceId>{otherBus, printer, deeper}));
  EXPECT_EQ(simulator.devices(), bus().devices());

  simulator.detach(printer);
  sim::DeviceId again = simulator.attach(testPrinter());
  // A device at the same location as the old one still gets a new id, so a stale id cannot reach
  // its successor.
  EXPECT_NE(again, printer);
  EXPECT_EQ(bus().devices(), (std::vector<platform::DeviceId>{otherBus, again, deeper}));
  EXPECT_FALSE(bus().describe(printer).has_value());
  EXPECT_TRUE(bus().describe(again).has_value());
}

TEST_F(SimBusTest, ListenerHearsArrivalsAndDeparturesOutsideTheLock) {
  RecordingListener listener(bus());
  bus().setListener(&listener);
  sim::DeviceId second = simulator.attach(testPrinter(0x14200000));
  simulator.detach(second);
  simulator.detach(second);  // a second departure of the same device is not reported
  // The listener lives on this stack frame and the simulator in the fixture, so the pointer is
  // taken back before the frame ends. It also keeps the printer's departure below out of the
  // events.
  bus().setListener(nullptr);
  simulator.detach(printer);
  using Event = RecordingListener::Event;
  EXPECT_EQ(listener.events, (std::vector<Event>{{true, second, true}, {false, second, false}}));
}

TEST_F(SimBusTest, WritesOfADepartedDeviceStayReadable) {
  ASSERT_EQ(write("before leaving"), kIOReturnSuccess);
  simulator.detach(printer);
  // The record of writes is kept under the old id, although the bus no longer describes that
  // device.
  EXPECT_EQ(simulator.writes(printer, kPrinterOut), std::vector<sim::Packet>{bytesOf("before leaving")});
}

TEST_F(SimBusTest, AttachAndDetachFromAnotherThreadWhileTransfersRun) {
  RecordingListener listener(bus());
  bus().setListener(&listener);
  constexpr int kPackets = 500;
  std::atomic<bool> stop{false};
  std::thread plugger([&] {
    for (int round = 0; !stop; ++round) {
      // The seven locations run from 0x14300000 to 0x14306000, above the printer's, so the printer
      // stays first in the list however the threads interleave.
      sim::DeviceId visitor = simulator.attach(testPrinter(0x14300000 + static_cast<std::uint32_t>(round % 7) * 0x1000));
      simulator.queueIn(visitor, kPrinterIn, bytesOf("visitor"));
      simulator.detach(visitor);
    }
  });
  std::thread feeder([&] {
    // The value wraps after 255, so packet 300 holds 44; the reader applies the same cast to its
    // own count and thereby checks order and loss.
    for (int i = 0; i < kPackets; ++i) simulator.queueIn(printer, kPrinterIn, {static_cast<std::uint8_t>(i)});
  });
  // A failing ASSERT returns from the function it stands in. Inside this lambda it leaves just the
  // reading, and the threads below are still joined; destroying a joinable std::thread would end
  // the process.
  auto readAll = [&] {
    for (int received = 0; received < kPackets;) {
      Read result = read(kPrinterIn, 64, 10);
      if (result.status == kIOUSBTransactionTimeout) continue;  // the feeder has not caught up yet
      ASSERT_EQ(result.status, kIOReturnSuccess);
      ASSERT_EQ(result.bytes, sim::Packet{static_cast<std::uint8_t>(received)});
      ++received;
      ASSERT_EQ(bus().devices().front(), printer);
    }
  };
  readAll();
  // The plugger looks at stop between rounds, so its last visitor is detached before the thread
  // ends and the printer alone remains.
  stop = true;
  feeder.join();
  plugger.join();
  bus().setListener(nullptr);
  EXPECT_EQ(bus().devices(), std::vector<platform::DeviceId>{printer});
  ASSERT_EQ(listener.events.size() % 2, 0u);
  // One thread attaches and detaches in turn, so the events must form pairs of an arrival and the
  // departure of the same device.
  for (std::size_t i = 0; i < listener.events.size(); i += 2) {
    EXPECT_TRUE(listener.events[i].arrived);
    EXPECT_FALSE(listener.events[i + 1].arrived);
    EXPECT_EQ(listener.events[i].device, listener.events[i + 1].device);
  }
}

}  // namespace
}  // namespace ostrel::test
