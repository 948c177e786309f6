/*
 * Supplies the streaming tests with one printer on two buses: a simulated bus object, and an
 * emulated device under the libusb bus. Each constructor attaches its printer before the bus goes
 * into use, so that open() can find it by vendor and product, and each destructor puts a fresh
 * simulated bus in its place. In between, the tests steer the printer and read back what it took,
 * with eventually() bridging the gap to other threads.
 */
#include <gtest/gtest.h>

#include "PrinterUnderTest.h"

#include <chrono>
#include <limits>
#include <memory>
#include <thread>

#include "EmulatedTestbed.h"
#include "OstrelUsbXface/platform/PlatformControl.h"
#include "OstrelUsbXface/platform/SimulatedBus.h"
#include "TestPrinter.h"

namespace ostrel::test {
namespace {

// A failed open is a non-fatal expectation, so the test runs on; the handle is reset so that
// callers can tell by its being null.
Owned<UsbInterfaceHandle> openTestPrinter() {
  Owned<UsbInterfaceHandle> handle(CreateUsbInterface(kVendor, kProduct, kUSBPrintingInterfaceClass));
  const IOReturn opened = UsbInterfaceOpen(handle);
  EXPECT_EQ(opened, kIOReturnSuccess) << "the printer's interface does not open";
  if (opened != kIOReturnSuccess) handle.reset();
  return handle;
}

// Drops the boundaries between writes: tests compare the byte stream, not how it was cut into
// transfers.
Bytes joined(const std::vector<Bytes> &writes) {
  Bytes all;
  for (const Bytes &write : writes) all.insert(all.end(), write.begin(), write.end());
  return all;
}

// On the simulated bus that keeps time, with its defaults (a high-speed bus, a quarter of a
// millisecond's round trip).
class SimulatedPrinter final : public PrinterUnderTest {
 public:
  SimulatedPrinter() : bus_(std::make_shared<sim::SimulatedBus>()) {
    bus_->setTiming(sim::BusTiming{});
    id_ = bus_->attach(testPrinter());
    sim::useSimulatedBus(bus_);
  }
  ~SimulatedPrinter() override { sim::useSimulatedBus(std::make_shared<sim::SimulatedBus>()); }

  Owned<UsbInterfaceHandle> open() override { return openTestPrinter(); }
  void takeOnly(std::size_t bytes) override { bus_->setIntakeRate(id_, 0, bytes); }
  void takeEverything() override { bus_->setIntakeRate(id_, std::nullopt); }
  // The same call as takeEverything(); the emulated printer needs two, one to move its limit and
  // one to release writes already held.
  void takeWaitingWrites() override { bus_->setIntakeRate(id_, std::nullopt); }
  void refuseWaitingWrites(Refusal refusal) override {
    if (refusal == Refusal::stall) {
      bus_->failTransfers(id_, kOut, kIOUSBPipeStalled);
    } else {
      // Tests still ask for received() and writesWaiting() after this, so id_ stays in use once
      // the device is detached.
      bus_->detach(id_);
    }
  }
  Bytes received() const override { return joined(bus_->writes(id_, kOut)); }
  bool outStalled() const override { return bus_->isStalled(id_, kOut); }
  std::size_t writesWaiting() const override { return bus_->writesWaiting(id_, kOut); }
  void send(const std::vector<Bytes> &packets) override {
    for (const Bytes &packet : packets) bus_->queueIn(id_, kIn, packet);
  }
  void keepSending() override { bus_->setStreaming(id_, kIn, true); }
  void stallIn() override { bus_->failTransfers(id_, kIn, kIOUSBPipeStalled); }
  bool inStalled() const override { return bus_->isStalled(id_, kIn); }
  std::size_t readsWaiting() const override { return bus_->readsWaiting(id_, kIn); }

 private:
  std::shared_ptr<sim::SimulatedBus> bus_;
  sim::DeviceId id_ = 0;
};

// Emulated with umockdev under the libusb bus; the testbed outlives the bus.
class EmulatedPrinterOnLibusb final : public PrinterUnderTest {
 public:
  EmulatedPrinterOnLibusb() {
    testbed_.open();
    printer_ = &testbed_.addPrinter(testPrinter());
    // A constructor has no status to return, so a failed start is kept for open(), which then
    // gives a null handle.
    started_ = platform::useLibusbBus() == kIOReturnSuccess;
    EXPECT_TRUE(started_) << "the libusb bus does not start";
  }
  // Runs before the members are destroyed, so the bus is switched while testbed_ still exists.
  ~EmulatedPrinterOnLibusb() override { sim::useSimulatedBus(std::make_shared<sim::SimulatedBus>()); }

  Owned<UsbInterfaceHandle> open() override { return started_ ? openTestPrinter() : Owned<UsbInterfaceHandle>(); }
  void takeOnly(std::size_t bytes) override {
    // The limit counts from the printer's first byte, hence the sum: with 32768 bytes already
    // written, takeOnly(32768) sets it to 65536.
    printer_->refuseWritesAfter(printer_->bytesWritten() + bytes, EmulatedPrinter::WriteRefusal::hold);
  }
  void takeEverything() override {
    // The maximum stands alone because adding bytesWritten() to it would wrap round to a small
    // limit.
    printer_->refuseWritesAfter(std::numeric_limits<std::size_t>::max(), EmulatedPrinter::WriteRefusal::hold);
  }
  void takeWaitingWrites() override { printer_->takeHeldWrites(); }
  void refuseWaitingWrites(Refusal refusal) override {
    printer_->refuseHeldWrites(refusal == Refusal::stall ? EmulatedPrinter::WriteRefusal::stall
                                                         : EmulatedPrinter::WriteRefusal::vanish);
  }
  Bytes received() const override { return joined(printer_->writes()); }
  bool outStalled() const override { return printer_->stalled(kBulkOut); }
  std::size_t writesWaiting() const override { return printer_->writesHeld(); }
  void send(const std::vector<Bytes> &packets) override {
    for (const Bytes &packet : packets) printer_->queueIn(kBulkIn, packet);
  }
  void keepSending() override { printer_->setStreaming(kBulkIn, true); }
  void stallIn() override { printer_->stall(kBulkIn); }
  bool inStalled() const override { return printer_->stalled(kBulkIn); }
  std::size_t readsWaiting() const override { return printer_->readsWaiting(); }

 private:
  EmulatedTestbed testbed_;
  EmulatedPrinter *printer_ = nullptr;
  bool started_ = false;
};

}  // namespace

std::vector<StreamBus> streamBuses() {
  return {
      {"SimulatedBusKeepingTime", [] { return std::make_unique<SimulatedPrinter>(); }, ""},
      {"LibusbBusOverAnEmulatedPrinter",
       []() -> std::unique_ptr<PrinterUnderTest> {
         // Checked before anything is built; the null makes the fixture skip the test with the
         // reason below instead of failing.
         if (!umockdevPreloaded()) return nullptr;
         return std::make_unique<EmulatedPrinterOnLibusb>();
       },
       "no mock environment: run under umockdev's preload"},
  };
}

// Becomes part of the test's name, so googletest needs it unique and free of spaces and
// punctuation.
std::string busName(const ::testing::TestParamInfo<StreamBus> &info) { return info.param.name; }

void PrintTo(const StreamBus &bus, std::ostream *out) { *out << bus.name; }

bool eventually(const std::function<bool()> &holds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!holds() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  // Asked once more after the loop, so a state reached right at the deadline counts. Even on
  // success the predicate runs at least twice, so it must have no side effects and must stay true
  // once reached.
  return holds();
}

Bytes jobBytes(std::size_t length) {
  Bytes bytes(length);
  // The shifted terms set neighbouring 256-byte blocks apart: bytes 0, 1, 2 are 0, 1, 2, but bytes
  // 256, 257, 258 are 1, 0, 3. With i alone every block would be alike, and a lost 16 KiB transfer
  // would show only in the length.
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(i ^ (i >> 8) ^ (i >> 16));
  return bytes;
}

}  // namespace ostrel::test
