// The printer the streaming tests write to and read from, the same on every bus: the standard test
// printer (TestPrinter.h) on the simulated bus that keeps time, or emulated at the kernel
// interface under the libusb bus. The tests reach it through the library only; this says what the
// printer does and what it took.
#ifndef OSTREL_TEST_STREAM_PRINTERUNDERTEST_H
#define OSTREL_TEST_STREAM_PRINTERUNDERTEST_H

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "OstrelUsbXface/OstrelUsbXface.h"
#include "Owned.h"

namespace ostrel::test {

using Bytes = std::vector<std::uint8_t>;

class PrinterUnderTest {
 public:
  enum class Refusal { stall, vanish };

  virtual ~PrinterUnderTest() = default;

  // Its printer interface, found and opened through the library; null with a failed expectation.
  virtual Owned<UsbInterfaceHandle> open() = 0;

  // From now on it takes `bytes` more and then nothing: the write that does not fit, and those
  // behind it, wait. takeEverything() ends that (for writes submitted from then on).
  virtual void takeOnly(std::size_t bytes) = 0;
  virtual void takeEverything() = 0;
  // The writes waiting on it are taken after all, and everything after them.
  virtual void takeWaitingWrites() = 0;
  // The writes waiting on it end: it stalls its OUT endpoint (until the halt is cleared), or it
  // vanishes.
  virtual void refuseWaitingWrites(Refusal refusal) = 0;
  // What its OUT endpoint took, in order.
  virtual Bytes received() const = 0;
  virtual bool outStalled() const = 0;
  // Writes waiting on it now.
  virtual std::size_t writesWaiting() const = 0;

  // Packets it sends on its IN endpoint, in order (one read takes them until a short one).
  virtual void send(const std::vector<Bytes> &packets) = 0;
  // From now on it sends full packets on its IN endpoint for as long as it is read, every read
  // answered at once.
  virtual void keepSending() = 0;
  // Its IN endpoint stalls from now on, until the halt is cleared.
  virtual void stallIn() = 0;
  virtual bool inStalled() const = 0;
  // Reads waiting on its IN endpoint now.
  virtual std::size_t readsWaiting() const = 0;
};

// A bus the streaming tests run on: its name in the tests' names, and how to make the printer on
// it (nullptr where this program cannot, for the reason given).
struct StreamBus {
  const char *name;
  std::function<std::unique_ptr<PrinterUnderTest>()> make;
  const char *whyNot;
};
std::vector<StreamBus> streamBuses();
void PrintTo(const StreamBus &bus, std::ostream *out);
std::string busName(const ::testing::TestParamInfo<StreamBus> &info);

// Waits for a state another thread or the bus brings about; the bound only guards against a hang.
bool eventually(const std::function<bool()> &holds);

// A job of `length` bytes whose every stretch is told apart from another (a lost or repeated piece
// shows).
Bytes jobBytes(std::size_t length);

}  // namespace ostrel::test

#endif
