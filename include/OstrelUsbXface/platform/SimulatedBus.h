/**
 * @file SimulatedBus.h
 * @brief A bus of simulated USB devices for tests, demos and hardware-free work.
 *
 * Devices are described in code or in a JSON file (docs/simulator.md), attached and detached
 * while a program runs (from any thread), and their endpoints are scripted: IN packets queued in
 * advance or produced by a responder from what the OUT pipe received, statuses for the next
 * transfers, stalls that last until cleared, a device that keeps sending full packets,
 * interfaces held by another client, a controller memory written by the vendor request 0xA0, the
 * printer class's requests (device ID, port status, soft reset), and the exact descriptors and
 * strings of a device recorded from a real one.
 * Together with the test hooks of PlatformControl.h (call log, fault injection, live-object
 * counts) this is the simulator's API, part of the platform library's ABI (OSTREL_1.0).
 *
 * Timeouts cost no real waiting unless real time is asked for. A read ends, as on the hardware,
 * at whichever of its two bounds comes first (the no-data timeout and the completion timeout; 0
 * is no bound of that kind): one that finds no data in time advances a virtual clock by that
 * bound and fails with kIOUSBTransactionTimeout; a packet that comes late (setAnswerDelay) is
 * read if it comes within the bound, the clock moving on to it. A read with both timeouts 0,
 * which a real device would leave waiting for ever, waits for a packet on its way and otherwise
 * fails with kIOUSBTransactionTimeout at once.
 *
 * C programs reach the sample printer and JSON files through BusSelection.h.
 */
#ifndef OSTREL_PLATFORM_SIMULATEDBUS_H
#define OSTREL_PLATFORM_SIMULATEDBUS_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "OstrelUsbXface/platform/IOKitUSB.h"

/** @brief The simulated bus and the devices it holds. */
namespace ostrel::sim {

/** @brief One endpoint of a simulated interface. */
struct Endpoint {
  std::uint8_t address = 0x81;           ///< bit 7 set: IN; 1 to 15 otherwise
  std::uint8_t transferType = kUSBBulk;  ///< kUSBBulk, kUSBInterrupt, kUSBControl or kUSBIsoc
  /// In bytes. 0 suits only control and isochronous endpoints: the registry refuses reads of a
  /// bulk or interrupt IN pipe of packet size 0 (kIOReturnUnsupported), which could only ever
  /// end empty.
  std::uint16_t maxPacketSize = 64;
  std::uint8_t interval = 0;  ///< polling interval of an interrupt endpoint
};

/// How an interface of class 7 takes the printer class's SOFT_RESET request. The class addresses
/// it to the interface (bmRequestType 0x21); some hosts send it to "other" (0x23), and some
/// printers take only that form.
enum class SoftReset : std::uint8_t {
  eitherForm,     ///< both forms reset the printer
  interfaceForm,  ///< only 0x21; the other form stalls
  otherForm,      ///< only 0x23; the class's own form stalls
  stalls,         ///< neither: the request stalls
};

/**
 * @brief One alternate setting of an interface of a simulated device's active configuration.
 *
 * An interface with several alternates is listed once per alternate, with the same number; the
 * registry sees it in one of them, the one the kernel's printer driver would pick: a printer
 * alternate (class 7, subclass 1), bidirectional (protocol 2) before unidirectional (1) before
 * IEEE 1284.4 (3), never IPP-over-USB (4); any other interface in alternate 0, or in its first
 * listed alternate when it has no alternate 0. Only that alternate's endpoints are the
 * interface's, and claiming the interface selects it.
 */
struct Interface {
  std::uint8_t number = 0;                                   ///< bInterfaceNumber
  std::uint8_t alternateSetting = 0;                         ///< bAlternateSetting
  std::uint8_t interfaceClass = kUSBPrintingInterfaceClass;  ///< bInterfaceClass (7: printer)
  std::uint8_t interfaceSubClass = kUSBPrintingSubClass;     ///< bInterfaceSubClass
  std::uint8_t interfaceProtocol =
      kUSBPrintingProtocolBidirectional;  ///< bInterfaceProtocol (2: bidirectional printer)
  /// Pipe references 1..N follow this order. The alternates of one interface may share
  /// endpoint addresses; two interfaces may not.
  std::vector<Endpoint> endpoints;

  /// The printer class's requests are answered by interfaces of class 7 only (any other interface
  /// stalls them). This is the whole answer to GET_DEVICE_ID as the printer sends it, its two-byte
  /// length first (deviceIdAnswer() makes one from an ID's text); empty: the request stalls.
  /// GET_DEVICE_ID names an alternate: it is answered by that alternate's entry, or by another
  /// alternate's of the same interface when that one has none.
  std::vector<std::uint8_t> deviceIdAnswer;
  /// The answer to GET_PORT_STATUS while the interface is in this alternate; none: it stalls.
  std::optional<std::uint8_t> portStatus;
  /// The forms of SOFT_RESET taken. A reset taken discards the packets waiting on the interface's
  /// IN endpoints, as the printer flushes its buffers.
  SoftReset softReset = SoftReset::eitherForm;
  /// The kernel driver the registry says is bound to the interface ("usblp"; empty: none). Only
  /// reported: opening the interface detaches nothing. Taken from the alternate presented, or else
  /// from the first alternate of the interface that names one.
  std::string kernelDriver;
};

/// A string descriptor exactly as the device answers it (bLength, type 3, UTF-16LE code units).
struct StringDescriptor {
  std::uint8_t index = 0;                 ///< the string's index (1 to 255)
  std::optional<std::uint16_t> language;  ///< the language ID it answers; none: every language
  std::vector<std::uint8_t> bytes;        ///< the descriptor's bytes, any bLength
};

/** @brief A simulated device: its descriptors' values, strings and interfaces. */
struct Device {
  std::uint16_t vendorId = 0;            ///< idVendor
  std::uint16_t productId = 0;           ///< idProduct
  std::uint16_t releaseNumber = 0x0100;  ///< bcdDevice
  std::uint16_t usbVersion = 0x0200;     ///< bcdUSB
  /// kUSBDeviceSpeedLow to kUSBDeviceSpeedSuperPlus, the registry's "Device Speed"
  std::uint8_t speed = kUSBDeviceSpeedHigh;
  std::uint8_t deviceClass = 0;      ///< bDeviceClass (0: classes per interface)
  std::uint8_t deviceSubClass = 0;   ///< bDeviceSubClass
  std::uint8_t deviceProtocol = 0;   ///< bDeviceProtocol
  std::uint8_t maxPacketSize0 = 64;  ///< packet size of the default pipe
  /// Bus in the top 8 bits, then one nibble per hub port. Devices attached here keep what they
  /// hold; devices of a JSON file that name none get distinct ones.
  std::uint32_t locationId = 0x14100000;
  /// The device address on its bus (the location's top 8 bits), 1 to 127; 0 gives the device the
  /// lowest address no other attached device of that bus has (0 again when all 127 are taken).
  std::uint8_t deviceAddress = 0;
  // What the system shows without asking the device (registry properties), and the text of the
  // string descriptors the device descriptor names for them when `strings` has no entry. Empty
  // strings have no string descriptor (their index in the built device descriptor is 0).
  std::string manufacturer;           ///< UTF-8; empty: no string descriptor
  std::string product;                ///< UTF-8; empty: no string descriptor
  std::string serialNumber;           ///< UTF-8; empty: no string descriptor
  std::vector<Interface> interfaces;  ///< of the active configuration, every alternate setting

  /// A device described from a real one (ostrel-usb record) answers GET_DESCRIPTOR with exactly
  /// these bytes, the 18-byte device descriptor; empty: one built from the fields above. A device
  /// descriptor given is what the registry reads identity and string indices from, so the fields
  /// above must say the same (the JSON loader checks that).
  std::vector<std::uint8_t> deviceDescriptor;
  /// The whole configuration descriptor answered, with its interface, endpoint and other
  /// descriptors; empty: one built from `interfaces`, which must list what it holds (the JSON
  /// loader reads them from it, or checks those it is given).
  std::vector<std::uint8_t> configurationDescriptor;
  /// The language IDs string descriptor 0 lists.
  std::vector<std::uint16_t> languages = {0x0409};
  /// String descriptors answered before the texts above: the entry of the index and language
  /// asked for, else the index's entry for every language.
  std::vector<StringDescriptor> strings;
};

/**
 * @brief How a simulated bus in real time keeps the time that data takes (SimulatedBus::setTiming()).
 *
 * docs/performance.md gives the model and its bound. Each OUT transfer moves its bytes when the
 * transfers ahead of it on its endpoint have moved theirs, at the bus's bandwidth shared with
 * every other transfer moving at the time, and never faster than its device takes data
 * (SimulatedBus::setIntakeRate()); its completion reaches the caller a host round trip after its
 * last byte went.
 */
struct BusTiming {
  /// The bus's bandwidth in bytes per second, shared by the transfers of all its devices. By
  /// default a high-speed bulk pipe's best: 13 packets of 512 bytes in each 125 µs microframe.
  double bytesPerSecond = 53.248e6;
  /// How long, in milliseconds, the host takes from a transfer's end on the bus until its
  /// completion reaches the caller, who may then submit the next one.
  double hostRoundTripMs = 0.25;
};

/** @brief A device on a simulated bus; never reused in the process. */
using DeviceId = std::uint64_t;
/** @brief What one read receives, or what one write carried; empty is a zero-length packet. */
using Packet = std::vector<std::uint8_t>;

/// The answer to GET_DEVICE_ID for an ID's text.
/// @param deviceId the ID's text, e.g. "MFG:Ostrel;MDL:Desk Printer;CMD:PCL;"
/// @return the answer's length in two big-endian bytes (the text and those two bytes; a text
///         longer than 65533 bytes is cut there), then the text.
OSTREL_PLATFORM_API Packet deviceIdAnswer(const std::string &deviceId);
/// A string descriptor of a text.
/// @param text UTF-8 text; a malformed sequence becomes U+FFFD.
/// @return bLength, type 3, and the text's UTF-16LE code units, cut to the 126 that fit.
OSTREL_PLATFORM_API Packet stringDescriptorBytes(const std::string &text);
/** @brief Given the bytes one OUT transfer carried, returns the packets to queue on the IN endpoint. */
using Responder = std::function<std::vector<Packet>(const std::vector<std::uint8_t> &received)>;

class SimulatedBusImpl;

/**
 * @brief A bus of simulated devices, installed under the registry with useSimulatedBus().
 *
 * Every member may be called from any thread, also while another thread is inside a transfer.
 */
class OSTREL_PLATFORM_API SimulatedBus {
 public:
  /** @brief An empty bus in virtual time. */
  SimulatedBus();
  /**
   * @brief Gives up this handle on the bus; the registry keeps the bus it uses alive. A bus that
   * ends with reads still waiting completes them with kIOReturnNoDevice.
   */
  ~SimulatedBus();
  /** @brief Not copyable. */
  SimulatedBus(const SimulatedBus &) = delete;
  /** @brief Not copyable. @return never returns. */
  SimulatedBus &operator=(const SimulatedBus &) = delete;

  /**
   * @brief A bus described by a JSON file (docs/simulator.md).
   * @param path the file's path.
   * @param error where to put a message a person can read when the file cannot be read or is no
   *   valid description; may be NULL.
   * @return the bus, or NULL.
   */
  static std::shared_ptr<SimulatedBus> fromJsonFile(const std::string &path, std::string *error);
  /**
   * @brief A bus described by a JSON document.
   * @param text the document.
   * @param error where to put a message saying what is wrong and where; may be NULL.
   * @return the bus, or NULL.
   */
  static std::shared_ptr<SimulatedBus> fromJsonText(const std::string &text, std::string *error);
  /**
   * @brief A bus holding the built-in sample printer, 3A5C:0101 (docs/simulator.md shows it as
   * JSON), in virtual time.
   * @return the bus.
   */
  static std::shared_ptr<SimulatedBus> samplePrinter();

  // Devices. attach and detach may be called from any thread while the bus is in use; they are
  // reported to the registry as arrivals and departures. A DeviceId is never reused in the
  // process, and what a departed device received (writes, controller memory) stays readable.
  /**
   * @brief Attaches a device; the registry hears of it as an arrival.
   * @param device its description.
   * @return its id, never reused in the process.
   */
  DeviceId attach(const Device &device);
  /**
   * @brief Detaches a device; the registry hears of it as a departure. Every later operation on
   * it answers kIOReturnNoDevice, and reads still waiting end with kIOReturnNoDevice.
   * @param device the device.
   */
  void detach(DeviceId device);
  /**
   * @brief The attached devices, by location ID, then by order of attachment.
   * @return their ids.
   */
  std::vector<DeviceId> devices() const;

  // IN endpoints. Each packet is what one read receives, in order; an empty packet is a
  // zero-length packet. A packet longer than the room a read gives is an overrun: the read fails
  // with kIOReturnOverrun, writes nothing, leaves its size as it was, and the packet is gone.
  /**
   * @brief Queues a packet for the next read of an IN endpoint that finds no earlier packet.
   * @param device the device.
   * @param endpointAddress the IN endpoint's address (bit 7 set).
   * @param packet what one read receives; empty is a zero-length packet.
   */
  void queueIn(DeviceId device, std::uint8_t endpointAddress, Packet packet);
  /**
   * @brief Answers every write to an OUT endpoint with the packets a function returns, queued on
   * an IN endpoint. The function runs outside the bus's lock and may use the bus.
   * @param device the device.
   * @param outEndpoint the OUT endpoint's address.
   * @param inEndpoint the IN endpoint's address.
   * @param responder given the written bytes, returns the packets to queue.
   */
  void setResponder(DeviceId device, std::uint8_t outEndpoint, std::uint8_t inEndpoint, Responder responder);
  // While on, every read of the endpoint returns a full packet of maxPacketSize bytes.
  /**
   * @brief While on, every read of the endpoint that finds no queued packet returns a full
   * packet of maxPacketSize bytes (a running counter, so a reader can tell none was lost).
   * @param device the device.
   * @param inEndpoint the IN endpoint's address.
   * @param keepSendingFullPackets true to stream.
   */
  void setStreaming(DeviceId device, std::uint8_t inEndpoint, bool keepSendingFullPackets);
  /**
   * @brief Streams a long answer of a known length: @p fullPackets full packets as setStreaming()
   * sends them, then one zero-length packet, after which the endpoint stops streaming.
   *
   * The packets are made as they are read, so a long answer needs no memory queued for it.
   * setStreaming() replaces the stream.
   * @param device the device.
   * @param inEndpoint the IN endpoint's address.
   * @param fullPackets how many full packets come before the zero-length one.
   */
  void streamPackets(DeviceId device, std::uint8_t inEndpoint, std::uint64_t fullPackets);
  /**
   * @brief Makes the IN endpoint answer late, as a printer that takes its time to answer.
   *
   * From now on every packet queued on the endpoint (queueIn(), a responder's reply) becomes
   * readable @p delayMs after it was queued.
   * @param device the device.
   * @param inEndpoint the IN endpoint's address.
   * @param delayMs the delay in milliseconds (0: at once).
   */
  void setAnswerDelay(DeviceId device, std::uint8_t inEndpoint, std::uint32_t delayMs);

  /**
   * @brief Leaves an interface in an alternate setting, as an earlier program may leave it.
   *
   * Until a claim selects the alternate it is presented in, an interface is in alternate 0 (or
   * its first listed one), or where this put it. A transfer on an endpoint that the interface's
   * current alternate lacks fails with kIOReturnIOError.
   * @param device the device.
   * @param interfaceNumber the interface's number.
   * @param alternateSetting the alternate setting to leave it in.
   * @return false when the interface lists no such alternate.
   */
  bool leaveInAlternate(DeviceId device, std::uint8_t interfaceNumber, std::uint8_t alternateSetting);
  /**
   * @brief The alternate setting an interface is in now.
   * @param device the device.
   * @param interfaceNumber the interface's number.
   * @return the alternate setting, or nullopt for no such device or interface.
   */
  std::optional<std::uint8_t> currentAlternate(DeviceId device, std::uint8_t interfaceNumber) const;

  // The next `count` transfers on the endpoint (synchronous or asynchronous) end with status
  // (count 0: until failTransfers is called again with kIOReturnSuccess). kIOUSBPipeStalled
  // also leaves the endpoint stalled: it answers kIOUSBPipeStalled until its halt is cleared.
  /**
   * @brief Makes the next transfers of an endpoint fail with a status; they move no data.
   * @param device the device.
   * @param endpointAddress the endpoint's address.
   * @param status the status, for example kIOUSBPipeStalled or kIOUSBTransactionTimeout.
   * @param count how many transfers; 0 until failTransfers() with kIOReturnSuccess.
   */
  void failTransfers(DeviceId device, std::uint8_t endpointAddress, IOReturn status, unsigned count = 1);
  /**
   * @brief Whether an endpoint is halted (until ClearPipeStallBothEnds clears it).
   * @param device the device.
   * @param endpointAddress the endpoint's address.
   * @return true while halted.
   */
  bool isStalled(DeviceId device, std::uint8_t endpointAddress) const;

  // OUT endpoints: what the device received, one entry per transfer.
  /**
   * @brief What an OUT endpoint received, one entry per transfer; readable after the device left.
   * @param device the device.
   * @param outEndpoint the OUT endpoint's address.
   * @return the transfers' bytes, oldest first.
   */
  std::vector<Packet> writes(DeviceId device, std::uint8_t outEndpoint) const;

  // Another client holds the interface (or the whole device) for the next `opens` opens;
  // -1 holds it for good, 0 gives it free.
  /**
   * @brief Another client holds an interface: its next claims fail with kIOReturnExclusiveAccess.
   * @param device the device.
   * @param interfaceNumber the interface's number.
   * @param opens how many claims fail; -1 for good, 0 gives it free.
   */
  void holdInterface(DeviceId device, std::uint8_t interfaceNumber, int opens);
  /**
   * @brief Another client holds the whole device: its next opens fail with
   * kIOReturnExclusiveAccess.
   * @param device the device.
   * @param opens how many opens fail; -1 for good, 0 gives it free.
   */
  void holdDevice(DeviceId device, int opens);

  // The controller behind the vendor request 0xA0 (bmRequestType 0x40): each request writes its
  // data at wValue. The next `count` vendor requests fail with status when set.
  /**
   * @brief One byte of the controller's 64 KiB memory.
   * @param device the device.
   * @param address the address.
   * @return the byte (0 where nothing was written).
   */
  std::uint8_t controllerMemory(DeviceId device, std::uint16_t address) const;
  /**
   * @brief Every vendor request 0xA0 the device accepted: its address (wValue) and data.
   * @param device the device.
   * @return the writes, oldest first.
   */
  std::vector<std::pair<std::uint16_t, Packet>> controllerWrites(DeviceId device) const;
  /**
   * @brief Makes the next vendor requests fail with a status; they write nothing.
   * @param device the device.
   * @param status the status.
   * @param count how many requests.
   */
  void failVendorRequests(DeviceId device, IOReturn status, unsigned count = 1);

  // Unusual string descriptors. From now on GET_DESCRIPTOR for string `index` (0 included)
  // answers exactly these bytes, whatever their bLength claims: an odd length, 2, 0, or more
  // than the bytes given (the transfer then ends short). An empty rawDescriptor makes a
  // zero-length answer.
  /**
   * @brief From now on GET_DESCRIPTOR for a string answers exactly these bytes.
   * @param device the device.
   * @param index the string index (0 included).
   * @param rawDescriptor the bytes, whatever their bLength claims; empty: a zero-length answer.
   */
  void setStringDescriptor(DeviceId device, std::uint8_t index, Packet rawDescriptor);
  // Every later descriptor request of the device transfers at most maxBytes of its data stage
  // (0: no limit), as a device that ends its answers early.
  /**
   * @brief Cuts the data stage of every later descriptor request of the device.
   * @param device the device.
   * @param maxBytes the most bytes transferred; 0: no limit.
   */
  void limitControlTransfers(DeviceId device, std::uint32_t maxBytes);

  /// How many SOFT_RESET requests the interface took (either form), also after the device left.
  /// @param device the device.
  /// @param interfaceNumber the interface's number.
  /// @return the count.
  unsigned softResets(DeviceId device, std::uint8_t interfaceNumber) const;
  /// Reads waiting on the IN endpoint now: synchronous reads waiting in real time for a packet,
  /// and asynchronous reads not completed yet. A test waits for one before it acts on the device.
  /// @param device the device.
  /// @param inEndpoint the IN endpoint's address.
  /// @return the count.
  std::size_t readsWaiting(DeviceId device, std::uint8_t inEndpoint) const;

  /// OUT transfers waiting on the endpoint now, in a bus that keeps time (setTiming()): the one
  /// moving and those behind it. A test waits for one before it acts on the device.
  /// @param device the device.
  /// @param outEndpoint the OUT endpoint's address.
  /// @return the count.
  std::size_t writesWaiting(DeviceId device, std::uint8_t outEndpoint) const;

  // Time. Virtual by default; real time makes timeouts wait (the tool asks for it).
  /**
   * @brief Chooses real or virtual time. In real time a read waits, up to its timeout, for a
   * packet another thread queues.
   * @param realTime true for real waits.
   */
  void setRealTime(bool realTime);
  /**
   * @brief Makes the bus keep the time data takes on it, in real time (BusTiming); nullopt stops.
   *
   * Asks for real time too. Transfers submitted before keep the time they were given.
   * @param timing the bus's bandwidth and the host's round trip.
   */
  void setTiming(std::optional<BusTiming> timing);
  /**
   * @brief The timing set, if any.
   * @return the timing, or nullopt for a bus that does not keep time.
   */
  std::optional<BusTiming> timing() const;
  /**
   * @brief How fast a device takes data on its OUT endpoints, in real time: a printer busy
   * printing takes data slowly, or not at all. On a bus that keeps time (setTiming()) the bus's
   * bandwidth bounds it too; on one that does not, only the intake takes time.
   *
   * The device has a buffer of @p bufferBytes that takes data as fast as the bus brings it until
   * it is full, and empties at @p bytesPerSecond as the printer works through it; a full buffer
   * takes no more than that. Takes effect at once, also for a transfer under way (the buffer
   * starts empty).
   * @param device the device.
   * @param bytesPerSecond the printer's pace; 0: it works through nothing, so it takes only its
   *   buffer's worth (nothing without a buffer), and its transfers wait until they are aborted,
   *   time out or the device leaves. nullopt (the default): it takes data as fast as the bus
   *   brings it.
   * @param bufferBytes the buffer's size in bytes.
   */
  void setIntakeRate(DeviceId device, std::optional<double> bytesPerSecond, std::uint64_t bufferBytes = 0);
  /**
   * @brief The virtual clock: the timeouts the bus's reads have waited, in milliseconds.
   * @return milliseconds since the bus was made.
   */
  std::uint64_t virtualTimeMs() const;

  /**
   * @brief The bus's inner object, which the registry holds; for the platform's own use.
   * @return the inner object.
   */
  std::shared_ptr<SimulatedBusImpl> impl() const { return impl_; }

 private:
  std::shared_ptr<SimulatedBusImpl> impl_;
};

/**
 * @brief Makes the registry use this bus until another is chosen. Services of the bus used
 * before become stale (their calls fail with kIOReturnNoDevice).
 * @param bus the bus; NULL installs an empty simulated bus.
 */
OSTREL_PLATFORM_API void useSimulatedBus(std::shared_ptr<SimulatedBus> bus);

}  // namespace ostrel::sim

#endif
