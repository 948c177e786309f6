// The simulated bus under the registry, as the library reaches it: services, a user client's
// transfers and the call log.
#include <thread>

#include "OstrelUsbXface/OstrelUsbXface.h"
#include "SimulatorFixture.h"

namespace ostrel::test {
namespace {

class RegistryViewTest : public SimulatorTest {
 protected:
  // The services found are references this function has to give back. The count can still be taken
  // afterwards, because releasing them does not shorten the vector.
  std::size_t serviceCount(const char *className) {
    std::vector<io_service_t> found = matchingServices(className);
    for (io_service_t service : found) IOObjectRelease(service);
    return found.size();
  }
  // The user client of the first interface service, opened.
  IOUSBInterfaceInterface190 **openFirstInterface() {
    // The path is service, plug-in, interface client. The caller owns the client that comes back
    // and ends with closeAndRelease(); a null result means that no service matched or a step gave
    // nothing.
    std::vector<io_service_t> found = matchingServices(kIOUSBInterfaceClassName);
    if (found.empty()) return nullptr;
    IOCFPlugInInterface **plugIn = nullptr;
    SInt32 score = 0;
    EXPECT_EQ(IOCreatePlugInInterfaceForService(found.front(), kIOUSBInterfaceUserClientTypeID, kIOCFPlugInInterfaceID,
                                                &plugIn, &score),
              kIOReturnSuccess);
    // The services are released before the null check, so that the early return does not leak
    // them.
    for (io_service_t service : found) IOObjectRelease(service);
    if (plugIn == nullptr) return nullptr;
    IOUSBInterfaceInterface190 **client = nullptr;
    (*plugIn)->QueryInterface(plugIn, CFUUIDGetUUIDBytes(kIOUSBInterfaceInterfaceID190),
                              reinterpret_cast<LPVOID *>(&client));
    (*plugIn)->Release(plugIn);
    // A failed open is recorded as a test failure, but the client is still returned, so the caller
    // can release it.
    if (client != nullptr) {
      EXPECT_EQ((*client)->USBInterfaceOpen(client), kIOReturnSuccess);
    }
    return client;
  }
  static void closeAndRelease(IOUSBInterfaceInterface190 **client) {
    (*client)->USBInterfaceClose(client);
    (*client)->Release(client);
  }
};

TEST_F(RegistryViewTest, EmptySimulatedBusHasNoServices) {
  // The count of 1 before the switch shows that the zeros afterwards come from changing the bus,
  // not from a device that was never visible.
  bus->attach(testPrinter());
  ASSERT_EQ(serviceCount(kIOUSBDeviceClassName), 1u);
  sim::useSimulatedBus(nullptr);
  EXPECT_EQ(serviceCount(kIOUSBDeviceClassName), 0u);
  EXPECT_EQ(serviceCount(kIOUSBInterfaceClassName), 0u);
}

TEST_F(RegistryViewTest, SamplePrinterAnswersThroughTheInterfaceClient) {
  auto sample = sim::SimulatedBus::samplePrinter();
  sim::useSimulatedBus(sample);
  EXPECT_EQ(serviceCount(kIOUSBDeviceClassName), 1u);
  // One service for each of the sample's two interfaces. The exchange below uses the first: pipe
  // numbers count its endpoints from 1, so pipe 1 is the OUT endpoint and pipe 2 the IN endpoint.
  EXPECT_EQ(serviceCount(kIOUSBInterfaceClassName), 2u);

  IOUSBInterfaceInterface190 **client = openFirstInterface();
  ASSERT_NE(client, nullptr);
  char request[] = "STATUS?";
  // 7 is the length of the text without its final NUL, which is not part of the request.
  ASSERT_EQ((*client)->WritePipeTO(client, 1, request, 7, 5000, 50), kIOReturnSuccess);
  char answer[64] = {};
  UInt32 size = sizeof answer;
  ASSERT_EQ((*client)->ReadPipeTO(client, 2, answer, &size, 2000, 50), kIOReturnSuccess);
  EXPECT_EQ(std::string(answer, size), "READY");
  closeAndRelease(client);
}

TEST_F(RegistryViewTest, TimeoutCostsVirtualTimeAndShowsInTheCallLog) {
  bus->attach(testPrinter());
  IOUSBInterfaceInterface190 **client = openFirstInterface();
  ASSERT_NE(client, nullptr);
  platform::clearCallLog();
  char answer[64];
  UInt32 size = sizeof answer;
  EXPECT_EQ((*client)->ReadPipeTO(client, 2, answer, &size, 2000, 50), kIOUSBTransactionTimeout);
  // A read that times out leaves the size as it was passed in, so it must not be taken for a count
  // of bytes received.
  EXPECT_EQ(size, sizeof answer);
  EXPECT_EQ(bus->virtualTimeMs(), 50u);  // the completion bound runs out first
  auto reads = calls("ReadPipeTO");
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].status, kIOUSBTransactionTimeout);
  // The logged arguments are the pipe, the size as passed in, the no-data bound and the completion
  // bound.
  EXPECT_EQ(reads[0].args, (std::vector<std::int64_t>{2, 64, 2000, 50}));
  closeAndRelease(client);
}

TEST_F(RegistryViewTest, DevicesComeAndGoFromAnotherThread) {
  // Joining before the next step orders the attach ahead of the lookup and makes reading `first`
  // free of a race. What is tried is a call from another thread, not two calls at once.
  sim::DeviceId first = 0;
  std::thread plugIn([&] { first = bus->attach(testPrinter()); });
  plugIn.join();
  EXPECT_EQ(serviceCount(kIOUSBDeviceClassName), 1u);
  IOUSBInterfaceInterface190 **client = openFirstInterface();
  ASSERT_NE(client, nullptr);

  // The client stays open while its device goes away: reads then report kIOReturnNoDevice, and the
  // client must still be closed and released.
  std::thread unplug([&] { bus->detach(first); });
  unplug.join();
  EXPECT_EQ(serviceCount(kIOUSBDeviceClassName), 0u);
  char answer[64];
  UInt32 size = sizeof answer;
  EXPECT_EQ((*client)->ReadPipeTO(client, 2, answer, &size, 100, 0), kIOReturnNoDevice);
  closeAndRelease(client);
}

// A printer whose bulk IN endpoint has packet size 0 and keeps "sending": on its own the bus
// would answer every read at once with an empty packet.
sim::Device printerWithEmptyInPipe() {
  sim::Device device = testPrinter();
  // Endpoint order decides the pipe numbers, so OUT stays pipe 1 with packets of 64 bytes and the
  // empty IN endpoint is pipe 2.
  device.interfaces.at(0).endpoints = {{kOut, kUSBBulk, 64, 0}, {kIn, kUSBBulk, 0, 0}};
  return device;
}

TEST_F(RegistryViewTest, PipeOfPacketSizeZeroRefusesReadsAndStillTakesWrites) {
  const sim::DeviceId id = bus->attach(printerWithEmptyInPipe());
  bus->setStreaming(id, kIn, true);
  IOUSBInterfaceInterface190 **client = openFirstInterface();
  ASSERT_NE(client, nullptr);

  char answer[64] = {};
  UInt32 size = sizeof answer;
  EXPECT_EQ((*client)->ReadPipeTO(client, 2, answer, &size, 100, 0), kIOReturnUnsupported);
  EXPECT_EQ(size, sizeof answer);
  CFRunLoopSourceRef source = nullptr;
  // IOKit refuses asynchronous calls on a client without an event source, so one is made first;
  // otherwise the refusal below could have that cause instead of the packet size.
  ASSERT_EQ((*client)->CreateInterfaceAsyncEventSource(client, &source), kIOReturnSuccess);
  EXPECT_EQ((*client)->ReadPipeAsync(
                client, 2, answer, sizeof answer, [](void *, IOReturn, void *) {}, nullptr),
            kIOReturnUnsupported);
  char request[] = "STATUS?";
  EXPECT_EQ((*client)->WritePipeTO(client, 1, request, 7, 100, 0), kIOReturnSuccess);
  // The write reached the device, so the refusal belongs to the one pipe and not to the whole
  // interface.
  EXPECT_EQ(bus->writes(id, kOut).size(), 1u);
  closeAndRelease(client);
}

TEST_F(RegistryViewTest, LibraryReadOnAPipeOfPacketSizeZeroEnds) {
  const sim::DeviceId id = bus->attach(printerWithEmptyInPipe());
  bus->setStreaming(id, kIn, true);
  UsbInterfaceHandle handle = CreateUsbInterface(kVendor, kProduct, 7);
  ASSERT_NE(handle, nullptr);
  ASSERT_EQ(UsbInterfaceOpen(handle), kIOReturnSuccess);
  // A capacity of 0 means that the data may grow without a limit, so its length of 0 at the end
  // shows that nothing was appended.
  CFMutableDataRef data = CFDataCreateMutable(kCFAllocatorDefault, 0);
  // A budget of many tries: each read used to end empty and full at once, so the loop went on.
  EXPECT_EQ(UsbInterfaceRead(handle, data, 60000, 0), 0);
  // UsbInterfaceRead gives 0 above; this call returns the status and so shows that the pipe was
  // refused.
  EXPECT_EQ(UsbInterfaceReadTO(handle, data, 100, 0), kIOReturnUnsupported);
  EXPECT_EQ(CFDataGetLength(data), 0);
  CFRelease(data);
  ReleaseUsbInterface(handle);
}

}  // namespace
}  // namespace ostrel::test
