// The device scenarios of the sweep: the strings, the controller reset, the device list and the
// arrival monitor.
#include <set>
#include <string>
#include <vector>

#include "DeviceTestSupport.h"
#include "Scenario.h"

namespace ostrel::test::sweep {
namespace {

constexpr UInt32 kOtherMakerLocation = 0x14180000;
constexpr UInt32 kSecondLocation = 0x14200000;
constexpr UInt32 kThirdLocation = 0x14300000;
constexpr UInt16 kSecondProduct = 0x0102;
constexpr UInt16 kResetRegister = 0x7F92;

std::u16string text(const Owned<CFMutableStringRef> &string) { return units(string.get()); }

// Text that a getter appended: the device's string, or nothing when the getter could not read
// it; never a part of it or another string.
Verdict sameTextOrNothing(const Run &run, const std::u16string &got, const std::u16string &wanted) {
  // With an empty `wanted` this is the only way to pass, so a device without the string must yield
  // no text at all.
  if (got == wanted) return done();
  // A missing text is excused only when the run is not clean. A partial one such as "OST" equals
  // neither the string nor nothing, so it fails in every run.
  if (got.empty() && !run.clean()) return done();
  return notDone("the text is not the device's string");
}

// A pointer can be non-null and still name a client that was released, hence the count as well.
// The null test has to come first.
bool liveDevice(IOUSBDeviceInterface **device) { return device != nullptr && platform::referenceCount(device) > 0; }

// One identity value read straight from a device user client.
template <typename Value>
Value valueOf(IOUSBDeviceInterface **device, IOReturn (*IOUSBDeviceInterface::*getter)(void *, Value *)) {
  // Stays zero if the getter writes nothing, and the getter's status is dropped. The values the
  // callers compare with are all nonzero, so a failed read cannot pass for a match. `*device` is
  // the function table that `getter` picks from, while `device` itself goes along as the first
  // argument.
  Value value = 0;
  ((*device)->*getter)(device, &value);
  return value;
}

// ---- strings ----

class Strings : public Scenario {
 public:
  void prepare(sim::SimulatedBus &bus) override { bus.attach(testPrinter()); }

  void play(Run &run) override {
    UsbConfigurationHandle device = CreateUsbConfiguration(kVendor, kProduct);
    UsbConfigurationGetSerialNumber(device, serial_.get());
    // No status is taken from the three getters, so success is given as true and the text alone
    // decides.
    run.report("serial number", true, [&] { return sameTextOrNothing(run, text(serial_), u"OST0001"); });
    UsbConfigurationGetProductString(device, product_.get());
    run.report("product string", true, [&] { return sameTextOrNothing(run, text(product_), u"Ostrel Desk Printer"); });
    device->GetDeviceManufacturerString(manufacturer_.get());
    run.report("manufacturer string", true, [&] { return sameTextOrNothing(run, text(manufacturer_), u"Ostrel"); });
    ReleaseUsbConfiguration(device);
  }

 private:
  // Each getter has a string of its own: they append, so in a shared one the second text would
  // follow the first and neither comparison would hold.
  Owned<CFMutableStringRef> serial_ = mutableString();
  Owned<CFMutableStringRef> product_ = mutableString();
  Owned<CFMutableStringRef> manufacturer_ = mutableString();
};

// ---- controller reset ----

class ControllerReset : public Scenario {
 public:
  void prepare(sim::SimulatedBus &bus) override {
    // Borrowed, not owned: play() reads the register writes back through it, so the bus has to
    // outlive the scenario's run.
    bus_ = &bus;
    printer_ = bus.attach(testPrinter());
  }

  void play(Run &run) override {
    UsbConfigurationHandle device = CreateUsbConfiguration(kVendor, kProduct);
    const IOReturn opened = UsbConfigurationOpen(device);
    if (run.report("open device", opened == kIOReturnSuccess, [&] {
          return liveDevice(currentDevice(device)) ? done() : notDone("there is no current device");
        })) {
      const IOReturn reset = device->DownloadToDevice();
      run.report("controller reset", reset == kIOReturnSuccess, [&] {
        // Two writes of one byte to the same register, 1 and then 0. The whole record is compared,
        // so a missing, additional or swapped write fails.
        const std::vector<std::pair<std::uint16_t, sim::Packet>> wanted{{kResetRegister, {1}}, {kResetRegister, {0}}};
        return bus_->controllerWrites(printer_) == wanted ? done() : notDone("the controller was not held and let run");
      });
      // Stands inside the branch, so the close answers an open that was reported as done; the
      // release below happens on both paths.
      UsbConfigurationClose(device);
    }
    ReleaseUsbConfiguration(device);
  }

 private:
  sim::SimulatedBus *bus_ = nullptr;
  sim::DeviceId printer_ = 0;
};

// ---- device list ----

// The list of one maker's devices, with a device of another maker between them: its count, the
// search by serial number, the product strings read through the cursor, and the narrowing to
// one product. The second printer has no product string but keeps a string at the index where
// the first printer has its product string.
class DeviceList : public Scenario {
 public:
  void prepare(sim::SimulatedBus &bus) override {
    bus.attach(testPrinter());
    // Has the product ID of the first printer and is attached between the two, so only a
    // comparison of the vendor ID keeps it out of the list.
    sim::Device other = testPrinter(kProduct, kOtherMakerLocation);
    other.vendorId = 0x0BAD;
    other.serialNumber = "BAD0001";
    bus.attach(other);
    sim::Device second = testPrinter(kSecondProduct, kSecondLocation);
    second.product.clear();
    second.serialNumber = "OST0002";
    const sim::DeviceId secondId = bus.attach(second);
    // A raw string descriptor: total length 10, type 3, then four UTF-16 units with the low byte
    // first, 2 + 4 * 2 = 10. A getter that used the first printer's index on this device would
    // append "extr", which sameTextOrNothing() rejects because nothing is wanted here.
    bus.setStringDescriptor(secondId, kProductIndexOfFirst, {10, 3, 'e', 0, 'x', 0, 't', 0, 'r', 0});
  }

  void play(Run &run) override {
    UsbDeviceListHandle list = CreateUsbDeviceList(kVendor, 0, 0);
    run.report("list", true, [&] {
      return everyElement(list, "a device of another maker is in the list",
                          [](auto d) { return valueOf(d, &IOUSBDeviceInterface::GetDeviceVendor) == kVendor; });
    });

    // Null unless the search fills it in, which is how its success is told. The serial number
    // looked for is that of the second printer, hence the location expected below.
    UsbInterfaceHandle found = nullptr;
    UsbDeviceListGetInterfaceHandleWithSerialNumber(list, &found, serial_.get(), 7);
    run.report("find by serial number", found != nullptr, [&] {
      UInt32 location = 0;
      UsbInterfaceGetLocationID(found, &location);
      return location == kSecondLocation ? done() : notDone("the interface is another device's");
    });

    UInt16 count = 0;
    UsbDeviceListGetNumberOfDevicesFound(list, &count);
    // A count that could not be read stays 0 and skips the loop. The second limit keeps the index
    // within the three strings made for it, whatever count the list gives.
    for (UInt16 index = 0; index < count && index < products_.size(); ++index) {
      UsbConfigurationHandle cursor = nullptr;
      UsbDeviceListGetUsbDeviceConfiguration(list, &cursor, static_cast<SInt16>(index));
      UsbConfigurationGetProductString(cursor, products_[index].get());
      run.report("product string #" + std::to_string(index), true, [&] {
        IOUSBDeviceInterface **device = currentDevice(cursor);
        // Has to precede the location read, which calls through the device's function table.
        if (!liveDevice(device)) return notDone("the cursor stands at no device");
        // The wanted text is chosen by location, not by index: if the first printer was passed
        // over, index 0 holds the second one, whose text must be empty.
        const UInt32 location = valueOf(device, &IOUSBDeviceInterface::GetLocationID);
        return sameTextOrNothing(run, text(products_[index]),
                                 location == kLocation ? u"Ostrel Desk Printer" : std::u16string());
      });
    }

    UsbDeviceListRetainInList(list, kept_.get());
    run.report("retain", true, [&] {
      return everyElement(list, "a device of another product stayed",
                          [](auto d) { return valueOf(d, &IOUSBDeviceInterface::GetDeviceProduct) == kSecondProduct; });
    });
    ReleaseDeviceList(list);
  }

 private:
  static constexpr std::uint8_t kProductIndexOfFirst = 2;

  // Gives the checks the list's own array. The member is named through a derived class, which
  // protected access requires, but the resulting member pointer has the base's type and so applies
  // to a plain list without a cast.
  struct Peek : OstrelUsbDeviceList {
    static CFMutableArrayRef devices(const OstrelUsbDeviceList &list) { return list.*(&Peek::mDevices); }
  };

  // Judges what is in the list, not how much: a null or an empty array passes, and so does a list
  // that lacks a printer. The checks of one element run in a fixed order, because `test` calls
  // through the device and needs a live one.
  template <typename Test>
  static Verdict everyElement(UsbDeviceListHandle list, const char *otherwise, Test test) {
    CFMutableArrayRef devices = Peek::devices(*list);
    std::set<const void *> seen;
    for (CFIndex i = 0; devices != nullptr && i < CFArrayGetCount(devices); ++i) {
      auto *device = static_cast<IOUSBDeviceInterface **>(const_cast<void *>(CFArrayGetValueAtIndex(devices, i)));
      if (!liveDevice(device)) return notDone("an element is no live user client");
      // insert() reports false for a pointer already met, so a duplicate means the same user
      // client twice, not two clients at one location.
      if (!seen.insert(device).second) return notDone("a device is in the list twice");
      if (!test(device)) return notDone(otherwise);
    }
    return done();
  }

  Owned<CFStringRef> serial_ = cfString("OST0002");
  Owned<CFArrayRef> kept_ = productIdArray({kSecondProduct});
  // Owned cannot be copied, which rules out an initializer list or a fill with one value; the
  // strings are moved in one by one.
  std::vector<Owned<CFMutableStringRef>> products_ = [] {
    std::vector<Owned<CFMutableStringRef>> strings;
    for (int i = 0; i < 3; ++i) strings.push_back(mutableString());
    return strings;
  }();
};

// ---- monitor ----

// A printer present before the notification, one attached while it is installed, and one
// attached after it was destroyed.
class Monitor : public Scenario {
 public:
  // Only one Monitor may exist at a time, since either end of its life overwrites the shared
  // pointer. A copy would clear it on destruction while the original still needed it, so copying
  // is deleted.
  Monitor() { current = this; }
  ~Monitor() override { current = nullptr; }
  Monitor(const Monitor &) = delete;
  Monitor &operator=(const Monitor &) = delete;

  void prepare(sim::SimulatedBus &bus) override {
    bus_ = &bus;
    bus.attach(testPrinter());
  }

  void play(Run &run) override {
    const bool installed = UsbMonitorMonitorDevice(kVendor, kProduct, &arrived, this) == 1;
    run.report("monitor", installed, [&] {
      // The first callback is made within the installing call, before any run loop is served, and
      // carries no refCon; it must report exactly the printer that was already there.
      if (arrivals_.empty() || arrivals_[0].refCon != nullptr) return notDone("the first callback was not made");
      return arrivals_[0].locations == std::vector<UInt32>{kLocation} ? done()
                                                                      : notDone("the present printer was not reported");
    });
    // Callbacks from here on belong to the later printer, so the search below starts at this index
    // and cannot take the first report for the second.
    const std::size_t before = arrivals_.size();
    bus_->attach(testPrinter(kProduct, kSecondLocation));
    // Arrivals are delivered through the run loop, so without this turn the callback could not
    // have come yet when it is judged.
    serveRunLoop();
    run.report("arrival", installed, [&] {
      for (std::size_t i = before; i < arrivals_.size(); ++i) {
        if (arrivals_[i].refCon == this && arrivals_[i].locations == std::vector<UInt32>{kSecondLocation}) {
          return done();
        }
      }
      return notDone("the printer attached later was not reported");
    });

    UsbMonitorDestroyNotification();
    run.expect(
        "destroy",
        [] {
          return OstrelUsbMonitor::gNotifyPort == nullptr && OstrelUsbMonitor::gRunLoopSource == nullptr &&
                 OstrelUsbMonitor::gNotifIter == 0;
        },
        "the monitor is not idle");
    // Counted after the destruction and before the attach, so one more entry can only be a
    // callback that came too late.
    const std::size_t destroyedAt = arrivals_.size();
    bus_->attach(testPrinter(kProduct, kThirdLocation));
    serveRunLoop();
    run.expect(
        "destroy", [&] { return arrivals_.size() == destroyedAt; }, "a callback came after the notification ended");
  }

 private:
  struct Arrival {
    void *refCon;
    std::vector<UInt32> locations;
  };

  // The caller's callback drains the iterator; its own platform calls are not swept.
  static void arrived(void *refCon, io_iterator_t iterator) {
    FaultsPaused paused;
    Arrival arrival{refCon, {}};
    // Draining to the end also arms the IOKit notification for the next arrival; stopping early
    // would leave later printers unreported.
    while (io_service_t service = IOIteratorNext(iterator)) {
      // Stays 0 when the property is missing, which matches none of the expected locations. The
      // number is read as signed and cast back below, which keeps its 32 bits.
      SInt32 location = 0;
      if (CFTypeRef value = IORegistryEntryCreateCFProperty(service, CFSTR("locationID"), kCFAllocatorDefault, 0)) {
        CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt32Type, &location);
        CFRelease(value);
      }
      arrival.locations.push_back(static_cast<UInt32>(location));
      IOObjectRelease(service);
    }
    current->arrivals_.push_back(std::move(arrival));
  }

  // The monitor's first call comes with a NULL refCon, so the callback finds the scenario here.
  inline static Monitor *current = nullptr;
  sim::SimulatedBus *bus_ = nullptr;
  std::vector<Arrival> arrivals_;
};

// The row holds a maker, not an object, so each call gives a scenario with empty strings and no
// arrivals left from an earlier run.
template <typename Kind>
ScenarioRow row(const char *name) {
  return {name, [] { return std::make_unique<Kind>(); }};
}

}  // namespace

std::vector<ScenarioRow> deviceScenarios() {
  return {row<Strings>("Strings"), row<ControllerReset>("ControllerReset"), row<DeviceList>("DeviceList"),
          row<Monitor>("Monitor")};
}

}  // namespace ostrel::test::sweep
