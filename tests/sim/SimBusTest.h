// A simulated bus with the standard test printer attached, seen the way the registry sees it:
// through the platform::Bus contract, for what the simulator does beyond the contract every bus
// keeps (tests/buscontract).
#ifndef OSTREL_TEST_SIM_SIMBUSTEST_H
#define OSTREL_TEST_SIM_SIMBUSTEST_H

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "OstrelUsbXface/platform/SimulatedBus.h"
#include "TestPrinter.h"
#include "bus/Bus.h"
#include "bus/sim/SimulatedBusImpl.h"

namespace ostrel::test {

// The bus as the registry sees it. Only its virtual operations are reachable from a test: the
// implementation's own symbols stay inside the platform library.
inline std::shared_ptr<platform::Bus> contractOf(const sim::SimulatedBus &simulator) { return simulator.impl(); }

inline sim::Packet bytesOf(const std::string &text) { return sim::Packet(text.begin(), text.end()); }

class SimBusTest : public ::testing::Test {
 protected:
  void SetUp() override { printer = simulator.attach(testPrinter()); }

  platform::Bus &bus() { return *contract; }

  // One synchronous IN transfer into a buffer of `room` bytes.
  struct Read {
    IOReturn status;
    std::uint32_t size;  // as the bus left it
    sim::Packet bytes;   // the first `size` bytes of the buffer on success
  };
  Read read(std::uint8_t endpoint = kIn, std::uint32_t room = 64, std::uint32_t noDataMs = 100,
            std::uint32_t completionMs = 0) {
    sim::Packet buffer(room, 0xEE);
    std::uint32_t size = room;
    IOReturn status = bus().transfer(printer, endpoint, buffer.data(), &size, noDataMs, completionMs);
    if (status == kIOReturnSuccess) buffer.resize(size);
    return {status, size, status == kIOReturnSuccess ? buffer : sim::Packet{}};
  }
  IOReturn write(const std::string &text, std::uint8_t endpoint = kOut) {
    sim::Packet bytes = bytesOf(text);
    std::uint32_t size = static_cast<std::uint32_t>(bytes.size());
    return bus().transfer(printer, endpoint, bytes.data(), &size, 1000, 50);
  }

  sim::SimulatedBus simulator;
  std::shared_ptr<platform::Bus> contract = contractOf(simulator);
  sim::DeviceId printer = 0;
};

}  // namespace ostrel::test

#endif
