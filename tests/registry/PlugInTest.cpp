// Plug-ins and the user clients they make: type checks, COM reference counting, and how user
// clients describe themselves.
#include <gtest/gtest.h>

#include <string>

#include "RegistryFixture.h"

namespace ostrel::test {
namespace {

using PlugInTest = RegistryTest;

// The two flags pick between two known IDs each: the interface user client type or the device one,
// and a non-plug-in ID or kIOCFPlugInInterfaceID. `name` ends up as the suffix of the generated
// test name, so each row needs a unique one of letters and digits.
struct TypeCase {
  const char *name;
  const char *serviceClass;
  bool deviceUserClientType;
  bool plugInInterfaceType;
  IOReturn expected;
};

// RegistryTest supplies the bus and the counts in `atStart`; WithParamInterface is mixed in
// because that fixture takes no parameter itself.
class PlugInTypeTest : public RegistryTest, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(PlugInTypeTest, TheUserClientTypeMustFitTheService) {
  bus->attach(testPrinter());
  std::vector<io_service_t> found = matchingServices(GetParam().serviceClass);
  // One printer gives exactly one service of either class, so found[0] is the service the row is
  // about.
  ASSERT_EQ(found.size(), 1u);
  CFUUIDRef type = GetParam().deviceUserClientType ? kIOUSBDeviceUserClientTypeID : kIOUSBInterfaceUserClientTypeID;
  CFUUIDRef interfaceType = GetParam().plugInInterfaceType ? kIOCFPlugInInterfaceID : kIOUSBDeviceInterfaceID;
  IOCFPlugInInterface **plugIn = nullptr;
  SInt32 score = -1;
  EXPECT_EQ(IOCreatePlugInInterfaceForService(found[0], type, interfaceType, &plugIn, &score), GetParam().expected);
  // Counts are compared with `atStart`, not with zero. Release returning 0 shows that the caller
  // held the only reference, and it has to happen here because TearDown compares the plug-in count
  // again.
  if (GetParam().expected == kIOReturnSuccess) {
    ASSERT_NE(plugIn, nullptr);
    EXPECT_EQ(platform::liveObjects().plugIns, atStart.plugIns + 1);
    EXPECT_EQ((*plugIn)->Release(plugIn), 0u);
  } else {
    // A refused call has to leave no trace: the out pointer stays null and no plug-in was made on
    // the way.
    EXPECT_EQ(plugIn, nullptr);
    EXPECT_EQ(platform::liveObjects().plugIns, atStart.plugIns);
  }
  releaseAll(found);
}

// The first four rows keep the plug-in interface ID right and vary only the fit between service
// and type. In the last row the type fits the service, so the refusal can come only from the
// requested interface ID.
INSTANTIATE_TEST_SUITE_P(
    Types, PlugInTypeTest,
    ::testing::Values(TypeCase{"DeviceForDevice", kIOUSBDeviceClassName, true, true, kIOReturnSuccess},
                      TypeCase{"InterfaceForDevice", kIOUSBDeviceClassName, false, true, kIOReturnUnsupported},
                      TypeCase{"InterfaceForInterface", kIOUSBInterfaceClassName, false, true, kIOReturnSuccess},
                      TypeCase{"DeviceForInterface", kIOUSBInterfaceClassName, true, true, kIOReturnUnsupported},
                      TypeCase{"NotAPlugInInterface", kIOUSBInterfaceClassName, false, false, kIOReturnUnsupported}),
    [](const auto &named) { return std::string(named.param.name); });

TEST_F(PlugInTest, NoPlugInForAnIteratorOrAStaleService) {
  const sim::DeviceId id = bus->attach(testPrinter());
  std::vector<io_service_t> found = matchingServices(kIOUSBInterfaceClassName);
  ASSERT_EQ(found.size(), 1u);
  IOCFPlugInInterface **plugIn = nullptr;
  SInt32 score = 0;
  // Object 0 names nothing and is a bad argument. The handle used after the detach is still held
  // by this test, so it gets kIOReturnNoDevice instead: a real object whose device has gone.
  EXPECT_EQ(
      IOCreatePlugInInterfaceForService(0, kIOUSBInterfaceUserClientTypeID, kIOCFPlugInInterfaceID, &plugIn, &score),
      kIOReturnBadArgument);
  bus->detach(id);
  EXPECT_EQ(IOCreatePlugInInterfaceForService(found[0], kIOUSBInterfaceUserClientTypeID, kIOCFPlugInInterfaceID,
                                              &plugIn, &score),
            kIOReturnNoDevice);
  // `plugIn` is shared by both refused calls, so this one check covers them both.
  EXPECT_EQ(plugIn, nullptr);
  // The handle to the departed service still counts as a live io object until it is released.
  releaseAll(found);
}

TEST_F(PlugInTest, QueryInterfaceMakesOneUserClientWithOneReference) {
  bus->attach(testPrinter());
  std::vector<io_service_t> found = matchingServices(kIOUSBInterfaceClassName);
  IOCFPlugInInterface **plugIn = nullptr;
  SInt32 score = 0;
  ASSERT_EQ(IOCreatePlugInInterfaceForService(found[0], kIOUSBInterfaceUserClientTypeID, kIOCFPlugInInterfaceID,
                                              &plugIn, &score),
            kIOReturnSuccess);
  // The baseline for the checks below: if QueryInterface handed out the plug-in itself, this count
  // would rise to 2 and no user client would be made.
  EXPECT_EQ(platform::referenceCount(plugIn), 1u);

  IOUSBInterfaceInterface190 **client = nullptr;
  ASSERT_EQ((*plugIn)->QueryInterface(plugIn, CFUUIDGetUUIDBytes(kIOUSBInterfaceInterfaceID190),
                                      reinterpret_cast<LPVOID *>(&client)),
            S_OK);
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(platform::referenceCount(client), 1u);
  EXPECT_EQ(platform::referenceCount(plugIn), 1u);  // the plug-in is not what was returned
  EXPECT_EQ(platform::liveObjects().userClients, atStart.userClients + 1);

  // The device interface ID is not this plug-in's to give.
  void *wrong = reinterpret_cast<void *>(0x1);
  // `wrong` starts as a non-null dummy, so finding null afterwards proves that the refused query
  // cleared it. The unchanged user client count shows that nothing was made and then dropped.
  EXPECT_EQ((*plugIn)->QueryInterface(plugIn, CFUUIDGetUUIDBytes(kIOUSBDeviceInterfaceID), &wrong), E_NOINTERFACE);
  EXPECT_EQ(wrong, nullptr);
  EXPECT_EQ(platform::liveObjects().userClients, atStart.userClients + 1);

  // The user client outlives its plug-in.
  EXPECT_EQ((*plugIn)->Release(plugIn), 0u);
  // The pointer is no longer called through from here on; only its count is asked for, and 0 is
  // the expected answer once the last reference has gone.
  EXPECT_EQ(platform::referenceCount(plugIn), 0u);
  UInt8 interfaceClass = 0;
  // A real call through the client, made after the plug-in's last Release, is what shows the
  // independence. The expected 7 is the USB printer class.
  EXPECT_EQ((*client)->GetInterfaceClass(client, &interfaceClass), kIOReturnSuccess);
  EXPECT_EQ(interfaceClass, 7);

  // QueryInterface for its own ID adds a reference and returns itself; AddRef and Release count.
  IOUSBInterfaceInterface190 **same = nullptr;
  ASSERT_EQ((*client)->QueryInterface(client, CFUUIDGetUUIDBytes(kIOUSBInterfaceInterfaceID190),
                                      reinterpret_cast<LPVOID *>(&same)),
            S_OK);
  EXPECT_EQ(same, client);
  // The count runs 1 from creation, 2 after the QueryInterface above, 3 after AddRef, then 2, 1
  // and 0 through the three Releases. Adding a reference anywhere in this sequence needs one more
  // Release and shifts every expected number.
  EXPECT_EQ((*client)->AddRef(client), 3u);
  EXPECT_EQ((*client)->Release(client), 2u);
  EXPECT_EQ((*client)->Release(client), 1u);
  // Still one object: references to the same client do not add to the live count, which falls only
  // with the last Release.
  EXPECT_EQ(platform::liveObjects().userClients, atStart.userClients + 1);
  EXPECT_EQ((*client)->Release(client), 0u);
  EXPECT_EQ(platform::referenceCount(client), 0u);
  EXPECT_EQ(platform::liveObjects().userClients, atStart.userClients);
  releaseAll(found);
}

TEST_F(PlugInTest, DeviceClientAnswersOnlyItsOwnInterfaceId) {
  bus->attach(testPrinter());
  // The helper has already released the service and the plug-in, so the client is all this test
  // has to give back.
  IOUSBDeviceInterface **client = firstDeviceClient();
  ASSERT_NE(client, nullptr);
  // A non-null dummy, so that the null check after the refusal means the call wrote to it.
  void *answer = reinterpret_cast<void *>(0x1);
  EXPECT_EQ((*client)->QueryInterface(client, CFUUIDGetUUIDBytes(kIOUSBInterfaceInterfaceID190), &answer),
            E_NOINTERFACE);
  EXPECT_EQ(answer, nullptr);
  ASSERT_EQ((*client)->QueryInterface(client, CFUUIDGetUUIDBytes(kIOUSBDeviceInterfaceID), &answer), S_OK);
  EXPECT_EQ(answer, client);
  // One reference from creation and one from the successful query, hence the two Releases that
  // follow; with only one, TearDown would report a user client left alive.
  EXPECT_EQ(platform::referenceCount(client), 2u);
  (*client)->Release(client);
  (*client)->Release(client);
}

TEST_F(PlugInTest, AnArrayOfUserClientsShowsWhichDeviceEachIs) {
  bus->attach(testPrinter());
  IOUSBDeviceInterface **device = firstDeviceClient();
  IOUSBInterfaceInterface190 **interface = firstInterfaceClient();
  ASSERT_NE(device, nullptr);
  ASSERT_NE(interface, nullptr);
  // Null callbacks make the array store bare pointers without retaining or releasing them.
  // Releasing the array therefore leaves both clients alive, and each is released separately at
  // the end.
  CFMutableArrayRef clients = CFArrayCreateMutable(kCFAllocatorDefault, 0, nullptr);
  CFArrayAppendValue(clients, device);
  CFArrayAppendValue(clients, interface);

  CFStringRef description = CFCopyDescription(clients);
  ASSERT_NE(description, nullptr);
  char text[2048] = {};
  // CFStringGetCString fails when the text and its terminator do not fit, so a description that
  // outgrows the buffer stops the test here instead of failing the searches below with cut-off
  // text.
  ASSERT_TRUE(CFStringGetCString(description, text, sizeof text, kCFStringEncodingUTF8));
  const std::string shown = text;
  char address[32];
  // The address is formatted with %p and searched for as one string with the identity, so the
  // match ties vendor, product and location to this very client and not just to some entry of the
  // array.
  std::snprintf(address, sizeof address, "%p", static_cast<void *>(device));
  EXPECT_NE(
      shown.find(std::string("IOUSBDeviceInterface ") + address + " vendor 0x3A5C product 0x0101 location 0x14100000"),
      std::string::npos)
      << shown;
  EXPECT_NE(shown.find("IOUSBInterfaceInterface190 "), std::string::npos) << shown;
  EXPECT_NE(shown.find("interface 0"), std::string::npos) << shown;

  CFRelease(description);
  CFRelease(clients);
  (*device)->Release(device);
  (*interface)->Release(interface);
}

}  // namespace
}  // namespace ostrel::test
