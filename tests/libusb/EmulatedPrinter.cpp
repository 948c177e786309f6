/*
 * Plays the kernel's side of a USB printer in a umockdev testbed: it writes the sysfs records and
 * answers the usbfs ioctls made on the device node. Callbacks enter through onIoctl, onOpened and
 * onClientGone; handle sorts the requests, and submit turns a transfer into an Urb that finishes
 * at once or waits in pendingIn_ or pendingOut_. finishLocked moves it to its file's reapable
 * queue, where reap collects it. Tests change the same state from other threads, so mutex_ guards
 * it, methods named Locked expect it held, and the presence's lock is taken before it.
 */
#include "EmulatedPrinter.h"

#include <umockdev.h>

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "OstrelUsbXface/OstrelUsbPrinterClass.h"

namespace ostrel::test {

namespace {

constexpr std::uint16_t kHubVendor = 0x3A5C;
constexpr std::uint16_t kHubProduct = 0x0F01;
// The answer to USBDEVFS_GET_CAPABILITIES. Scatter-gather is not offered, so libusb splits a long
// bulk transfer into several URBs, and one write can put more than one URB into pendingOut_.
constexpr std::uint32_t kCapabilities = USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM;

constexpr std::uint8_t kStandardIn = USBmakebmRequestType(kUSBIn, kUSBStandard, kUSBDevice);
constexpr std::uint8_t kVendorOut = USBmakebmRequestType(kUSBOut, kUSBVendor, kUSBDevice);
constexpr std::uint8_t kControllerWrite = 0xA0;
constexpr std::uint8_t kClassInterfaceIn = USBmakebmRequestType(kUSBIn, kUSBClass, kUSBInterface);

std::string hex(const Bytes &bytes) {
  std::string text;
  // Two digits and the terminating NUL. The bytes 9 and 0xC0 become "09C0".
  char digits[3];
  for (auto b : bytes) {
    std::snprintf(digits, sizeof digits, "%02X", b);
    text += digits;
  }
  return text;
}

// "1-1.4" -> "usb1/1-1/1-1.4": the sysfs directories from the root hub down.
std::string sysfsChain(const std::string &sysName, std::uint8_t bus) {
  std::string chain = "usb" + std::to_string(bus);
  std::size_t dash = sysName.find('-');
  std::size_t next = sysName.find('.', dash);
  // Each pass appends the name up to the next dot, and the pass that finds no further dot appends
  // the whole name. "1-1.4.2" gives "1-1", "1-1.4" and "1-1.4.2"; a root port such as "1-2" has no
  // dot and takes one pass.
  while (true) {
    chain += '/';
    chain += sysName.substr(0, next);
    if (next == std::string::npos) break;
    next = sysName.find('.', next + 1);
  }
  return chain;
}

std::string nodeName(std::uint8_t bus, std::uint8_t address) {
  char name[32];
  // Both numbers are padded to three digits, and sysfsRecord relies on that: in "bus/usb/003/012"
  // the bus starts at character 8 and the address at 12. A std::uint8_t is at most 255, so neither
  // outgrows its field.
  std::snprintf(name, sizeof name, "bus/usb/%03u/%03u", bus, address);
  return name;
}

// A string as the kernel shows it in sysfs: up to its first NUL.
std::string sysfsText(const std::string &text) { return text.substr(0, text.find('\0')); }

// The link speed as sysfs shows it, in Mbit/s.
std::string sysfsSpeed(std::uint8_t speed) {
  switch (speed) {
    case kUSBDeviceSpeedLow:
      return "1.5";
    case kUSBDeviceSpeedFull:
      return "12";
    case kUSBDeviceSpeedHigh:
      return "480";
    case kUSBDeviceSpeedSuper:
      return "5000";
    case kUSBDeviceSpeedSuperPlus:
      return "10000";
    default:
      return "unknown";
  }
}

// Writes the device in umockdev's text format: P is the sysfs path, N the node, E a uevent
// property, A a text attribute and H a binary attribute in hex. withNode decides whether umockdev
// is told of a node; it changes nothing else, and DEVNAME is written either way.
std::string sysfsRecord(const sim::Device &device, const KernelSide &kernel, const Bytes &descriptors, bool withNode) {
  const std::string node = nodeName(kernel.busNumber, kernel.deviceAddress);
  char ids[64];
  std::snprintf(ids, sizeof ids, "%x/%x/100", device.vendorId, device.productId);
  std::string record = "P: /devices/pci0000:00/0000:00:14.0/" + sysfsChain(kernel.sysName, kernel.busNumber) + "\n";
  if (withNode) record += "N: " + node + "\n";
  record += "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\n";
  record += "E: DEVNAME=/dev/" + node + "\n";
  record += "E: BUSNUM=" + node.substr(8, 3) + "\n";
  record += "E: DEVNUM=" + node.substr(12, 3) + "\n";
  record += std::string("E: PRODUCT=") + ids + "\n";
  record += "A: busnum=" + std::to_string(kernel.busNumber) + "\n";
  record += "A: devnum=" + std::to_string(kernel.deviceAddress) + "\n";
  record += "A: speed=" + sysfsSpeed(device.speed) + "\n";
  // An unconfigured device's attribute is empty.
  record += kernel.configured ? "A: bConfigurationValue=1\n" : "A: bConfigurationValue=\n";
  // The kernel ends each string with a newline.
  if (!device.manufacturer.empty()) record += "A: manufacturer=" + sysfsText(device.manufacturer) + "\\n\n";
  // The escaped pair becomes the newline inside the attribute, while the real newline after it
  // ends the record's line.
  if (!device.product.empty()) record += "A: product=" + sysfsText(device.product) + "\\n\n";
  if (!device.serialNumber.empty()) record += "A: serial=" + sysfsText(device.serialNumber) + "\\n\n";
  record += "H: descriptors=" + hex(descriptors) + "\n";
  return record;
}

void addRecord(UMockdevTestbed *testbed, const std::string &record) {
  GError *error = nullptr;
  if (!umockdev_testbed_add_from_string(testbed, record.c_str(), &error)) {
    // The text is copied out before g_clear_error frees the error that holds it.
    std::string message = error ? error->message : "unknown error";
    g_clear_error(&error);
    throw std::runtime_error("umockdev cannot add the device: " + message);
  }
}

// The ioctl's argument is a pointer in the client's memory; this follows it and gives umockdev's
// copy of the size bytes there. The caller owns one reference and gives it back with
// g_object_unref. The argument keeps the copy as a child, so that may happen before the request is
// completed.
UMockdevIoctlData *resolveArgument(UMockdevIoctlClient *client, std::size_t size) {
  return umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0, size, nullptr);
}

}  // namespace

// One submitted URB: its structure and data buffer as umockdev copied them from the client, and
// the file it was submitted on.
struct EmulatedPrinter::Urb {
  UMockdevIoctlData *data = nullptr;  // holds the buffer as a child
  UMockdevIoctlClient *file = nullptr;
  std::size_t filled = 0;  // bytes an IN URB received so far
  ~Urb() {
    if (data) g_object_unref(data);
  }
  // A view into umockdev's copy, not a second structure: the status and length written through it
  // are what the client sees after the reap.
  usbdevfs_urb &urb() const { return *reinterpret_cast<usbdevfs_urb *>(data->data); }
  // Usable once submit has resolved the buffer. For a buffer_length of 0 nothing is resolved and
  // the pointer is still the client's, so it must not be read or written through.
  std::uint8_t *buffer() const { return static_cast<std::uint8_t *>(urb().buffer); }
};

// What one open of the node owns: its finished URBs in the order they finished, and its claims.
// deviceGone stays set when the printer is plugged in again, so a client has to open the node anew
// to reach the returned device.
struct EmulatedPrinter::OpenFile {
  std::deque<std::unique_ptr<Urb>> reapable;
  std::set<unsigned> claimed;
  bool deviceGone = false;  // opened before the device went
};

// What umockdev's callbacks (an ioctl, a file opened, a file closed) reach the printer through,
// on umockdev's thread: the printer while it lasts. Each callback holds the presence's lock while
// it runs, so the printer's destruction waits for one under way, and none reaches it after.
struct EmulatedPrinter::Presence {
  // Taken before the printer's mutex_ by the callbacks. Taking them the other way round could
  // deadlock.
  std::mutex mutex;
  EmulatedPrinter *printer = nullptr;

  // The closure data of a callback: a share of the presence, given back with the closure.
  static gpointer share(const std::shared_ptr<Presence> &presence) { return new std::shared_ptr<Presence>(presence); }
  // Each share is a shared_ptr on the heap, so the presence and its mutex outlive the printer for
  // as long as a closure or weak reference still holds one. The unused second parameter gives the
  // function the shape GLib expects of a closure's destroy notifier.
  static void unshare(gpointer share, GClosure *) { delete static_cast<std::shared_ptr<Presence> *>(share); }
  static Presence &of(void *share) { return **static_cast<std::shared_ptr<Presence> *>(share); }
};

EmulatedPrinter::EmulatedPrinter(UMockdevTestbed *testbed, const PrinterDescription &description)
    : EmulatedPrinter(testbed, emulated(description)) {}

EmulatedPrinter::EmulatedPrinter(UMockdevTestbed *testbed, EmulatedDevice device)
    : EmulatedPrinter(testbed, std::move(device.device), std::move(device.kernel)) {}

EmulatedPrinter::EmulatedPrinter(UMockdevTestbed *testbed, sim::Device device, KernelSide kernel)
    : testbed_(testbed),
      device_(std::move(device)),
      kernel_(std::move(kernel)),
      presence_(std::make_shared<Presence>()) {
  // Set before the signals are connected, so the first callback already finds the printer.
  presence_->printer = this;
  // A description given as descriptor bytes only lists its interfaces there.
  if (device_.interfaces.empty()) device_.interfaces = interfacesListedIn(configurationDescriptorOf(device_));
  // The interfaces and alternate settings the configuration lists, with their endpoints.
  for (const sim::Interface &listed : interfacesListedIn(configurationDescriptorOf(device_))) {
    AlternateSetting alternate{listed.number, listed.alternateSetting, {}};
    for (const sim::Endpoint &endpoint : listed.endpoints) alternate.endpoints.insert(endpoint.address);
    alternates_.push_back(alternate);
  }
  // Called without mutex_, since no callback is connected and no other thread knows the printer
  // yet. alternates_ must be filled by now, because the starting alternates are taken from it.
  resetAlternatesLocked();
  syspath_ = "/sys/devices/pci0000:00/0000:00:14.0/" + sysfsChain(kernel_.sysName, kernel_.busNumber);
  addRecord(testbed_, sysfsRecord(device_, kernel_, descriptorsBlob(), true));
  handler_ = umockdev_ioctl_base_new();
  // Each connection gets a share of its own, which GLib gives back through unshare when the
  // closure goes.
  ioctlHandler_ = g_signal_connect_data(handler_, "handle-ioctl", G_CALLBACK(&EmulatedPrinter::onIoctl),
                                        Presence::share(presence_), &Presence::unshare, GConnectFlags{});
  openHandler_ = g_signal_connect_data(handler_, "client-connected", G_CALLBACK(&EmulatedPrinter::onOpened),
                                       Presence::share(presence_), &Presence::unshare, GConnectFlags{});
  GError *error = nullptr;
  if (!umockdev_testbed_attach_ioctl(testbed_, devnode().c_str(), handler_, &error)) {
    std::string message = error ? error->message : "unknown error";
    g_clear_error(&error);
    // A constructor that throws is not followed by the destructor, so the reference to the handler
    // has to be given back here.
    g_object_unref(handler_);
    throw std::runtime_error("umockdev cannot attach the ioctl handler: " + message);
  }
}

EmulatedPrinter::~EmulatedPrinter() {
  {
    // Comes first, before any member is taken apart: the lock waits for a callback under way, and
    // the null pointer turns away those that follow.
    std::lock_guard lock(presence_->mutex);
    presence_->printer = nullptr;
  }
  {
    std::lock_guard lock(mutex_);
    // Set under mutex_, because serveLateAnswers tests the flag and begins to wait without letting
    // go of the lock in between. Set outside it, the notification could fall into that gap and the
    // join would hang.
    stopping_ = true;
  }
  lateAnswerDue_.notify_all();
  // Joined with mutex_ released, since the thread needs it to wake up and leave its loop.
  if (lateAnswerThread_.joinable()) lateAnswerThread_.join();
  umockdev_testbed_detach_ioctl(testbed_, devnode().c_str(), nullptr);
  g_signal_handler_disconnect(handler_, ioctlHandler_);
  g_signal_handler_disconnect(handler_, openHandler_);
  g_object_unref(handler_);
}

void EmulatedPrinter::addHub(UMockdevTestbed *testbed, const std::string &sysName, std::uint8_t busNumber,
                             std::uint8_t deviceAddress) {
  // The emulated hub carries the emulated printer's made-up vendor ID, with a product ID of its own.
  sim::Device hub;
  hub.vendorId = kHubVendor;
  hub.productId = kHubProduct;
  hub.deviceClass = kUSBHubClass;
  sim::Interface ports;
  ports.interfaceClass = kUSBHubInterfaceClass;
  ports.interfaceSubClass = 0;
  ports.interfaceProtocol = 0;
  ports.endpoints = {{0x81, kUSBInterrupt, 4, 12}};
  hub.interfaces = {ports};
  Bytes blob = deviceDescriptorOf(hub);
  const Bytes config = configurationDescriptorOf(hub);
  blob.insert(blob.end(), config.begin(), config.end());
  // The hub gets neither a node nor an ioctl handler: it can be listed and can stand as a parent
  // in the sysfs path, but not be opened through this emulation.
  addRecord(testbed, sysfsRecord(hub, {busNumber, deviceAddress, sysName, true}, blob, false));
}

std::string EmulatedPrinter::devnode() const { return "/dev/" + nodeName(kernel_.busNumber, kernel_.deviceAddress); }

std::string EmulatedPrinter::nodeFile() const {
  gchar *root = umockdev_testbed_get_root_dir(testbed_);
  std::string file = std::string(root) + devnode();
  g_free(root);
  return file;
}

// The device descriptor with the configuration straight behind it, the layout of the sysfs
// descriptors attribute. Both come from the functions that answer control requests, so the two
// ways of reading them agree.
Bytes EmulatedPrinter::descriptorsBlob() const {
  Bytes blob = deviceDescriptorOf(device_);
  const Bytes config = configurationDescriptorOf(device_);
  blob.insert(blob.end(), config.begin(), config.end());
  return blob;
}

// Looks for given descriptors first and falls back to one made from the device's text. An empty
// result means there is no such string, and control turns that into a stall.
Bytes EmulatedPrinter::stringDescriptor(std::uint8_t index, std::uint16_t language) const {
  if (index == 0) {
    // The first byte is the descriptor's own length: two bytes of header and two for each
    // language, so one language gives 4.
    Bytes list{static_cast<std::uint8_t>(2 + 2 * device_.languages.size()), kUSBStringDesc};
    for (std::uint16_t id : device_.languages) appendLe16(list, id);
    return list;
  }
  // The descriptors given for the index: the one of the language asked for, else one for all.
  const sim::StringDescriptor *given = nullptr;
  for (const sim::StringDescriptor &string : device_.strings) {
    if (string.index != index) continue;
    // An exact language wins at once, even when an entry without a language stood earlier in the
    // list; that is why the loop only remembers the latter.
    if (string.language == language) return string.bytes;
    if (!string.language && given == nullptr) given = &string;
  }
  if (given != nullptr) return given->bytes;
  // The device descriptor says which index holds which string.
  const Bytes device = deviceDescriptorOf(device_);
  // A description may bring a device descriptor of its own, and a short one has no bytes 14 to 16
  // to read.
  if (device.size() < kUSBDeviceDescLength) return {};
  // Bytes 14, 15 and 16 hold the indices of the manufacturer, product and serial number. Index 0
  // was answered above, so a field of 0, meaning no string, matches nothing here. In a generated
  // descriptor index 3 finds the serial number if there is one.
  const std::string *text = index == device[14]   ? &device_.manufacturer
                            : index == device[15] ? &device_.product
                            : index == device[16] ? &device_.serialNumber
                                                  : nullptr;
  return text ? sim::stringDescriptorBytes(*text) : Bytes{};
}

// Finds the printing-class setting of an interface: the alternate asked for, or the current one
// when none is named, else the first printing one listed. Null means the interface has none. The
// pointer leads into device_ and is not the caller's to free.
const sim::Interface *EmulatedPrinter::printerAlternateLocked(unsigned number,
                                                              std::optional<unsigned> alternate) const {
  const auto current = currentAlternates_.find(number);
  const unsigned wanted = alternate.value_or(current != currentAlternates_.end() ? current->second : 0);
  const sim::Interface *fallback = nullptr;
  for (const sim::Interface &interface : device_.interfaces) {
    if (interface.number != number || interface.interfaceClass != kUSBPrintingInterfaceClass) continue;
    if (interface.alternateSetting == wanted) return &interface;
    if (fallback == nullptr) fallback = &interface;
  }
  return fallback;
}

// Returns whether the printer answers: true with an empty answer is a success without data, false
// becomes a stall in control. The answer is already cut to wLength, which control relies on when
// it copies it.
bool EmulatedPrinter::printerRequestLocked(const ControlRecord &record, std::uint16_t wLength, Bytes &answer) const {
  const std::uint8_t type = record.bmRequestType;
  if (type == kClassInterfaceIn && record.bRequest == kUsbPrinterGetDeviceId) {
    // The interface in the high byte, its alternate in the low one: that alternate's answer, or
    // another alternate's of the interface when it has none.
    const unsigned number = record.wIndex >> 8;
    // A wIndex of 0x0102 asks for interface 1, alternate 2. A setting without a device ID counts
    // as not found, so the loop below can try the others.
    const sim::Interface *answering = printerAlternateLocked(number, record.wIndex & 0xFF);
    if (answering != nullptr && answering->deviceIdAnswer.empty()) answering = nullptr;
    for (const sim::Interface &interface : device_.interfaces) {
      if (answering != nullptr) break;
      if (interface.number == number && interface.interfaceClass == kUSBPrintingInterfaceClass &&
          !interface.deviceIdAnswer.empty())
        answering = &interface;
    }
    if (answering == nullptr) return false;
    const Bytes &whole = answering->deviceIdAnswer;
    // Copies no more than the host asked for: of a 100-byte answer to a wLength of 64, the first
    // 64 bytes.
    answer.assign(whole.begin(),
                  whole.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(whole.size(), wLength)));
    return true;
  }
  // The remaining requests carry the interface in the low byte and name no alternate, so the
  // current one answers.
  const sim::Interface *interface = printerAlternateLocked(record.wIndex & 0xFF, std::nullopt);
  if (interface == nullptr) return false;
  if (type == kClassInterfaceIn && record.bRequest == kUsbPrinterGetPortStatus) {
    if (!interface->portStatus) return false;
    answer.clear();
    if (wLength > 0) answer.push_back(*interface->portStatus);
    return true;
  }
  if (record.bRequest == kUsbPrinterSoftResetRequest &&
      (type == kUsbPrinterSoftResetToInterface || type == kUsbPrinterSoftResetToOther)) {
    answer.clear();
    // The same reset request may arrive addressed to the interface or to another recipient, and
    // the description says which form this printer accepts. The refused form stalls like an
    // unknown request.
    const bool toInterface = type == kUsbPrinterSoftResetToInterface;
    switch (interface->softReset) {
      case sim::SoftReset::eitherForm:
        return true;
      case sim::SoftReset::interfaceForm:
        return toInterface;
      case sim::SoftReset::otherForm:
        return !toInterface;
      case sim::SoftReset::stalls:
        return false;
    }
  }
  return false;
}

void EmulatedPrinter::plug() {
  {
    std::lock_guard lock(mutex_);
    // Plugging in a printer that is present does nothing; otherwise it would clear live claims and
    // add its record twice.
    if (!vanished_) return;
    vanished_ = false;
    // The returning device starts afresh, without claims or halts and in its starting alternates.
    // Files opened before the departure keep deviceGone and go on getting ENODEV.
    for (auto &[client, file] : files_) file.claimed.clear();
    stalled_.clear();
    resetAlternatesLocked();
  }
  addRecord(testbed_, sysfsRecord(device_, kernel_, descriptorsBlob(), false));
  // Takes mutex_ itself, so the block above has to be closed by now.
  addDriverRecord();
  // The event follows the records, so whoever reacts to it finds the device and its driver in
  // sysfs.
  umockdev_testbed_uevent(testbed_, syspath_.c_str(), "add");
}

void EmulatedPrinter::vanishLocked() {
  // As the kernel does on a disconnect: every URB in flight is killed and stays reapable, and
  // every open file stays the departed device's.
  vanished_ = true;
  for (auto &[client, file] : files_) file.deviceGone = true;
  for (auto &urb : pendingIn_) {
    // Read before the move, which leaves the pointer null. What an IN URB had received is still
    // reported beside the error: after one packet of 64 bytes the client sees -ESHUTDOWN with a
    // length of 64.
    const int received = static_cast<int>(urb->filled);
    finishLocked(std::move(urb), -ESHUTDOWN, received);
  }
  pendingIn_.clear();
  for (auto &urb : pendingOut_) finishLocked(std::move(urb), -ESHUTDOWN, 0);
  pendingOut_.clear();
}

// The device stops answering while its sysfs entry stays and no event is sent, so a client learns
// of it from its URBs and from ENODEV alone.
void EmulatedPrinter::disconnect() {
  std::lock_guard lock(mutex_);
  vanishLocked();
}

void EmulatedPrinter::unplug() {
  {
    std::lock_guard lock(mutex_);
    vanishLocked();
  }
  // The event names the device by its sysfs path, so it goes out before the path is removed.
  // mutex_ is released first, which leaves umockdev's thread free to serve requests meanwhile.
  umockdev_testbed_uevent(testbed_, syspath_.c_str(), "remove");
  umockdev_testbed_remove_device(testbed_, syspath_.c_str());
}

void EmulatedPrinter::queueIn(std::uint8_t endpoint, Bytes packet) {
  std::lock_guard lock(mutex_);
  queueLocked(endpoint, std::move(packet));
}

// The common way in for packets from a test and from the responder. Without a delay the packet can
// finish a waiting read before this returns; with one it goes to the late answers and their
// thread.
void EmulatedPrinter::queueLocked(std::uint8_t endpoint, Bytes packet) {
  if (answerDelay_.count() == 0) {
    inQueues_[endpoint].push_back(std::move(packet));
    deliverInLocked();
    return;
  }
  lateAnswers_.push_back({std::chrono::steady_clock::now() + answerDelay_, endpoint, std::move(packet)});
  // Started by the first late answer. The new thread cannot get past its lock until the caller
  // releases mutex_.
  if (!lateAnswerThread_.joinable()) lateAnswerThread_ = std::thread([this] { serveLateAnswers(); });
  // The thread may be waiting without a limit, or until a later time than this packet's if the
  // delay was shortened since.
  lateAnswerDue_.notify_all();
}

// The printer's own clock: each late answer becomes readable when it is due.
void EmulatedPrinter::serveLateAnswers() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    const auto now = std::chrono::steady_clock::now();
    // Collects the next time to wake up. With packets due at 100 and 250 ms, the pass at 100 ms
    // queues the first and waits until 250 ms.
    auto earliest = std::chrono::steady_clock::time_point::max();
    for (auto it = lateAnswers_.begin(); it != lateAnswers_.end();) {
      if (it->due <= now) {
        inQueues_[it->endpoint].push_back(std::move(it->packet));
        it = lateAnswers_.erase(it);
      } else {
        earliest = std::min(earliest, it->due);
        ++it;
      }
    }
    deliverInLocked();
    if (lateAnswers_.empty()) {
      lateAnswerDue_.wait(lock);
    } else {
      // Both waits release mutex_ while they sleep. A wake-up with nothing due does no harm, since
      // the next pass works out the time again.
      lateAnswerDue_.wait_until(lock, earliest);
    }
  }
}

void EmulatedPrinter::setResponder(std::function<std::vector<Bytes>(const Bytes &)> responder,
                                   std::uint8_t inEndpoint) {
  std::lock_guard lock(mutex_);
  // submit calls the responder with mutex_ held, so it must return its packets and not call the
  // printer's locking methods, queueIn among them.
  responder_ = std::move(responder);
  responderIn_ = inEndpoint;
}

void EmulatedPrinter::setAnswerDelay(std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  // Applies to packets queued from now on; a late answer already waiting keeps the time it was
  // given.
  answerDelay_ = delay;
}

void EmulatedPrinter::resetAlternatesLocked() {
  currentAlternates_.clear();
  for (const AlternateSetting &alternate : alternates_) {
    // The first setting listed for an interface is its start, and a later setting 0 replaces it.
    // Listed as 2 then 0, the interface starts in 0; with 2 alone it starts in 2.
    auto [current, fresh] = currentAlternates_.emplace(alternate.interface, alternate.alternate);
    if (!fresh && alternate.alternate == 0) current->second = 0;
  }
  // Applied last, so an alternate chosen through leaveInAlternate overrides the listed start, also
  // after the printer is plugged in again.
  for (const auto &[interface, alternate] : leftInAlternate_) currentAlternates_[interface] = alternate;
}

bool EmulatedPrinter::interfaceListed(unsigned interface) const {
  return std::any_of(alternates_.begin(), alternates_.end(),
                     [&](const AlternateSetting &a) { return a.interface == interface; });
}

bool EmulatedPrinter::alternateListed(unsigned interface, unsigned alternate) const {
  return std::any_of(alternates_.begin(), alternates_.end(),
                     [&](const AlternateSetting &a) { return a.interface == interface && a.alternate == alternate; });
}

bool EmulatedPrinter::inCurrentAlternateLocked(std::uint8_t endpoint) const {
  // The endpoint must belong to an alternate that is selected at present. One listed for alternate
  // 1 alone is refused while its interface is in 0.
  return std::any_of(alternates_.begin(), alternates_.end(), [&](const AlternateSetting &a) {
    auto current = currentAlternates_.find(a.interface);
    return current != currentAlternates_.end() && current->second == a.alternate && a.endpoints.count(endpoint) != 0;
  });
}

void EmulatedPrinter::leaveInAlternate(unsigned interface, unsigned alternate) {
  std::lock_guard lock(mutex_);
  // Stored twice: here for later resets, and below so that it holds at once. alternateSelections_
  // is left alone, because no client asked for this.
  leftInAlternate_[interface] = alternate;
  currentAlternates_[interface] = alternate;
}

std::optional<unsigned> EmulatedPrinter::currentAlternate(unsigned interface) const {
  std::lock_guard lock(mutex_);
  auto found = currentAlternates_.find(interface);
  if (found == currentAlternates_.end()) return std::nullopt;
  return found->second;
}

void EmulatedPrinter::stallAlternateSelection(bool stalls) {
  std::lock_guard lock(mutex_);
  stallsAlternateSelection_ = stalls;
}

std::vector<std::pair<unsigned, unsigned>> EmulatedPrinter::alternateSelections() const {
  std::lock_guard lock(mutex_);
  return alternateSelections_;
}

void EmulatedPrinter::setStreaming(std::uint8_t endpoint, bool keepSendingFullPackets) {
  std::lock_guard lock(mutex_);
  if (keepSendingFullPackets)
    streaming_.insert(endpoint);
  else
    streaming_.erase(endpoint);
  // A read already waiting gets its packets now, not at the next submission.
  deliverInLocked();
}

void EmulatedPrinter::stall(std::uint8_t endpoint) {
  std::lock_guard lock(mutex_);
  stalled_.insert(endpoint);
  // Ends the reads waiting on the endpoint with -EPIPE. Writes the printer holds are untouched;
  // refuseHeldWrites deals with those.
  deliverInLocked();
}

bool EmulatedPrinter::stalled(std::uint8_t endpoint) const {
  std::lock_guard lock(mutex_);
  return stalled_.count(endpoint) != 0;
}

void EmulatedPrinter::holdInterfaceElsewhere(bool held, unsigned interface) {
  std::lock_guard lock(mutex_);
  if (held)
    heldElsewhere_.insert(interface);
  else
    heldElsewhere_.erase(interface);
}

void EmulatedPrinter::bindKernelDriver(const std::string &name, unsigned interface) {
  {
    std::lock_guard lock(mutex_);
    // There is room for one driver on one interface, so a second call replaces the first as far as
    // the ioctls go.
    driver_ = name;
    driverInterface_ = interface;
    driverDetached_ = false;
  }
  addDriverRecord();
}

void EmulatedPrinter::addDriverRecord() {
  // The interface's directory in sysfs with its driver link, as the kernel shows a bound driver
  // to everyone: /sys/bus/usb/devices/1-2:1.0/driver -> .../bus/usb/drivers/usblp.
  std::string name;
  unsigned interface = 0;
  {
    std::lock_guard lock(mutex_);
    // A departed printer has no directory to put the interface in. plug calls this again, which
    // restores the driver's record with the device.
    if (driver_.empty() || vanished_) return;
    name = driver_;
    interface = driverInterface_;
  }
  const std::string directory = kernel_.sysName + ":1." + std::to_string(interface);
  char number[8];
  std::snprintf(number, sizeof number, "%02x", interface);
  addRecord(testbed_, "P: /devices/pci0000:00/0000:00:14.0/" + sysfsChain(kernel_.sysName, kernel_.busNumber) + "/" +
                          directory + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nE: DRIVER=" + name +
                          "\nL: driver=../../../../../../bus/usb/drivers/" + name + "\nA: bInterfaceNumber=" + number +
                          "\n");
}

std::string EmulatedPrinter::boundDriver() const {
  std::lock_guard lock(mutex_);
  // A detach sets the flag and leaves driver_ in place, so a later USBDEVFS_CONNECT can bring the
  // same driver back.
  return driverDetached_ ? std::string() : driver_;
}

void EmulatedPrinter::answerNoControlRequests() {
  std::lock_guard lock(mutex_);
  answersControlRequests_ = false;
}

void EmulatedPrinter::disconnectAfterControlRequests(unsigned count) {
  std::lock_guard lock(mutex_);
  controlRequestsBeforeDisconnect_ = count;
}

void EmulatedPrinter::vanishOnNextRead() {
  std::lock_guard lock(mutex_);
  vanishOnRead_ = true;
}

void EmulatedPrinter::refuseWritesAfter(std::size_t bytes, WriteRefusal refusal) {
  std::lock_guard lock(mutex_);
  // The limit counts bytes since the printer was made, not since this call, and a write is refused
  // whole. With a limit of 100 and 64 bytes written, 36 more are taken, while another 64 would
  // make 128 and are refused.
  writeRefusal_ = std::make_pair(bytes, refusal);
}

void EmulatedPrinter::refuseHeldWrites(WriteRefusal refusal) {
  std::lock_guard lock(mutex_);
  // The stall below reads the first held URB, which an empty queue does not have.
  if (pendingOut_.empty()) return;
  switch (refusal) {
    case WriteRefusal::stall:
      // The halted endpoint refuses the URBs behind the first one as well.
      stalled_.insert(pendingOut_.front()->urb().endpoint);
      for (auto &urb : pendingOut_) finishLocked(std::move(urb), -EPIPE, 0);
      pendingOut_.clear();
      break;
    case WriteRefusal::vanish:
      vanishLocked();
      break;
    case WriteRefusal::hold:
      break;
  }
}

void EmulatedPrinter::takeHeldWrites() {
  std::lock_guard lock(mutex_);
  // Lifted first, so writes that follow are taken as well. The responder is not called for held
  // writes taken this way.
  writeRefusal_.reset();
  for (auto &urb : pendingOut_) {
    const int length = urb->urb().buffer_length;
    // Copied before finishLocked, which takes the URB with its buffer.
    Bytes received(urb->buffer(), urb->buffer() + length);
    bytesWritten_ += received.size();
    writes_.push_back(std::move(received));
    finishLocked(std::move(urb), 0, length);
  }
  pendingOut_.clear();
}

std::size_t EmulatedPrinter::readsWaiting() const {
  std::lock_guard lock(mutex_);
  return pendingIn_.size();
}

std::size_t EmulatedPrinter::writesHeld() const {
  std::lock_guard lock(mutex_);
  return pendingOut_.size();
}

std::size_t EmulatedPrinter::bytesWritten() const {
  std::lock_guard lock(mutex_);
  return bytesWritten_;
}

std::vector<Bytes> EmulatedPrinter::writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

std::vector<ControlRecord> EmulatedPrinter::controlRequests() const {
  std::lock_guard lock(mutex_);
  return controls_;
}

std::vector<std::uint8_t> EmulatedPrinter::clearedHalts() const {
  std::lock_guard lock(mutex_);
  return clearedHalts_;
}

std::vector<std::string> EmulatedPrinter::driverEvents() const {
  std::lock_guard lock(mutex_);
  return driverEvents_;
}

std::set<unsigned> EmulatedPrinter::claimedInterfaces() const {
  std::lock_guard lock(mutex_);
  std::set<unsigned> claimed;
  // The union over the open files, so it does not tell which file holds an interface. Interfaces
  // held elsewhere or by the kernel driver are not included.
  for (const auto &[client, file] : files_) claimed.insert(file.claimed.begin(), file.claimed.end());
  return claimed;
}

std::size_t EmulatedPrinter::urbsInFlight() const {
  std::lock_guard lock(mutex_);
  std::size_t count = pendingIn_.size() + pendingOut_.size();
  // A finished URB still counts until its file has reaped it, because the client is not done with
  // it before then.
  for (const auto &[client, file] : files_) count += file.reapable.size();
  return count;
}

std::size_t EmulatedPrinter::openFiles() const {
  std::lock_guard lock(mutex_);
  return files_.size();
}

void EmulatedPrinter::onOpened(UMockdevIoctlBase *, UMockdevIoctlClient *client, void *presence) {
  Presence &present = Presence::of(presence);
  std::lock_guard held(present.mutex);
  if (present.printer == nullptr) return;
  std::lock_guard lock(present.printer->mutex_);
  // Registers the file at its opening, so that whether the device was already gone is settled then
  // and not at the file's first ioctl.
  present.printer->fileLocked(client);
}

void EmulatedPrinter::onClientGone(void *presence, GObject *client) {
  Presence &present = Presence::of(presence);
  {
    std::lock_guard lock(present.mutex);
    // The object is being disposed of here, so its address serves as the key of the file and is
    // not used as a client.
    if (present.printer) present.printer->closeFile(reinterpret_cast<UMockdevIoctlClient *>(client));
  }
  // Outside the block above, because this may drop the last share and with it the presence, whose
  // mutex must not be locked at that moment.
  Presence::unshare(presence, nullptr);  // the weak reference's own share
}

EmulatedPrinter::OpenFile &EmulatedPrinter::fileLocked(UMockdevIoctlClient *client) {
  // Finds the file's entry or makes it. handle comes through here too, so a file first seen by an
  // ioctl is set up like one announced by onOpened, and its weak reference is added once.
  auto [where, opened] = files_.try_emplace(client);
  if (opened) {
    where->second.deviceGone = vanished_;
    // umockdev's client of a file lasts as long as the file is open: its end is the file's close.
    g_object_weak_ref(G_OBJECT(client), &EmulatedPrinter::onClientGone, Presence::share(presence_));
  }
  return where->second;
}

void EmulatedPrinter::closeFile(UMockdevIoctlClient *client) {
  // The kernel kills what the file still has in flight and gives back its claims.
  std::vector<std::unique_ptr<Urb>> dropped;
  {
    // Held in an inner block, so the URBs gathered in dropped are freed after it is released. They
    // get no status, since nobody is left to reap them.
    std::lock_guard lock(mutex_);
    auto where = files_.find(client);
    if (where == files_.end()) return;
    for (auto *pending : {&pendingIn_, &pendingOut_}) {
      for (auto it = pending->begin(); it != pending->end();) {
        if ((*it)->file == client) {
          dropped.push_back(std::move(*it));
          it = pending->erase(it);
        } else {
          ++it;
        }
      }
    }
    for (auto &urb : where->second.reapable) dropped.push_back(std::move(urb));
    files_.erase(where);
  }
}

// Counts the asking file's own claim as well, so a caller that wants to let that one pass has to
// test it first.
bool EmulatedPrinter::claimedLocked(unsigned interface) const {
  return std::any_of(files_.begin(), files_.end(),
                     [&](const auto &entry) { return entry.second.claimed.count(interface) != 0; });
}

int EmulatedPrinter::onIoctl(UMockdevIoctlBase *, UMockdevIoctlClient *client, void *presence) {
  Presence &present = Presence::of(presence);
  std::lock_guard lock(present.mutex);
  // TRUE tells umockdev that the request was answered here; FALSE, after the printer's
  // destruction, leaves it to umockdev.
  return present.printer != nullptr && present.printer->handle(client) ? TRUE : FALSE;
}

// Each path completes the request exactly once, here or in the method it calls; the client's ioctl
// does not return before that. The cases lock mutex_ for themselves, so the block below must have
// released it.
bool EmulatedPrinter::handle(UMockdevIoctlClient *client) {
  const unsigned long request = umockdev_ioctl_client_get_request(client);
  {
    // A device that has gone answers nothing but the reaping of the URBs it killed on the way out.
    std::lock_guard lock(mutex_);
    const OpenFile &file = fileLocked(client);
    const bool reaping = request == USBDEVFS_REAPURB || request == USBDEVFS_REAPURBNDELAY;
    // With two killed URBs waiting, two reaps succeed and the third gets ENODEV, so no result is
    // lost on the way to the news that the device is gone.
    if ((vanished_ || file.deviceGone) && !(reaping && !file.reapable.empty())) {
      umockdev_ioctl_client_complete(client, -1, ENODEV);
      return true;
    }
  }
  switch (request) {
    case USBDEVFS_SUBMITURB:
      submit(client);
      return true;
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY:
      reap(client);
      return true;
    case USBDEVFS_DISCARDURB:
      discard(client);
      return true;
    case USBDEVFS_GET_CAPABILITIES: {
      UMockdevIoctlData *data = resolveArgument(client, sizeof(std::uint32_t));
      std::memcpy(data->data, &kCapabilities, sizeof kCapabilities);
      g_object_unref(data);
      umockdev_ioctl_client_complete(client, 0, 0);
      return true;
    }
    case USBDEVFS_CLAIMINTERFACE:
    case USBDEVFS_RELEASEINTERFACE: {
      UMockdevIoctlData *data = resolveArgument(client, sizeof(unsigned));
      unsigned interface = 0;
      std::memcpy(&interface, data->data, sizeof interface);
      g_object_unref(data);
      std::lock_guard lock(mutex_);
      OpenFile &file = fileLocked(client);
      int error = 0;
      if (request == USBDEVFS_CLAIMINTERFACE) {
        // The kernel refuses a claim while another file, another program or a kernel driver has
        // the interface; the file's own claim is claimed again without a word.
        const bool driverHolds = interface == driverInterface_ && !driver_.empty() && !driverDetached_;
        if (!interfaceListed(interface))
          error = ENOENT;
        else if (file.claimed.count(interface))
          error = 0;
        else if (heldElsewhere_.count(interface) || driverHolds || claimedLocked(interface))
          error = EBUSY;
        else
          file.claimed.insert(interface);
      } else if (file.claimed.erase(interface) == 0) {
        // Releasing an interface this file has not claimed is an error, even when another file
        // holds it.
        error = EINVAL;
      }
      umockdev_ioctl_client_complete(client, error ? -1 : 0, error);
      return true;
    }
    case USBDEVFS_CLEAR_HALT: {
      UMockdevIoctlData *data = resolveArgument(client, sizeof(unsigned));
      unsigned endpoint = 0;
      std::memcpy(&endpoint, data->data, sizeof endpoint);
      g_object_unref(data);
      std::lock_guard lock(mutex_);
      // Packets queued while the endpoint was halted are still there, and deliverInLocked hands
      // them to waiting reads. The request is recorded whether or not the endpoint was halted.
      stalled_.erase(static_cast<std::uint8_t>(endpoint));
      clearedHalts_.push_back(static_cast<std::uint8_t>(endpoint));
      deliverInLocked();
      umockdev_ioctl_client_complete(client, 0, 0);
      return true;
    }
    // A claimed interface reports "usbfs", the name the kernel gives its own claim, and this comes
    // ahead of any kernel driver. ENODATA stands for a listed interface with no driver at all.
    case USBDEVFS_GETDRIVER: {
      UMockdevIoctlData *data = resolveArgument(client, sizeof(usbdevfs_getdriver));
      auto *query = reinterpret_cast<usbdevfs_getdriver *>(data->data);
      std::lock_guard lock(mutex_);
      int error = 0;
      const unsigned interface = query->interface;
      std::string name;
      if (!interfaceListed(interface))
        error = EINVAL;
      else if (claimedLocked(interface))
        name = "usbfs";
      else if (interface == driverInterface_ && !driver_.empty() && !driverDetached_)
        name = driver_;
      else
        error = ENODATA;
      if (error == 0) std::snprintf(query->driver, sizeof query->driver, "%s", name.c_str());
      g_object_unref(data);
      umockdev_ioctl_client_complete(client, error ? -1 : 0, error);
      return true;
    }
    case USBDEVFS_IOCTL: {
      UMockdevIoctlData *data = resolveArgument(client, sizeof(usbdevfs_ioctl));
      auto *command = reinterpret_cast<usbdevfs_ioctl *>(data->data);
      const int interface = command->ifno;
      const int code = command->ioctl_code;
      g_object_unref(data);
      std::lock_guard lock(mutex_);
      int error = 0;
      // The interface number arrives signed, so the negative case is ruled out before the cast; -1
      // would otherwise turn into a huge unsigned number.
      const bool driversInterface = interface >= 0 && static_cast<unsigned>(interface) == driverInterface_;
      if (interface < 0 || !interfaceListed(static_cast<unsigned>(interface))) {
        error = EINVAL;
      } else if (code == static_cast<int>(USBDEVFS_DISCONNECT)) {
        if (!driversInterface || driver_.empty() || driverDetached_)
          error = ENODATA;
        else {
          driverDetached_ = true;
          driverEvents_.push_back("detach");
        }
      } else if (code == static_cast<int>(USBDEVFS_CONNECT)) {
        // A claimed interface cannot get its driver back until it is released. Where no driver is
        // waiting to return, the request succeeds without an event.
        if (claimedLocked(static_cast<unsigned>(interface)))
          error = EBUSY;
        else if (driversInterface && !driver_.empty() && driverDetached_) {
          driverDetached_ = false;
          driverEvents_.push_back("attach");
        }
      } else {
        error = ENOTTY;
      }
      umockdev_ioctl_client_complete(client, error ? -1 : 0, error);
      return true;
    }
    case USBDEVFS_SETINTERFACE: {
      UMockdevIoctlData *data = resolveArgument(client, sizeof(usbdevfs_setinterface));
      usbdevfs_setinterface selection{};
      std::memcpy(&selection, data->data, sizeof selection);
      g_object_unref(data);
      std::lock_guard lock(mutex_);
      int error = 0;
      // An unlisted alternate is refused before the stall setting is looked at, and neither
      // refusal changes the current alternate or is recorded. From a successful selection on,
      // submit accepts the new alternate's endpoints.
      if (!alternateListed(selection.interface, selection.altsetting)) {
        error = EINVAL;
      } else if (stallsAlternateSelection_) {
        error = EPIPE;
      } else {
        currentAlternates_[selection.interface] = selection.altsetting;
        alternateSelections_.emplace_back(selection.interface, selection.altsetting);
      }
      umockdev_ioctl_client_complete(client, error ? -1 : 0, error);
      return true;
    }
    // Both are accepted without effect: claims, halts, alternates and waiting URBs stay as they
    // were.
    case USBDEVFS_RESET:
    case USBDEVFS_SETCONFIGURATION:
      umockdev_ioctl_client_complete(client, 0, 0);
      return true;
    default:
      umockdev_ioctl_client_complete(client, -1, ENOTTY);
      return true;
  }
}

void EmulatedPrinter::submit(UMockdevIoctlClient *client) {
  auto urb = std::make_unique<Urb>();
  urb->data = resolveArgument(client, sizeof(usbdevfs_urb));
  urb->file = client;
  const usbdevfs_urb &request = urb->urb();
  // The URB holds a pointer to its data, which is resolved separately so that umockdev copies the
  // buffer too. An empty transfer has nothing to copy.
  if (request.buffer_length > 0) {
    UMockdevIoctlData *buffer = umockdev_ioctl_data_resolve(urb->data, offsetof(usbdevfs_urb, buffer),
                                                            static_cast<gsize>(request.buffer_length), nullptr);
    if (buffer) g_object_unref(buffer);  // the URB's data keeps it as a child
  }
  std::lock_guard lock(mutex_);
  const std::uint8_t endpoint = request.endpoint;
  if (request.type != USBDEVFS_URB_TYPE_CONTROL && !inCurrentAlternateLocked(endpoint)) {
    // The kernel takes URBs only for endpoints of the alternate an interface is in.
    umockdev_ioctl_client_complete(client, -1, ENOENT);
    return;
  }
  if (request.type == USBDEVFS_URB_TYPE_CONTROL) {
    control(std::move(urb));
  } else if (stalled_.count(endpoint)) {
    // A halted endpoint does not fail the submission; the error arrives with the reaped URB.
    finishLocked(std::move(urb), -EPIPE, 0);
  } else if (endpoint & 0x80) {
    // Queued before the vanishing is checked, so the read that sets it off is killed with the
    // others and can be reaped.
    pendingIn_.push_back(std::move(urb));
    if (vanishOnRead_) {
      vanishOnRead_ = false;
      vanishLocked();
    } else {
      deliverInLocked();
    }
  } else if (!pendingOut_.empty()) {
    pendingOut_.push_back(std::move(urb));  // behind the one the printer holds
  } else if (writeRefusal_ && bytesWritten_ + static_cast<std::size_t>(request.buffer_length) > writeRefusal_->first) {
    switch (writeRefusal_->second) {
      case WriteRefusal::stall:
        stalled_.insert(endpoint);
        finishLocked(std::move(urb), -EPIPE, 0);
        break;
      case WriteRefusal::vanish:
        // This URB is in neither pending queue, so vanishLocked does not reach it and it has to be
        // finished separately.
        vanishLocked();
        finishLocked(std::move(urb), -ESHUTDOWN, 0);
        break;
      case WriteRefusal::hold:
        pendingOut_.push_back(std::move(urb));
        break;
    }
  } else {
    Bytes received(urb->buffer(), urb->buffer() + request.buffer_length);
    bytesWritten_ += received.size();
    writes_.push_back(received);
    // Taken before the move: finishLocked may free the URB, and request refers into it. The
    // received copy serves the responder for the same reason.
    const int length = request.buffer_length;
    finishLocked(std::move(urb), 0, length);
    if (responder_) {
      // The responder sees one URB's bytes at a time, and its packets go through queueLocked, so
      // the answer delay applies to them.
      for (auto &packet : responder_(received)) queueLocked(responderIn_, std::move(packet));
    }
  }
  // Zero says that the URB was accepted, also where it has already failed; the transfer's own
  // result travels in the URB's status.
  umockdev_ioctl_client_complete(client, 0, 0);
}

// Runs under the lock submit holds. The buffer starts with the 8-byte setup packet, its 16-bit
// fields low byte first, and the data stage follows. Bytes 2 and 3 of 0x02 and 0x03 make a wValue
// of 0x0302: string descriptor, index 2.
void EmulatedPrinter::control(std::unique_ptr<Urb> urb) {
  std::uint8_t *setup = urb->buffer();
  ControlRecord record;
  record.bmRequestType = setup[0];
  record.bRequest = setup[1];
  record.wValue = static_cast<std::uint16_t>(setup[2] | (setup[3] << 8));
  record.wIndex = static_cast<std::uint16_t>(setup[4] | (setup[5] << 8));
  const std::uint16_t wLength = static_cast<std::uint16_t>(setup[6] | (setup[7] << 8));
  std::uint8_t *data = setup + 8;
  if (!answersControlRequests_) {
    controls_.push_back(record);
    // The URB waits like a held write until it is discarded, its file closes or the device goes,
    // and OUT transfers submitted meanwhile line up behind it.
    pendingOut_.push_back(std::move(urb));
    return;
  }
  int status = 0;
  int length = 0;
  if (record.bmRequestType == kStandardIn && record.bRequest == kUSBRqGetDescriptor) {
    Bytes answer;
    switch (record.wValue >> 8) {
      case kUSBDeviceDesc:
        answer = deviceDescriptorOf(device_);
        break;
      case kUSBConfDesc:
        answer = configurationDescriptorOf(device_);
        break;
      case kUSBStringDesc:
        answer = stringDescriptor(static_cast<std::uint8_t>(record.wValue & 0xFF), record.wIndex);
        break;
      default:
        break;
    }
    // An unknown descriptor type, a missing string and an empty descriptor all end here as a
    // stall.
    if (answer.empty()) {
      status = -EPIPE;
    } else {
      // A host may first ask for a part: of a 39-byte configuration requested with a wLength of 9
      // it gets the 9-byte header, and learns the full size from it.
      length = static_cast<int>(std::min<std::size_t>(answer.size(), wLength));
      std::memcpy(data, answer.data(), static_cast<std::size_t>(length));
    }
  } else if ((record.bmRequestType & 0x60) == 0x20) {
    // A class request: the printer class's, or a stall.
    Bytes answer;
    if (printerRequestLocked(record, wLength, answer)) {
      length = static_cast<int>(answer.size());
      if (length > 0) std::memcpy(data, answer.data(), answer.size());
    } else {
      status = -EPIPE;
    }
  } else if (record.bmRequestType == kVendorOut && record.bRequest == kControllerWrite) {
    // The controller's memory: the data stage lands at wValue.
    record.data.assign(data, data + wLength);
    // The address wraps at 16 bits: with a wValue of 0xFFFF the second byte lands at 0.
    for (std::uint16_t i = 0; i < wLength; ++i)
      controllerMemory_[static_cast<std::uint16_t>(record.wValue + i)] = data[i];
    length = wLength;
  } else {
    status = -EPIPE;
  }
  controls_.push_back(record);
  // The length counts the data stage alone, without the 8 setup bytes. Stalled requests have been
  // recorded as well by this point.
  finishLocked(std::move(urb), status, length);
  // The request that brings the count to zero is answered before the device goes. With a count of
  // 2 the second one still succeeds, and its URB can be reaped afterwards.
  if (controlRequestsBeforeDisconnect_ && --*controlRequestsBeforeDisconnect_ == 0) {
    controlRequestsBeforeDisconnect_.reset();
    vanishLocked();
  }
}

// Takes the first endpoint described with this address, whichever alternate it belongs to; an
// address not described gets the bulk size.
std::uint16_t EmulatedPrinter::packetSizeOf(std::uint8_t endpoint) const {
  for (const sim::Interface &interface : device_.interfaces) {
    for (const sim::Endpoint &described : interface.endpoints) {
      if (described.address == endpoint) return described.maxPacketSize;
    }
  }
  return kBulkPacketSize;
}

// Matches waiting reads with queued packets, oldest read first. It runs after each change that
// could end a read: a new URB, a packet, a halt set or cleared, or streaming switched.
void EmulatedPrinter::deliverInLocked() {
  for (auto it = pendingIn_.begin(); it != pendingIn_.end();) {
    const std::uint8_t endpoint = (*it)->urb().endpoint;
    if (stalled_.count(endpoint)) {
      auto urb = std::move(*it);
      it = pendingIn_.erase(it);
      finishLocked(std::move(urb), -EPIPE, 0);
      continue;
    }
    auto &queue = inQueues_[endpoint];
    const std::uint16_t packetSize = packetSizeOf(endpoint);
    Urb &urb = **it;
    const std::size_t room = static_cast<std::size_t>(urb.urb().buffer_length);
    // A streaming endpoint has a full packet ready for every one the URB has room for.
    if (queue.empty() && streaming_.count(endpoint)) {
      // With 64-byte packets, room for 128 bytes brings two packets. Room for 32 still brings one,
      // by way of the std::max, and that one overflows the URB as it would on a real bus.
      for (std::size_t filled = urb.filled; filled + packetSize <= std::max<std::size_t>(room, packetSize);
           filled += packetSize)
        queue.push_back(Bytes(packetSize, 0x5A));
    }
    // As the host controller fills one URB: packets until a short one, or until it is full; a
    // packet too large for the room left overflows it. Full packets alone leave it waiting for more.
    bool ended = false;
    int status = 0;
    while (!queue.empty() && !ended) {
      const Bytes &packet = queue.front();
      if (packet.size() > room - urb.filled) {
        // Takes what fits and loses the rest, since the packet leaves the queue below. With room
        // for 100 bytes and two packets of 64, the second gives 36 bytes and the URB ends with
        // -EOVERFLOW at a length of 100.
        std::memcpy(urb.buffer() + urb.filled, packet.data(), room - urb.filled);
        urb.filled = room;
        status = -EOVERFLOW;
        ended = true;
      } else {
        if (!packet.empty()) std::memcpy(urb.buffer() + urb.filled, packet.data(), packet.size());
        urb.filled += packet.size();
        // A queued packet may stand for several full ones: 128 bytes at a packet size of 64 count
        // as full. An empty packet is a short one and ends the read.
        const bool full = packetSize > 0 && !packet.empty() && packet.size() % packetSize == 0;
        // In a URB of 512 bytes, a packet of 64 leaves the read waiting and a following one of 10
        // ends it at 74 bytes.
        ended = !full || urb.filled == room;
      }
      queue.pop_front();
    }
    if (!ended) {
      // The URB keeps its place and its filled count, so later packets are appended to what it
      // has.
      ++it;
      continue;
    }
    auto finished = std::move(*it);
    it = pendingIn_.erase(it);
    const int length = static_cast<int>(finished->filled);
    finishLocked(std::move(finished), status, length);
  }
}

// Takes over the URB, so the caller must not use it or references into it afterwards. The status
// is 0 or a negative errno, as usbfs reports it.
void EmulatedPrinter::finishLocked(std::unique_ptr<Urb> urb, int status, int actualLength) {
  urb->urb().status = status;
  urb->urb().actual_length = actualLength;
  // Only its own file reaps it; one whose file has closed is dropped.
  auto file = files_.find(urb->file);
  if (file != files_.end()) file->second.reapable.push_back(std::move(urb));
}

void EmulatedPrinter::reap(UMockdevIoctlClient *client) {
  std::lock_guard lock(mutex_);
  std::deque<std::unique_ptr<Urb>> &reapable = fileLocked(client).reapable;
  // Neither form of the reap waits here: an empty queue gives EAGAIN for both.
  if (reapable.empty()) {
    umockdev_ioctl_client_complete(client, -1, EAGAIN);
    return;
  }
  std::unique_ptr<Urb> urb = std::move(reapable.front());
  reapable.pop_front();
  UMockdevIoctlData *slot = resolveArgument(client, sizeof(void *));
  // Passing the URB's data and not a bare address lets umockdev put the client's own URB address
  // into the slot and send back the status, length and received bytes. It has to be set before the
  // request is completed.
  umockdev_ioctl_data_set_ptr(slot, 0, urb->data);
  g_object_unref(slot);
  umockdev_ioctl_client_complete(client, 0, 0);
}

void EmulatedPrinter::discard(UMockdevIoctlClient *client) {
  UMockdevIoctlData *argument = umockdev_ioctl_client_get_arg(client);
  unsigned long address = 0;
  // For this request the argument is the URB's address itself. It is compared, not followed, so it
  // is read without resolveArgument.
  std::memcpy(&address, argument->data, sizeof address);
  std::lock_guard lock(mutex_);
  for (auto *pending : {&pendingIn_, &pendingOut_}) {
    for (auto it = pending->begin(); it != pending->end(); ++it) {
      if ((*it)->file == client && (*it)->data->client_addr == address) {
        auto urb = std::move(*it);
        pending->erase(it);
        // What an IN URB received before it was discarded stays, as the kernel hands it back.
        const int received = static_cast<int>(urb->filled);
        // Discarding does not remove the URB from the client's view: it becomes reapable with
        // -ENOENT, and the client collects it like any other.
        finishLocked(std::move(urb), -ENOENT, received);
        umockdev_ioctl_client_complete(client, 0, 0);
        return;
      }
    }
  }
  // A URB that finished before the discard arrived is no longer pending and ends up here; it stays
  // reapable with its real result.
  umockdev_ioctl_client_complete(client, -1, EINVAL);
}

}  // namespace ostrel::test
