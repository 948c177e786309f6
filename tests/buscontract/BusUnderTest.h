// A bus under the contract's test: the bus itself (platform::Bus) and a way to script the devices
// on it, the same for every bus. Each bus answers these in its own way (the simulator's scripting
// API, a printer emulated at the kernel interface); a new bus proves itself by answering them and
// adding one instantiation of the contract (Buses.cpp).
#ifndef OSTREL_TEST_BUSCONTRACT_BUSUNDERTEST_H
#define OSTREL_TEST_BUSCONTRACT_BUSUNDERTEST_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "OstrelUsbXface/platform/SimulatedBus.h"
#include "bus/Bus.h"

namespace ostrel::test {

using Bytes = std::vector<std::uint8_t>;

// One device on a bus under test. The scripting calls may be made from any thread.
class DeviceUnderTest {
 public:
  virtual ~DeviceUnderTest() = default;

  // The id of the device's present attachment (0 while it has none the bus knows of).
  virtual platform::DeviceId id() const = 0;

  // IN endpoints: packets for the next reads, in order (empty: a zero-length packet); from now on
  // readable only `delay` after they were queued; the answers to each OUT transfer.
  virtual void queueIn(std::uint8_t endpoint, Bytes packet) = 0;
  virtual void setAnswerDelay(std::uint8_t endpoint, std::chrono::milliseconds delay) = 0;
  virtual void setResponder(std::uint8_t out, std::uint8_t in,
                            std::function<std::vector<Bytes>(const Bytes &received)> responder) = 0;
  // The endpoint answers with a stall from its next transfer on, until its halt is cleared.
  virtual void stall(std::uint8_t endpoint) = 0;
  virtual bool stalled(std::uint8_t endpoint) const = 0;
  // A wedged printer: from now on it answers no control request (each one runs into its timeout).
  virtual void answerNoControlRequests() = 0;
  // Another client holds the interface, or gives it free.
  virtual void holdInterfaceElsewhere(std::uint8_t interface, bool held) = 0;
  // Alternate settings: where an earlier program left an interface, and where it is now.
  virtual void leaveInAlternate(std::uint8_t interface, std::uint8_t alternate) = 0;
  virtual std::optional<unsigned> currentAlternate(std::uint8_t interface) const = 0;

  // From now on the device takes no data: its writes wait until they end otherwise. False where
  // the bus cannot show it (in virtual time a write ends at once).
  virtual bool takeNothing() = 0;
  // What the device's OUT endpoint received, one entry a transfer.
  virtual std::vector<Bytes> writes() const = 0;
  // The vendor request 0xA0 writes the device took: the address (wValue) and the data.
  virtual std::vector<std::pair<std::uint16_t, Bytes>> controllerWrites() const = 0;
  // Transfers under way on the device: reads waiting for data, writes waiting for the device to
  // take them, control requests waiting for an answer, URBs in the kernel.
  virtual std::size_t transfersUnderWay() const = 0;

  // The device goes, and the bus is told. vanish(): it goes without the bus being told yet (its
  // node answers as a disconnected device's does), where the bus can tell the two apart; unplug()
  // afterwards tells it. plug(): back again, as a new attachment.
  virtual void unplug() = 0;
  virtual void vanish() = 0;
  virtual void plug() = 0;
};

class BusUnderTest {
 public:
  virtual ~BusUnderTest() = default;

  // Adds a device where its location ID puts it, before start().
  virtual DeviceUnderTest &add(const sim::Device &device) = 0;
  // Makes the bus; the devices added are there from the start (not told of as arrivals).
  virtual IOReturn start() = 0;
  virtual platform::Bus &bus() = 0;

  // Whether a synchronous read waits in real time for data (false: it ends at once, in virtual
  // time, so nothing can come or go while it waits).
  virtual bool readsWait() const = 0;
  // Delivers what the bus has ready for this thread (completions, arrivals, departures) without
  // waiting for more.
  virtual void deliverWhatIsReady() = 0;
  // Delivers until `done` holds. The limit, in real time, only guards against a hang.
  bool deliverUntil(const std::function<bool()> &done, std::chrono::seconds limit = std::chrono::seconds(120));

 protected:
  // Gives the bus a moment to make progress: runs what delivers for it, or yields.
  virtual void deliverSome() = 0;
};

// A bus the contract runs on: its name in the tests' names and how to make it (nullptr where the
// program cannot make it, for the reason given).
struct BusKind {
  const char *name;
  std::function<std::unique_ptr<BusUnderTest>()> make;
  const char *whyNot;
};

// The simulated bus, in virtual time or in real time, and in real time keeping the time data takes.
std::unique_ptr<BusUnderTest> simulatedBus(bool realTime, bool keepsTime = false);
// The libusb bus over printers emulated with umockdev; nullptr without umockdev's preload.
std::unique_ptr<BusUnderTest> libusbBusOverEmulatedPrinters();

}  // namespace ostrel::test

#endif
