/*
 * Keeps the books for the registry tests: a snapshot of the live object counts is taken once the
 * simulator is set up, and compared with the counts at the end before the simulator goes. The
 * client helpers go from a service to a plug-in to a user client and drop all but the client, so
 * the caller owes exactly one Release. The two derived fixtures build on this order: they set up
 * after the base and give back their own objects before it counts. Notification callbacks are
 * recorded in a static list that is emptied for each test.
 */
#include "RegistryFixture.h"

namespace ostrel::test {

void RegistryTest::SetUp() {
  SimulatorTest::SetUp();
  // Taken after the base set-up, so that anything it creates belongs to the baseline and is not
  // reported as left behind.
  atStart = platform::liveObjects();
}

void RegistryTest::TearDown() {
  const platform::LiveObjects now = platform::liveObjects();
  EXPECT_EQ(now.ioObjects, atStart.ioObjects) << "io objects left alive";
  EXPECT_EQ(now.plugIns, atStart.plugIns) << "plug-ins left alive";
  EXPECT_EQ(now.userClients, atStart.userClients) << "user clients left alive";
  SimulatorTest::TearDown();
}

void RegistryTest::releaseAll(const std::vector<io_service_t> &objects) {
  for (io_service_t object : objects) IOObjectRelease(object);
}

namespace {

// The shared path for both kinds of client. Its checks are non-fatal because it returns a value,
// so each failure has to be carried on as a null pointer. The plug-in is released on success and
// on a failed query alike, and the client keeps its own reference.
template <typename Client>
Client **userClient(io_service_t service, CFUUIDRef type, CFUUIDRef interfaceId) {
  IOCFPlugInInterface **plugIn = nullptr;
  SInt32 score = 0;
  EXPECT_EQ(IOCreatePlugInInterfaceForService(service, type, kIOCFPlugInInterfaceID, &plugIn, &score),
            kIOReturnSuccess);
  if (plugIn == nullptr) return nullptr;
  Client **client = nullptr;
  EXPECT_EQ((*plugIn)->QueryInterface(plugIn, CFUUIDGetUUIDBytes(interfaceId), reinterpret_cast<LPVOID *>(&client)),
            S_OK);
  (*plugIn)->Release(plugIn);
  return client;
}

}  // namespace

IOUSBInterfaceInterface190 **RegistryTest::interfaceClient(io_service_t service) {
  return userClient<IOUSBInterfaceInterface190>(service, kIOUSBInterfaceUserClientTypeID,
                                                kIOUSBInterfaceInterfaceID190);
}

IOUSBDeviceInterface **RegistryTest::deviceClient(io_service_t service) {
  return userClient<IOUSBDeviceInterface>(service, kIOUSBDeviceUserClientTypeID, kIOUSBDeviceInterfaceID);
}

IOUSBInterfaceInterface190 **RegistryTest::firstInterfaceClient() {
  std::vector<io_service_t> interfaces = matchingServices(kIOUSBInterfaceClassName);
  EXPECT_FALSE(interfaces.empty());
  // The expectation above does not stop the function, so an empty list needs its own branch before
  // front() is called.
  IOUSBInterfaceInterface190 **client = interfaces.empty() ? nullptr : interfaceClient(interfaces.front());
  releaseAll(interfaces);
  return client;
}

IOUSBDeviceInterface **RegistryTest::firstDeviceClient() {
  std::vector<io_service_t> devices = matchingServices(kIOUSBDeviceClassName);
  EXPECT_FALSE(devices.empty());
  IOUSBDeviceInterface **client = devices.empty() ? nullptr : deviceClient(devices.front());
  releaseAll(devices);
  return client;
}

long RegistryTest::numberProperty(io_service_t service, const char *key) {
  // The key is known only at run time, which rules out CFSTR, so a string is created and released
  // as soon as the lookup is done.
  CFStringRef name = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
  CFTypeRef value = IORegistryEntryCreateCFProperty(service, name, kCFAllocatorDefault, 0);
  CFRelease(name);
  if (value == nullptr) return -1;
  SInt64 number = -1;
  // A property of another type leaves `number` at -1, so the caller cannot tell it from a missing
  // one.
  if (CFGetTypeID(value) == CFNumberGetTypeID())
    CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt64Type, &number);
  CFRelease(value);
  return static_cast<long>(number);
}

void PrinterInterfaceTest::SetUp() {
  RegistryTest::SetUp();
  device = bus->attach(testPrinter());
  // Needs the printer attached on the line above; without it there is no interface service to make
  // a client from.
  client = firstInterfaceClient();
  ASSERT_NE(client, nullptr);
}

void PrinterInterfaceTest::TearDown() {
  // TearDown runs even after a fatal failure in SetUp, so the client may be null. It has to go
  // before the base class counts user clients.
  if (client != nullptr) (*client)->Release(client);
  RegistryTest::TearDown();
}

// Static because the callback is a plain function pointer with no object to write to; hence the
// clear() in SetUp.
std::vector<Notice> NotificationPortTest::notices;

void NotificationPortTest::SetUp() {
  RegistryTest::SetUp();
  notices.clear();
  port = IONotificationPortCreate(kIOMasterPortDefault);
  ASSERT_NE(port, nullptr);
  source = IONotificationPortGetRunLoopSource(port);
  ASSERT_NE(source, nullptr);
  // Ties delivery to this thread: callbacks run only while it runs its loop in the default mode.
  CFRunLoopAddSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
}

void NotificationPortTest::TearDown() {
  // The iterator is 0 if no notification was added or if the test released it and reset the
  // member. It goes before the port, and both go before the base class counts io objects.
  if (iterator != 0) IOObjectRelease(iterator);
  if (port != nullptr) IONotificationPortDestroy(port);
  RegistryTest::TearDown();
}

void NotificationPortTest::notified(void *refCon, io_iterator_t iterator) {
  // Only records and does not drain the iterator, so the notification stays disarmed until the
  // test drains it.
  notices.push_back({refCon, iterator, std::this_thread::get_id()});
}

CFMutableDictionaryRef NotificationPortTest::matching(const char *className, SInt32 vendor, SInt32 product) {
  CFMutableDictionaryRef dictionary = IOServiceMatching(className);
  CFNumberRef vendorNumber = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &vendor);
  CFNumberRef productNumber = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &product);
  CFDictionarySetValue(dictionary, CFSTR(kUSBVendorID), vendorNumber);
  CFDictionarySetValue(dictionary, CFSTR(kUSBProductID), productNumber);
  // The dictionary retains the values set in it, so the local references are dropped here.
  CFRelease(vendorNumber);
  CFRelease(productNumber);
  return dictionary;
}

CFRunLoopRunResult NotificationPortTest::runOnce() { return CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, true); }

}  // namespace ostrel::test
