// Fault injection and the call log, as the registry and its user clients honour them.
#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "RegistryFixture.h"

namespace ostrel::test {
namespace {

// Checks that an injected fault replaces a call's result without side effects, and that calls are
// logged in order with their entry arguments. SetUp attaches a printer, opens its interface,
// fetches a device client that stays closed, and then empties the log. The parameterised suite
// injects one fault per named operation, lets that case's check make the call, and looks for the
// status in the log. The remaining tests cover calls that return objects instead of statuses, and
// the exact contents of the log.
class DiagnosticsTest : public RegistryTest {
 protected:
  void SetUp() override {
    RegistryTest::SetUp();
    device = bus->attach(testPrinter());
    interface = firstInterfaceClient();
    deviceClient_ = firstDeviceClient();
    ASSERT_NE(interface, nullptr);
    ASSERT_NE(deviceClient_, nullptr);
    // The close and read cases rely on the interface being open already; the device itself is left
    // closed for the USBDeviceOpen case.
    ASSERT_EQ((*interface)->USBInterfaceOpen(interface), kIOReturnSuccess);
    // Drops the calls made by the set-up, so that a test comparing the whole log sees only its
    // own.
    platform::clearCallLog();
  }
  void TearDown() override {
    // Comes first so that a fault still in force cannot touch the releases below or reach the next
    // test.
    platform::clearFaults();
    if (interface != nullptr) (*interface)->Release(interface);
    if (deviceClient_ != nullptr) (*deviceClient_)->Release(deviceClient_);
    RegistryTest::TearDown();
  }

  sim::DeviceId device = 0;
  IOUSBInterfaceInterface190 **interface = nullptr;
  IOUSBDeviceInterface **deviceClient_ = nullptr;
};

// One faulted call: it must return the injected status, write none of its out-values, and leave
// the work undone (checked by `undone` after the fault is cleared).
struct FaultCase {
  // Serves three purposes: the operation to fault, the name to look for in the log, and the suffix
  // of the test's name.
  const char *operation;
  // Takes the base fixture because FaultTest is declared only after this type, being parameterised
  // by it. Checks that need the clients cast the reference down to FaultTest.
  std::function<void(DiagnosticsTest &, IOReturn injected)> check;
};

constexpr IOReturn kInjected = kIOReturnNotPermitted;

// Public accessors over the fixture's protected members: the checks are lambdas made in a free
// function and could not reach those members themselves.
class FaultTest : public DiagnosticsTest, public ::testing::WithParamInterface<FaultCase> {
 public:
  IOUSBInterfaceInterface190 **interfaceClient() { return interface; }
  IOUSBDeviceInterface **device_() { return deviceClient_; }
  sim::DeviceId deviceId() const { return device; }
  std::shared_ptr<sim::SimulatedBus> simulator() { return bus; }
};

TEST_P(FaultTest, AnInjectedStatusIsReturnedWithoutDoingTheWork) {
  // The fault has to be in place before the check runs, and the log is read after it. Some checks
  // clear the faults part-way, which must leave the logged calls alone.
  platform::injectFault(GetParam().operation, kInjected);
  GetParam().check(*this, kInjected);
  const std::vector<platform::PlatformCall> log = platform::callLog();
  ASSERT_FALSE(log.empty());
  bool logged = false;
  // The whole log is searched, because a check may make other calls first or repeat the operation
  // successfully afterwards. Name and status must match in the same entry.
  for (const auto &call : log) logged = logged || (call.name == GetParam().operation && call.status == kInjected);
  EXPECT_TRUE(logged) << "the faulted call is logged with the injected status";
}

// The cases seed their out-values with recognisable numbers such as 0xEEEE or 77, so that any
// write by the faulted call shows. Where the call would change state, a follow-up call proves that
// the state did not move.
std::vector<FaultCase> faultCases() {
  return {
      {"IOServiceGetMatchingServices",
       [](DiagnosticsTest &, IOReturn injected) {
         io_iterator_t iterator = 0xEEEE;
         EXPECT_EQ(
             IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching(kIOUSBDeviceClassName), &iterator),
             injected);
         EXPECT_EQ(iterator, 0xEEEEu);
       }},
      {"IOCreatePlugInInterfaceForService",
       [](DiagnosticsTest &, IOReturn injected) {
         io_iterator_t iterator = 0;
         // Only the plug-in call is faulted, so the matching and the iterator step work normally
         // and supply a real service.
         IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching(kIOUSBDeviceClassName), &iterator);
         io_service_t service = IOIteratorNext(iterator);
         IOCFPlugInInterface **plugIn = nullptr;
         // 77 is an arbitrary seed; a score written despite the failure would replace it.
         SInt32 score = 77;
         EXPECT_EQ(IOCreatePlugInInterfaceForService(service, kIOUSBDeviceUserClientTypeID, kIOCFPlugInInterfaceID,
                                                     &plugIn, &score),
                   injected);
         EXPECT_EQ(plugIn, nullptr);
         EXPECT_EQ(score, 77);
         IOObjectRelease(service);
         IOObjectRelease(iterator);
       }},
      {"QueryInterface",
       [](DiagnosticsTest &test, IOReturn injected) {
         auto &self = static_cast<FaultTest &>(test);
         IOUSBInterfaceInterface190 **client = self.interfaceClient();
         // A seed that is only compared, never dereferenced. Being non-null, it also reveals a
         // call that clears the answer.
         void *answer = reinterpret_cast<void *>(0x1);
         // QueryInterface returns an HRESULT, so the injected status is cast to that type for the
         // comparison.
         EXPECT_EQ((*client)->QueryInterface(client, CFUUIDGetUUIDBytes(kIOUSBInterfaceInterfaceID190), &answer),
                   static_cast<HRESULT>(injected));
         EXPECT_EQ(answer, reinterpret_cast<void *>(0x1));
         // A failed query must not leave an extra reference behind: the count is still the one the
         // fixture holds.
         EXPECT_EQ(platform::referenceCount(client), 1u);
       }},
      {"USBInterfaceClose",
       [](DiagnosticsTest &test, IOReturn injected) {
         auto &self = static_cast<FaultTest &>(test);
         IOUSBInterfaceInterface190 **client = self.interfaceClient();
         EXPECT_EQ((*client)->USBInterfaceClose(client), injected);
         platform::clearFaults();
         // The second close succeeds only if the interface is still open, which proves the faulted
         // one did nothing.
         EXPECT_EQ((*client)->USBInterfaceClose(client), kIOReturnSuccess) << "the faulted close closed";
       }},
      {"ReadPipeTO",
       [](DiagnosticsTest &test, IOReturn injected) {
         auto &self = static_cast<FaultTest &>(test);
         IOUSBInterfaceInterface190 **client = self.interfaceClient();
         // A five-byte packet is waiting, so an unfaulted read would change both the size and the
         // buffer.
         self.simulator()->queueIn(self.deviceId(), kIn, sim::Packet(5, 0x77));
         std::array<std::uint8_t, 64> buffer;
         buffer.fill(0xEE);
         UInt32 size = 64;
         EXPECT_EQ((*client)->ReadPipeTO(client, 2, buffer.data(), &size, 100, 100), injected);
         // The size goes in as the buffer's capacity and comes out as the byte count; after the
         // fault it is still the capacity.
         EXPECT_EQ(size, 64u);
         EXPECT_EQ(buffer[0], 0xEE);
         platform::clearFaults();
         EXPECT_EQ((*client)->ReadPipeTO(client, 2, buffer.data(), &size, 100, 100), kIOReturnSuccess);
         // The retry gets all five bytes, so the packet was still queued after the faulted read.
         EXPECT_EQ(size, 5u) << "the faulted read took the packet";
       }},
      {"GetPipeProperties",
       [](DiagnosticsTest &test, IOReturn injected) {
         auto &self = static_cast<FaultTest &>(test);
         IOUSBInterfaceInterface190 **client = self.interfaceClient();
         UInt8 direction = 0xEE, number = 0xEE, type = 0xEE, interval = 0xEE;
         UInt16 size = 0xEEEE;
         EXPECT_EQ((*client)->GetPipeProperties(client, 1, &direction, &number, &type, &size, &interval), injected);
         EXPECT_EQ(direction, 0xEE);
         EXPECT_EQ(number, 0xEE);
         EXPECT_EQ(size, 0xEEEE);
       }},
      {"CreateInterfaceAsyncEventSource",
       [](DiagnosticsTest &test, IOReturn injected) {
         auto &self = static_cast<FaultTest &>(test);
         IOUSBInterfaceInterface190 **client = self.interfaceClient();
         // The exception among these cases: the seed must be overwritten with null instead of
         // surviving.
         CFRunLoopSourceRef source = reinterpret_cast<CFRunLoopSourceRef>(0x1);
         EXPECT_EQ((*client)->CreateInterfaceAsyncEventSource(client, &source), injected);
         // Callers keep the variable whatever the status: a failure leaves no stale value there.
         EXPECT_EQ(source, nullptr);
         EXPECT_EQ((*client)->GetInterfaceAsyncEventSource(client), nullptr) << "no source was made";
       }},
      {"DeviceRequest",
       [](DiagnosticsTest &test, IOReturn injected) {
         auto &self = static_cast<FaultTest &>(test);
         IOUSBDeviceInterface **client = self.device_();
         std::array<std::uint8_t, 18> descriptor{};
         IOUSBDevRequest request{0x80, kUSBRqGetDescriptor, kUSBDeviceDesc << 8, 0, 18, descriptor.data(), 0xEEEE};
         EXPECT_EQ((*client)->DeviceRequest(client, &request), injected);
         EXPECT_EQ(request.wLenDone, 0xEEEEu);
         // A descriptor that had been delivered would start with its length, 18, so a first byte
         // of 0 shows that no data arrived.
         EXPECT_EQ(descriptor[0], 0);
       }},
      {"IORegistryEntryGetParentEntry",
       [](DiagnosticsTest &, IOReturn injected) {
         const std::vector<io_service_t> interfaces = matchingServices(kIOUSBInterfaceClassName);
         ASSERT_FALSE(interfaces.empty());
         io_registry_entry_t parent = 0xEEEE;
         EXPECT_EQ(IORegistryEntryGetParentEntry(interfaces[0], kIOServicePlane, &parent), injected);
         EXPECT_EQ(parent, 0xEEEEu);
         // The services were obtained before the faulted call and are owned by this check, so it
         // releases them itself.
         for (io_service_t interface : interfaces) IOObjectRelease(interface);
       }},
      {"IORegistryEntryGetChildIterator",
       [](DiagnosticsTest &, IOReturn injected) {
         const std::vector<io_service_t> devices = matchingServices(kIOUSBDeviceClassName);
         ASSERT_FALSE(devices.empty());
         io_iterator_t children = 0xEEEE;
         EXPECT_EQ(IORegistryEntryGetChildIterator(devices[0], kIOServicePlane, &children), injected);
         EXPECT_EQ(children, 0xEEEEu);
         for (io_service_t device : devices) IOObjectRelease(device);
       }},
      {"USBDeviceOpen",
       [](DiagnosticsTest &test, IOReturn injected) {
         auto &self = static_cast<FaultTest &>(test);
         IOUSBDeviceInterface **client = self.device_();
         EXPECT_EQ((*client)->USBDeviceOpen(client), injected);
         // The set-up never opened the device, so a close that finds nothing open proves the
         // faulted open had no effect.
         EXPECT_EQ((*client)->USBDeviceClose(client), kIOReturnNotOpen) << "the faulted open opened";
       }},
  };
}

// The operation name becomes the test's name, so it must be unique among the cases and contain
// only characters that gtest accepts there.
INSTANTIATE_TEST_SUITE_P(Operations, FaultTest, ::testing::ValuesIn(faultCases()),
                         [](const auto &named) { return std::string(named.param.operation); });

// These calls have no status to return, so the fault shows as a null pointer, or as 0 for a
// service handle.
TEST_F(DiagnosticsTest, ObjectMakersReturnNullWhenFaulted) {
  platform::injectFault("IOServiceMatching", kInjected);
  EXPECT_EQ(IOServiceMatching(kIOUSBDeviceClassName), nullptr);
  platform::injectFault("IONotificationPortCreate", kInjected);
  EXPECT_EQ(IONotificationPortCreate(kIOMasterPortDefault), nullptr);
  platform::injectFault("IOIteratorNext", kInjected);
  io_iterator_t iterator = 0;
  ASSERT_EQ(IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching(kIOUSBDeviceClassName), &iterator),
            kIOReturnSuccess);
  EXPECT_EQ(IOIteratorNext(iterator), 0u);
  platform::clearFaults();
  // Only one device is attached. Had the faulted step consumed it, this call would return 0.
  io_service_t first = IOIteratorNext(iterator);
  EXPECT_NE(first, 0u) << "the faulted step did not move the iterator";
  IOObjectRelease(first);
  IOObjectRelease(iterator);
}

TEST_F(DiagnosticsTest, TransfersAreLoggedWithTheirArgumentsOnEntry) {
  bus->queueIn(device, kIn, sim::Packet(5, 0x77));
  std::array<std::uint8_t, 64> buffer{};
  UInt32 size = 64;
  ASSERT_EQ((*interface)->ReadPipeTO(interface, 2, buffer.data(), &size, 2000, 50), kIOReturnSuccess);
  std::uint8_t bytes[] = {1, 2, 3};
  ASSERT_EQ((*interface)->WritePipeTO(interface, 1, bytes, 3, 5000, 50), kIOReturnSuccess);
  // The first read set the size to 5, so it is restored to the full capacity for the next call.
  size = 64;
  // Pipe 9 does not exist. The call fails by itself, with no fault injected, and must be logged
  // all the same.
  EXPECT_EQ((*interface)->ReadPipeTO(interface, 9, buffer.data(), &size, 10, 20), kIOUSBUnknownPipeErr);

  const std::vector<platform::PlatformCall> reads = calls("ReadPipeTO");
  ASSERT_EQ(reads.size(), 2u);
  // The order is pipe, size, then the two timeouts. The size is 64 although the read left 5 in the
  // caller's variable, so the arguments are recorded before the transfer.
  EXPECT_EQ(reads[0].args, (std::vector<std::int64_t>{2, 64, 2000, 50}));  // the size as it came in
  EXPECT_EQ(reads[0].status, kIOReturnSuccess);
  EXPECT_EQ(reads[1].args, (std::vector<std::int64_t>{9, 64, 10, 20}));
  EXPECT_EQ(reads[1].status, kIOUSBUnknownPipeErr);
  const std::vector<platform::PlatformCall> writes = calls("WritePipeTO");
  ASSERT_EQ(writes.size(), 1u);
  // A write logs the byte count, 3, and not the bytes themselves.
  EXPECT_EQ(writes[0].args, (std::vector<std::int64_t>{1, 3, 5000, 50}));
}

TEST_F(DiagnosticsTest, RegistryCallsAreLoggedInOrderWithTheirArguments) {
  std::array<std::uint8_t, 18> descriptor{};
  IOUSBDevRequest request{0x80, kUSBRqGetDescriptor, 0x0100, 0x0409, 18, descriptor.data(), 0};
  ASSERT_EQ((*deviceClient_)->DeviceRequest(deviceClient_, &request), kIOReturnSuccess);
  io_iterator_t iterator = 0;
  ASSERT_EQ(IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching(kIOUSBInterfaceClassName), &iterator),
            kIOReturnSuccess);
  io_service_t service = IOIteratorNext(iterator);
  IOObjectRelease(service);
  IOObjectRelease(iterator);

  // The full sequence, with nothing before it because SetUp emptied the log. The two releases at
  // the end are the service and then the iterator.
  const std::vector<std::string> expected = {"DeviceRequest",  "IOServiceMatching", "IOServiceGetMatchingServices",
                                             "IOIteratorNext", "IOObjectRelease",   "IOObjectRelease"};
  EXPECT_EQ(names(), expected);
  const std::vector<platform::PlatformCall> requests = calls("DeviceRequest");
  ASSERT_EQ(requests.size(), 1u);
  // Logged as request type, request, value, index and length; the 6 is GET_DESCRIPTOR. The buffer
  // and wLenDone are not among the arguments.
  EXPECT_EQ(requests[0].args, (std::vector<std::int64_t>{0x80, 6, 0x0100, 0x0409, 18}));
  EXPECT_EQ(calls("IOServiceMatching").at(0).text, kIOUSBInterfaceClassName);
  // Handles are logged by value, so a step or a release can be traced to the object it was made
  // on.
  EXPECT_EQ(calls("IOIteratorNext").at(0).args, (std::vector<std::int64_t>{iterator}));
  EXPECT_EQ(calls("IOObjectRelease").at(0).args, (std::vector<std::int64_t>{service}));
}

}  // namespace
}  // namespace ostrel::test
