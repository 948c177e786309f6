// The libusb bus under the contract, over printers emulated at the kernel interface with umockdev:
// libusb and the bus run their real code, with the bus's event source on the test thread's run
// loop.
#include <umockdev.h>

#include "BusUnderTest.h"
#include "EmulatedTestbed.h"
#include "OstrelUsbXface/platform/CoreFoundation.h"
#include "bus/LibusbStart.h"

namespace ostrel::test {

namespace {

// Puts the real libusb bus behind the interfaces the contract tests use, BusUnderTest and
// DeviceUnderTest. The testbed owns the emulated printers, and one adapter for each passes a
// test's wishes on to it. The order is fixed: the testbed opens, printers are added, start makes
// the bus and hands it to the adapters, and teardown undoes this in reverse. Completions and
// hot-plug news arrive only when the test's thread runs its run loop, which the two deliver
// methods do.
constexpr std::uint8_t kVendorOut = USBmakebmRequestType(kUSBOut, kUSBVendor, kUSBDevice);
constexpr std::uint8_t kControllerWrite = 0xA0;

// Holds the printer by reference and the bus by plain pointer and owns neither, so it must not be
// used after the testbed or the bus is gone.
class EmulatedDeviceUnderTest final : public DeviceUnderTest {
 public:
  EmulatedDeviceUnderTest(EmulatedPrinter &printer, std::uint32_t locationId)
      : printer_(printer), locationId_(locationId) {}

  void started(platform::Bus *bus) { bus_ = bus; }

  // The bus names an attachment by an id of its own: the one at the device's location.
  platform::DeviceId id() const override {
    // Looked up afresh at each call, because a printer plugged in again is a new attachment with a
    // new id. The result is 0 while nothing is listed at the location. The bus pointer is set by
    // started, so this needs a started bus.
    for (platform::DeviceId id : bus_->devices()) {
      if (auto info = bus_->describe(id); info && info->locationId == locationId_) return id;
    }
    return 0;
  }

  // The emulated printer's answers and delays hold for all its IN endpoints.
  void queueIn(std::uint8_t endpoint, Bytes packet) override { printer_.queueIn(endpoint, std::move(packet)); }
  void setAnswerDelay(std::uint8_t /*endpoint*/, std::chrono::milliseconds delay) override {
    printer_.setAnswerDelay(delay);
  }
  void setResponder(std::uint8_t /*out*/, std::uint8_t in,
                    std::function<std::vector<Bytes>(const Bytes &received)> responder) override {
    printer_.setResponder(std::move(responder), in);
  }
  void stall(std::uint8_t endpoint) override { printer_.stall(endpoint); }
  bool stalled(std::uint8_t endpoint) const override { return printer_.stalled(endpoint); }
  void holdInterfaceElsewhere(std::uint8_t interface, bool held) override {
    printer_.holdInterfaceElsewhere(held, interface);
  }
  void answerNoControlRequests() override { printer_.answerNoControlRequests(); }
  void leaveInAlternate(std::uint8_t interface, std::uint8_t alternate) override {
    printer_.leaveInAlternate(interface, alternate);
  }
  std::optional<unsigned> currentAlternate(std::uint8_t interface) const override {
    return printer_.currentAlternate(interface);
  }

  bool takeNothing() override {
    // The limit is the number of bytes taken so far, so with 100 bytes written the 101st is
    // already held back.
    printer_.refuseWritesAfter(printer_.bytesWritten(), EmulatedPrinter::WriteRefusal::hold);
    return true;
  }
  std::vector<Bytes> writes() const override { return printer_.writes(); }
  std::vector<std::pair<std::uint16_t, Bytes>> controllerWrites() const override {
    std::vector<std::pair<std::uint16_t, Bytes>> taken;
    for (const ControlRecord &request : printer_.controlRequests()) {
      // The printer's record holds other control requests too, so only vendor writes with this
      // request code are kept, in order, as wValue and data.
      if (request.bmRequestType == kVendorOut && request.bRequest == kControllerWrite)
        taken.emplace_back(request.wValue, request.data);
    }
    return taken;
  }
  std::size_t transfersUnderWay() const override { return printer_.urbsInFlight(); }

  void unplug() override { printer_.unplug(); }
  // Takes the device away without announcing it; the tests call unplug afterwards to have the
  // departure told.
  void vanish() override { printer_.disconnect(); }
  void plug() override { printer_.plug(); }

 private:
  EmulatedPrinter &printer_;
  const std::uint32_t locationId_;
  platform::Bus *bus_ = nullptr;
};

class EmulatedBusUnderTest final : public BusUnderTest {
 public:
  EmulatedBusUnderTest() { testbed_.open(); }
  ~EmulatedBusUnderTest() override {
    // Null when start was not called or failed; then there is no source or listener to take back.
    if (bus_) {
      // The source leaves the run loop while the bus still exists. It is taken from the current
      // thread's loop, so teardown must run on the thread that called start.
      if (CFRunLoopSourceRef source = bus_->eventSource())
        CFRunLoopRemoveSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
      bus_->setListener(nullptr);
    }
    bus_.reset();  // libusb_exit: no libusb context outlives the testbed
    devices_.clear();
    testbed_.close();
  }
  EmulatedBusUnderTest(const EmulatedBusUnderTest &) = delete;
  EmulatedBusUnderTest &operator=(const EmulatedBusUnderTest &) = delete;

  DeviceUnderTest &add(const sim::Device &device) override {
    // Each adapter is allocated on its own, so the reference returned stays valid when the vector
    // grows.
    devices_.push_back(std::make_unique<EmulatedDeviceUnderTest>(testbed_.addPrinter(device), device.locationId));
    return *devices_.back();
  }
  IOReturn start() override {
    // Starts as an error, so a null bus is not mistaken for success if no status was written.
    IOReturn status = kIOReturnError;
    bus_ = platform::makeLibusbBus(&status);
    if (!bus_) return status;
    CFRunLoopAddSource(CFRunLoopGetCurrent(), bus_->eventSource(), kCFRunLoopDefaultMode);
    // Only printers added before this point learn of the bus, so add comes before start.
    for (const auto &device : devices_) device->started(bus_.get());
    return kIOReturnSuccess;
  }
  platform::Bus &bus() override { return *bus_; }
  bool readsWait() const override { return true; }
  // libusb's completions and hot-plug news are handled by the bus's event source.
  void deliverWhatIsReady() override { CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false); }

 protected:
  // Waits up to 0.1 seconds but returns as soon as one source has been handled, unlike the call
  // above, which does not wait.
  void deliverSome() override { CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.1, true); }

 private:
  EmulatedTestbed testbed_;
  std::vector<std::unique_ptr<EmulatedDeviceUnderTest>> devices_;
  std::shared_ptr<platform::Bus> bus_;
};

}  // namespace

std::unique_ptr<BusUnderTest> libusbBusOverEmulatedPrinters() {
  // umockdev works by being preloaded when the process starts, so it cannot be turned on here; the
  // caller gets null instead of a bus.
  if (!umockdevPreloaded()) return nullptr;
  return std::make_unique<EmulatedBusUnderTest>();
}

}  // namespace ostrel::test
