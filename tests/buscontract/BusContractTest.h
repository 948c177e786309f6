// The rules every bus keeps (bus/Bus.h), written once and run on every bus: the fixture of the
// contract's cases. Each case starts the bus with the devices it needs (the contract's printer
// unless told), talks to the bus only through platform::Bus, and scripts the devices only through
// DeviceUnderTest.
#ifndef OSTREL_TEST_BUSCONTRACT_BUSCONTRACTTEST_H
#define OSTREL_TEST_BUSCONTRACT_BUSCONTRACTTEST_H

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "BusUnderTest.h"
#include "Eventually.h"
#include "RecordingListener.h"
#include "TestPrinter.h"

namespace ostrel::test {

// A case that needs a synchronous read to wait skips on a bus whose reads never do.
constexpr const char *kReadsNeverWait =
    "reads on this bus end at once in virtual time: nothing can come or go while one waits";

constexpr std::uint8_t kStandardIn = USBmakebmRequestType(kUSBIn, kUSBStandard, kUSBDevice);

inline void PrintTo(const BusKind &kind, std::ostream *out) { *out << kind.name; }

// The standard test printer with its status endpoint.
inline sim::Device contractPrinter(std::uint32_t locationId = kLocation) {
  return testPrinterWithStatusEndpoint(kProduct, locationId);
}

// What the completions of one asynchronous transfer reported (from whichever thread).
struct Outcome {
  std::atomic<int> calls{0};
  std::atomic<IOReturn> status{kIOReturnError};
  std::atomic<std::uint32_t> bytes{0};

  platform::Completion completion() {
    return [this](IOReturn s, std::uint32_t moved) {
      status = s;
      bytes = moved;
      ++calls;
    };
  }
};

// A buffer of 64 bytes of 0xEE and the outcome of the transfer into it. The fixture owns them, so
// that whatever a case leaves pending is aborted while they still live.
struct PendingTransfer {
  Bytes buffer = Bytes(64, 0xEE);
  Outcome outcome;
};

class BusContractTest : public ::testing::TestWithParam<BusKind> {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Adds the devices, starts the bus with the listener, and takes the first device as `printer`
  // (its id in `device`).
  void start(const std::vector<sim::Device> &devices = {contractPrinter()});
  // start() and claim the printer's interface 0.
  void startClaimed();
  // Unplugs the printer and waits until the listener has been told.
  void unplugAndWait();

  platform::Bus &bus() { return under->bus(); }
  bool deliverUntil(const std::function<bool()> &done) { return under->deliverUntil(done); }

  // One synchronous IN transfer into a buffer of `room` bytes of 0xEE (and 8 more, to show any
  // write beyond the room).
  struct Read {
    IOReturn status;
    std::uint32_t size;  // as the bus left it
    Bytes buffer;        // the whole buffer as the bus left it
    Bytes bytes() const { return Bytes(buffer.begin(), buffer.begin() + size); }
  };
  Read read(std::uint8_t endpoint = kIn, std::uint32_t room = 64, std::uint32_t noDataMs = 5000,
            std::uint32_t completionMs = 5000);
  // One synchronous OUT transfer; expects the bus to leave the size alone.
  IOReturn write(const Bytes &bytes, std::uint8_t endpoint = kOut);
  IOReturn submitRead(PendingTransfer &transfer, std::uint32_t room = 64);

  // A control request with a data stage of wLength bytes (`data`, for a request that sends some).
  struct Answer {
    IOReturn status;
    std::uint32_t done;
    Bytes bytes;  // the data stage, as far as it was transferred
  };
  Answer request(const platform::ControlSetup &setup, Bytes data = {});
  Answer getDescriptor(std::uint8_t type, std::uint8_t index, std::uint16_t language, std::uint16_t length);

  std::unique_ptr<BusUnderTest> under;
  DeviceUnderTest *printer = nullptr;
  std::vector<DeviceUnderTest *> devices;
  platform::DeviceId device = 0;
  RecordingListener listener;
  PendingTransfer first;
  PendingTransfer second;
};

inline Bytes bytesOf(const std::string &text) { return Bytes(text.begin(), text.end()); }

}  // namespace ostrel::test

#endif
