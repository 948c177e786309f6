// A USB printer emulated where the kernel meets user space: its sysfs description in a umockdev
// testbed and a handler for the ioctls of its usbfs node (/dev/bus/usb/BBB/DDD). libusb, the bus
// and the library above run unchanged against it.
//
// Each open of the node is a file of its own, as the kernel keeps it: its URBs (only the file that
// submitted a URB reaps or discards it) and its claims (another file's claim of the interface is
// refused as busy); closing the file drops both. A file opened before the device went answers as
// a disconnected device's does, also once the device is back.
//
// The handler runs on umockdev's worker thread; every scripting call below may be made from any
// thread while the printer is in use.
#ifndef OSTREL_TEST_LIBUSB_EMULATEDPRINTER_H
#define OSTREL_TEST_LIBUSB_EMULATEDPRINTER_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "PrinterDescription.h"

typedef struct _UMockdevTestbed UMockdevTestbed;
typedef struct _UMockdevIoctlBase UMockdevIoctlBase;
typedef struct _UMockdevIoctlClient UMockdevIoctlClient;
typedef struct _UMockdevIoctlData UMockdevIoctlData;
typedef struct _GObject GObject;

namespace ostrel::test {

// The standard test printer's endpoints under the names the emulation's users know them by.
constexpr std::uint8_t kBulkOut = kOut;           // pipe 1, 64 bytes
constexpr std::uint8_t kBulkIn = kIn;             // pipe 2, 64 bytes
constexpr std::uint8_t kInterruptIn = kStatusIn;  // pipe 3, 8 bytes
constexpr std::uint16_t kBulkPacketSize = kPacketSize;

struct ControlRecord {
  std::uint8_t bmRequestType = 0;
  std::uint8_t bRequest = 0;
  std::uint16_t wValue = 0;
  std::uint16_t wIndex = 0;
  Bytes data;  // the data stage of an OUT request
};

class EmulatedPrinter {
 public:
  // The device as the simulator describes one, numbered by the kernel as `kernel` says. A device
  // description made without descriptor bytes is sent as a configuration of its interfaces.
  EmulatedPrinter(UMockdevTestbed *testbed, sim::Device device, KernelSide kernel);
  EmulatedPrinter(UMockdevTestbed *testbed, EmulatedDevice device);
  EmulatedPrinter(UMockdevTestbed *testbed, const PrinterDescription &description);
  ~EmulatedPrinter();
  EmulatedPrinter(const EmulatedPrinter &) = delete;
  EmulatedPrinter &operator=(const EmulatedPrinter &) = delete;

  // A hub in sysfs only (no device node), so that a printer behind it has a deeper port path.
  static void addHub(UMockdevTestbed *testbed, const std::string &sysName, std::uint8_t busNumber,
                     std::uint8_t deviceAddress);

  const sim::Device &device() const { return device_; }
  const KernelSide &kernel() const { return kernel_; }
  std::string devnode() const;
  // The testbed's file that stands for the node (its mode is what a user's access is checked
  // against).
  std::string nodeFile() const;

  // Attach and detach, with the uevents that tell udev (and libusb's hot-plug monitor).
  void plug();
  void unplug();

  // IN endpoints: packets waiting to be read, as the printer sends them: one URB takes them until a
  // short one (or until it is full); a responder answers what an OUT endpoint received with
  // packets on inEndpoint.
  void queueIn(std::uint8_t endpoint, Bytes packet);
  void setResponder(std::function<std::vector<Bytes>(const Bytes &received)> responder,
                    std::uint8_t inEndpoint = kBulkIn);
  // From now on every packet queued (queueIn, a responder's answer) can be read only `delay` after
  // it was queued, as from a printer that takes its time to answer.
  void setAnswerDelay(std::chrono::milliseconds delay);
  // While on, every read of the endpoint is filled with full packets at once (for measurements).
  void setStreaming(std::uint8_t endpoint, bool keepSendingFullPackets);
  // The endpoint answers with a stall until its halt is cleared.
  void stall(std::uint8_t endpoint);
  bool stalled(std::uint8_t endpoint) const;
  // Another program holds the interface: claiming it is refused as busy.
  void holdInterfaceElsewhere(bool held, unsigned interface = 0);
  // The kernel's printer driver is bound to the interface (it must be detached before a claim);
  // sysfs shows it as the interface's driver link.
  void bindKernelDriver(const std::string &name, unsigned interface = 0);
  // Alternate settings. After a plug an interface is in alternate 0, or in the first it lists
  // when it has no alternate 0, as the kernel configures it; an earlier program may have left it
  // in another. SET_INTERFACE selects one of those the interface lists; only the endpoints of an
  // interface's current alternate take URBs (others are refused, as the kernel refuses them).
  void leaveInAlternate(unsigned interface, unsigned alternate);
  std::optional<unsigned> currentAlternate(unsigned interface) const;
  // The SET_INTERFACE requests received: interface and alternate.
  std::vector<std::pair<unsigned, unsigned>> alternateSelections() const;
  // The device stalls every SET_INTERFACE request from now on, as some printers do.
  void stallAlternateSelection(bool stalls);
  std::string boundDriver() const;
  // A wedged printer: from now on no control request is answered (each waits until the host
  // gives up on it and discards it, which libusb reports as a timeout); they are still recorded.
  void answerNoControlRequests();
  // The device disappears once it has answered this many more control requests (its node then
  // answers as a disconnected device's does; unplug() tells of it).
  void disconnectAfterControlRequests(unsigned count);
  // The device disappears as soon as the next transfer on the IN endpoint is submitted.
  void vanishOnNextRead();
  // The device disappears now: its node answers as a disconnected device's does, before any
  // uevent tells of it (unplug() sends that).
  void disconnect();

  // How a printer stops taking data: it stalls its OUT endpoint, it disappears (unplugged,
  // switched off), or it takes nothing more so that the transfer times out.
  enum class WriteRefusal { stall, vanish, hold };
  // The OUT endpoints take `bytes` bytes in all; the first transfer that would go past them is
  // refused that way (and nothing of it is taken).
  void refuseWritesAfter(std::size_t bytes, WriteRefusal refusal);
  // Once a URB is held, those submitted after it wait behind it. The URBs held end now: stalled
  // (the endpoint halted), or killed as the printer vanishes; hold leaves them.
  void refuseHeldWrites(WriteRefusal refusal);
  // The OUT URBs it holds are taken after all, in order, as are those that come from now on.
  void takeHeldWrites();
  // OUT URBs the printer holds now.
  std::size_t writesHeld() const;
  // Bytes the OUT endpoints took, in all.
  std::size_t bytesWritten() const;

  std::vector<Bytes> writes() const;
  std::vector<ControlRecord> controlRequests() const;
  std::vector<std::uint8_t> clearedHalts() const;
  // Driver history: "detach" and "attach", in order.
  std::vector<std::string> driverEvents() const;
  std::set<unsigned> claimedInterfaces() const;
  // URBs submitted and not yet reaped.
  std::size_t urbsInFlight() const;
  // IN URBs waiting for the printer to send.
  std::size_t readsWaiting() const;
  // Files open on the node (each open of it, by any program, is one).
  std::size_t openFiles() const;

 private:
  struct Urb;
  static int onIoctl(UMockdevIoctlBase *handler, UMockdevIoctlClient *client, void *presence);
  struct OpenFile;
  struct Presence;
  static void onOpened(UMockdevIoctlBase *handler, UMockdevIoctlClient *client, void *presence);
  static void onClientGone(void *presence, GObject *client);
  void closeFile(UMockdevIoctlClient *client);
  OpenFile &fileLocked(UMockdevIoctlClient *client);
  bool claimedLocked(unsigned interface) const;
  bool handle(UMockdevIoctlClient *client);
  void submit(UMockdevIoctlClient *client);
  void reap(UMockdevIoctlClient *client);
  void discard(UMockdevIoctlClient *client);
  void control(std::unique_ptr<Urb> urb);
  void deliverInLocked();
  std::uint16_t packetSizeOf(std::uint8_t endpoint) const;
  void vanishLocked();
  void finishLocked(std::unique_ptr<Urb> urb, int status, int actualLength);
  void queueLocked(std::uint8_t endpoint, Bytes packet);
  void serveLateAnswers();
  void resetAlternatesLocked();
  void addDriverRecord();
  bool interfaceListed(unsigned interface) const;
  bool alternateListed(unsigned interface, unsigned alternate) const;
  bool inCurrentAlternateLocked(std::uint8_t endpoint) const;
  Bytes descriptorsBlob() const;
  Bytes stringDescriptor(std::uint8_t index, std::uint16_t language) const;
  // The printer interface that answers a request to interface `number` in an alternate (the one
  // it is in when none is named), or another alternate of it; nullptr when it has none.
  const sim::Interface *printerAlternateLocked(unsigned number, std::optional<unsigned> alternate) const;
  // A printer-class request: the bytes of its answer; false when the printer stalls it.
  bool printerRequestLocked(const ControlRecord &record, std::uint16_t wLength, Bytes &answer) const;

  struct AlternateSetting {
    unsigned interface = 0;
    unsigned alternate = 0;
    std::set<std::uint8_t> endpoints;
  };
  struct LateAnswer {
    std::chrono::steady_clock::time_point due;
    std::uint8_t endpoint = 0;
    Bytes packet;
  };

  UMockdevTestbed *testbed_;
  sim::Device device_;
  KernelSide kernel_;
  std::string syspath_;
  UMockdevIoctlBase *handler_ = nullptr;
  std::shared_ptr<Presence> presence_;
  unsigned long ioctlHandler_ = 0;  // umockdev's signal handlers
  unsigned long openHandler_ = 0;
  std::vector<AlternateSetting> alternates_;  // in the order the configuration lists them

  mutable std::mutex mutex_;
  // URBs waiting for the device, of every file, in the order they came.
  std::vector<std::unique_ptr<Urb>> pendingIn_;
  // Held without an answer until discarded: writes WriteRefusal::hold refuses, control requests
  // while none is answered.
  std::vector<std::unique_ptr<Urb>> pendingOut_;
  std::optional<std::pair<std::size_t, WriteRefusal>> writeRefusal_;
  std::size_t bytesWritten_ = 0;
  std::map<std::uint8_t, std::deque<Bytes>> inQueues_;
  std::function<std::vector<Bytes>(const Bytes &)> responder_;
  std::uint8_t responderIn_ = kBulkIn;
  std::chrono::milliseconds answerDelay_{0};
  std::vector<LateAnswer> lateAnswers_;
  std::condition_variable lateAnswerDue_;
  bool stopping_ = false;
  std::thread lateAnswerThread_;  // started by the first late answer
  std::set<std::uint8_t> stalled_;
  std::set<std::uint8_t> streaming_;
  std::set<unsigned> heldElsewhere_;
  std::map<unsigned, unsigned> currentAlternates_;
  std::map<unsigned, unsigned> leftInAlternate_;
  std::vector<std::pair<unsigned, unsigned>> alternateSelections_;
  bool stallsAlternateSelection_ = false;
  std::string driver_;
  unsigned driverInterface_ = 0;
  bool driverDetached_ = false;
  bool vanishOnRead_ = false;
  bool answersControlRequests_ = true;
  std::optional<unsigned> controlRequestsBeforeDisconnect_;
  bool vanished_ = false;
  // The files open on the node, each holding a reference of umockdev's client.
  std::map<UMockdevIoctlClient *, OpenFile> files_;
  std::vector<Bytes> writes_;
  std::vector<ControlRecord> controls_;
  std::vector<std::uint8_t> clearedHalts_;
  std::vector<std::string> driverEvents_;
  std::map<std::uint16_t, std::uint8_t> controllerMemory_;
};

}  // namespace ostrel::test

#endif
