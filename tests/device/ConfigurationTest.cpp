// The device object: finding a device by exact identity, stepping, opening and closing, the
// device class, reaching its vendor-specific interface, and what it gives back.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "DeviceTestSupport.h"

namespace ostrel::test {
namespace {

constexpr UInt16 kOtherProduct = 0x0202;

class ConfigurationTest : public SimulatorTest {
 protected:
  void SetUp() override {
    SimulatorTest::SetUp();
    start = platform::liveObjects();
  }
  void expectNothingLeft() const { expectSameLiveObjects(start); }
  platform::LiveObjects start;
};

struct SearchCase {
  const char *name;
  UInt16 vendorId;
  UInt16 productId;
  bool found;
};

class FindDeviceTest : public ConfigurationTest, public ::testing::WithParamInterface<SearchCase> {};

// 0 and 0xFFFF are plain values: a search for them finds only devices that carry them.
TEST_P(FindDeviceTest, MatchesVendorAndProductExactly) {
  const SearchCase &row = GetParam();
  bus->attach(deviceWith(kVendor, kProduct, locationFor(0), "A"));
  bus->attach(deviceWith(0x0000, kOtherProduct, locationFor(1), "B"));
  bus->attach(deviceWith(0xFFFF, 0xFFFF, locationFor(2), "C"));

  OstrelUsbConfiguration device(0, 0);
  IOUSBDeviceInterface **found = device.FindDevice(row.vendorId, row.productId);
  EXPECT_EQ(found != nullptr, row.found);
  EXPECT_EQ(currentDevice(device), found);
  if (found != nullptr) {
    EXPECT_EQ(device.GetDeviceVendor(), row.vendorId);
    EXPECT_EQ(device.GetDeviceProduct(), row.productId);
  }
}

INSTANTIATE_TEST_SUITE_P(Identities, FindDeviceTest,
                         ::testing::Values(SearchCase{"Exact", kVendor, kProduct, true},
                                           SearchCase{"VendorZeroIsAValue", 0x0000, kOtherProduct, true},
                                           SearchCase{"VendorZeroIsNoWildcard", 0x0000, kProduct, false},
                                           SearchCase{"ProductZeroIsNoWildcard", kVendor, 0x0000, false},
                                           SearchCase{"AllOnesIsAValue", 0xFFFF, 0xFFFF, true},
                                           SearchCase{"AllOnesIsNoWildcard", 0xFFFF, kProduct, false},
                                           SearchCase{"ProductOfAnotherVendor", kVendor, kOtherProduct, false}),
                         [](const auto &row) { return std::string(row.param.name); });

// A failed vendor read leaves the previous device's vendor in the variable; the search must not
// take the other maker's device for the one it looks for.
TEST_F(ConfigurationTest, ADeviceWhoseVendorCannotBeReadIsPassedOver) {
  bus->attach(deviceWith(kVendor, kOtherProduct, locationFor(0), "SAME MAKER"));
  bus->attach(deviceWith(0x1234, kProduct, locationFor(1), "OTHER MAKER"));
  // Every vendor read after the first fails, the confirmation's included.
  platform::injectFault("GetDeviceVendor", kIOReturnNotResponding, platform::FaultSchedule{1, 0});
  OstrelUsbConfiguration device(kVendor, kProduct);
  platform::clearFaults();
  EXPECT_EQ(currentDevice(device), nullptr);
}

TEST_F(ConfigurationTest, ConstructorWithAZeroIdMakesNoSearch) {
  bus->attach(testPrinter());
  UsbConfigurationHandle handle = CreateUsbConfiguration(kVendor, 0);
  platform::clearCallLog();
  UInt16 vendor = 0xAAAA;
  UInt8 deviceClass = 0xAA;
  EXPECT_EQ(UsbConfigurationGetVendorId(handle, &vendor), 0);
  EXPECT_EQ(vendor, 0);
  EXPECT_EQ(UsbConfigurationGetDeviceClass(handle, &deviceClass), 0);
  EXPECT_EQ(deviceClass, 0);
  UInt32 location = 0xAAAA;
  EXPECT_EQ(UsbConfigurationGetLocationID(handle, &location), 0u);
  EXPECT_EQ(location, 0u);
  // Nothing to open: said so, and stored, rather than the success the matching left.
  EXPECT_EQ(UsbConfigurationOpen(handle), kIOReturnNoDevice);
  EXPECT_EQ(handle->GetStatus(), kIOReturnNoDevice);
  EXPECT_TRUE(names().empty());
  ReleaseUsbConfiguration(handle);
  expectNothingLeft();
}

TEST_F(ConfigurationTest, SearchStopsAtFirstOfTwoAndStepsToAnyNextDevice) {
  bus->attach(deviceWith(kVendor, kProduct, locationFor(0), "FIRST"));
  bus->attach(deviceWith(0x1234, 0x5678, locationFor(1), "OTHER"));
  bus->attach(deviceWith(kVendor, kProduct, locationFor(2), "SECOND"));
  OstrelUsbConfiguration device(kVendor, kProduct);
  auto serial = [&device] {
    auto text = mutableString();
    device.GetDeviceSerialNumberString(text.get());
    return units(text.get());
  };
  ASSERT_NE(currentDevice(device), nullptr);
  EXPECT_EQ(serial(), u"FIRST");
  // The search rewinds, so it stops at the same device again.
  ASSERT_NE(device.FindDevice(kVendor, kProduct), nullptr);
  EXPECT_EQ(serial(), u"FIRST");
  // A step does not filter.
  ASSERT_NE(device.GetNextDevice(), nullptr);
  EXPECT_EQ(device.GetDeviceVendor(), 0x1234);
  ASSERT_NE(device.GetNextDevice(), nullptr);
  EXPECT_EQ(serial(), u"SECOND");
  EXPECT_EQ(device.GetNextDevice(), nullptr);
  EXPECT_EQ(device.GetNextDevice(), nullptr);
}

// Every step gives back the client and the service it leaves, so a search over many devices
// holds only the one it stopped at.
TEST_F(ConfigurationTest, SearchHoldsOnlyTheDeviceFound) {
  for (unsigned n = 0; n < 4; ++n)
    bus->attach(deviceWith(kVendor, static_cast<UInt16>(0x0100 + n), locationFor(n), "S"));
  {
    OstrelUsbConfiguration device(kVendor, 0x0103);
    ASSERT_NE(currentDevice(device), nullptr);
    EXPECT_EQ(platform::liveObjects().userClients, start.userClients + 1);
    EXPECT_EQ(platform::referenceCount(currentDevice(device)), 1u);
    EXPECT_EQ(device.FindDevice(kVendor, 0x0999), nullptr);
    EXPECT_EQ(platform::liveObjects().userClients, start.userClients);
  }
  expectNothingLeft();
}

// GetDeviceConfiguration is the query half of a step: without a plug-in to query it leaves no
// current device, and the client it held is given back rather than lost.
TEST_F(ConfigurationTest, QueryStepWithoutPlugInGivesTheDeviceBack) {
  bus->attach(testPrinter());
  OstrelUsbConfiguration device(kVendor, kProduct);
  ASSERT_NE(currentDevice(device), nullptr);
  EXPECT_EQ(platform::liveObjects().userClients, start.userClients + 1);
  EXPECT_EQ(device.GetDeviceConfiguration(), nullptr);
  EXPECT_EQ(currentDevice(device), nullptr);
  EXPECT_EQ(platform::liveObjects().userClients, start.userClients);
}

TEST_F(ConfigurationTest, DeviceClassIsTheDeviceDescriptorsNotAnInterfaces) {
  struct Row {
    std::uint8_t deviceClass;
  };
  for (Row row : {Row{0}, Row{0xEF}, Row{0xFF}}) {
    SCOPED_TRACE(int{row.deviceClass});
    bus = std::make_shared<sim::SimulatedBus>();
    sim::useSimulatedBus(bus);
    bus->attach(deviceWith(kVendor, kProduct, kLocation, "S", {7}, row.deviceClass));
    UsbConfigurationHandle handle = CreateUsbConfiguration(kVendor, kProduct);
    UInt8 deviceClass = 0x55;
    EXPECT_EQ(UsbConfigurationGetDeviceClass(handle, &deviceClass), row.deviceClass);
    EXPECT_EQ(deviceClass, row.deviceClass);
    ReleaseUsbConfiguration(handle);
  }
}

// A device without interfaces has its location too: the device's own client tells it.
TEST_F(ConfigurationTest, LocationComesFromTheDeviceItselfWithOrWithoutInterfaces) {
  bus->attach(deviceWith(kVendor, kProduct, locationFor(0), "A"));
  bus->attach(deviceWith(kVendor, kOtherProduct, locationFor(1), "B", {}));
  for (const auto &[product, location] :
       {std::pair{kProduct, locationFor(0)}, std::pair{kOtherProduct, locationFor(1)}}) {
    UsbConfigurationHandle handle = CreateUsbConfiguration(kVendor, product);
    UInt32 written = 0;
    EXPECT_EQ(UsbConfigurationGetLocationID(handle, &written), location);
    EXPECT_EQ(written, location);
    ReleaseUsbConfiguration(handle);
  }
  OstrelUsbConfiguration device(kVendor, kProduct);
  platform::injectFault("GetLocationID", kIOReturnNotResponding);
  EXPECT_EQ(device.GetLocationID(), 0u);
  EXPECT_EQ(device.GetStatus(), kIOReturnNotResponding);
}

TEST_F(ConfigurationTest, FindDeviceInterfaceGivesTheEmbeddedObjectAtTheVendorInterface) {
  bus->attach(deviceWith(kVendor, kProduct, kLocation, "S", {7, 255}));
  UsbConfigurationHandle handle = CreateUsbConfiguration(kVendor, kProduct);
  UsbInterfaceHandle first = nullptr;
  ASSERT_NE(UsbConfigurationFindDeviceInterface(handle, &first), nullptr);
  UInt8 interfaceClass = 0;
  EXPECT_EQ(UsbInterfaceGetDeviceClass(first, &interfaceClass), 255);
  const platform::LiveObjects afterFirst = platform::liveObjects();

  // The same address again, with a new client in place of the first and no iterator left behind.
  UsbInterfaceHandle second = nullptr;
  EXPECT_EQ(UsbConfigurationFindDeviceInterface(handle, &second), first);
  EXPECT_EQ(second, first);
  EXPECT_EQ(platform::liveObjects().userClients, afterFirst.userClients);
  EXPECT_EQ(platform::liveObjects().ioObjects, afterFirst.ioObjects);

  EXPECT_EQ(count("CreateInterfaceIterator"), 2u);
  EXPECT_EQ(UsbInterfaceOpen(second), kIOReturnSuccess);
  UsbInterfaceClose(second);
  ReleaseUsbConfiguration(handle);
  expectNothingLeft();
}

// The embedded handle is an interface handle like any other: it opens and exchanges bytes.
TEST_F(ConfigurationTest, EmbeddedInterfaceHandleExchangesBytes) {
  const sim::DeviceId id = bus->attach(deviceWith(kVendor, kProduct, kLocation, "S", {255}));
  bus->setResponder(id, 0x01, 0x82, [](const std::vector<std::uint8_t> &received) {
    sim::Packet answer(received.rbegin(), received.rend());
    return std::vector<sim::Packet>{answer};
  });
  UsbConfigurationHandle handle = CreateUsbConfiguration(kVendor, kProduct);
  UsbInterfaceHandle interface = nullptr;
  ASSERT_NE(UsbConfigurationFindDeviceInterface(handle, &interface), nullptr);
  const UInt8 bytes[] = {'A', 'B', 'C'};
  Owned<CFDataRef> request(CFDataCreate(kCFAllocatorDefault, bytes, sizeof bytes));
  Owned<CFMutableDataRef> response(CFDataCreateMutable(kCFAllocatorDefault, 0));
  EXPECT_EQ(UsbInterfaceSendDataAndReturnResponse(interface, request.get(), response.get(), 0, 1000), kIOReturnSuccess);
  ASSERT_EQ(CFDataGetLength(response.get()), 3);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(CFDataGetBytePtr(response.get())), 3), "CBA");
  ReleaseUsbConfiguration(handle);
  request.reset();
  response.reset();
  expectNothingLeft();
}

TEST_F(ConfigurationTest, FindDeviceInterfaceWithoutSuchInterfaceOrDeviceIsNull) {
  bus->attach(testPrinter());  // printer class only
  UsbConfigurationHandle handle = CreateUsbConfiguration(kVendor, kProduct);
  UsbInterfaceHandle interface = reinterpret_cast<UsbInterfaceHandle>(&handle);
  EXPECT_EQ(UsbConfigurationFindDeviceInterface(handle, &interface), nullptr);
  EXPECT_EQ(interface, nullptr);
  EXPECT_NE(handle->FindDeviceInterface(7), nullptr);  // the class asked for decides
  ReleaseUsbConfiguration(handle);

  UsbConfigurationHandle absent = CreateUsbConfiguration(kVendor, kOtherProduct);
  const IOReturn status = absent->GetStatus();
  platform::clearCallLog();
  EXPECT_EQ(UsbConfigurationFindDeviceInterface(absent, &interface), nullptr);
  EXPECT_EQ(absent->GetStatus(), status);
  EXPECT_TRUE(names().empty());
  ReleaseUsbConfiguration(absent);
  expectNothingLeft();
}

// A failed iterator creation must not hand out the interface found by an earlier call.
TEST_F(ConfigurationTest, FailedInterfaceIteratorFindsNothing) {
  bus->attach(deviceWith(kVendor, kProduct, kLocation, "S", {7, 255}));
  OstrelUsbConfiguration device(kVendor, kProduct);
  ASSERT_NE(device.FindDeviceInterface(255), nullptr);
  platform::injectFault("CreateInterfaceIterator", kIOReturnNoMemory);
  EXPECT_EQ(device.FindDeviceInterface(255), nullptr);
  EXPECT_EQ(device.GetStatus(), kIOReturnNoMemory);
  ASSERT_NE(device.FindDeviceInterface(255), nullptr);
}

TEST_F(ConfigurationTest, CloseKeepsStatusAndDeviceAndReleaseClosesAnOpenDevice) {
  bus->attach(testPrinter());
  UsbConfigurationHandle handle = CreateUsbConfiguration(kVendor, kProduct);
  ASSERT_EQ(UsbConfigurationOpen(handle), kIOReturnSuccess);
  platform::injectFault("GetDeviceProduct", kIOReturnNotResponding);
  UInt16 product = 0;
  EXPECT_EQ(UsbConfigurationGetProductId(handle, &product), kProduct);  // the stored value
  ASSERT_EQ(handle->GetStatus(), kIOReturnNotResponding);
  UsbConfigurationClose(handle);
  EXPECT_EQ(handle->GetStatus(), kIOReturnNotResponding);
  EXPECT_NE(currentDevice(handle), nullptr);
  // Closed: it opens again, and another object can open it once this one has closed it.
  EXPECT_EQ(UsbConfigurationOpen(handle), kIOReturnSuccess);
  UsbConfigurationHandle other = CreateUsbConfiguration(kVendor, kProduct);
  EXPECT_EQ(UsbConfigurationOpen(other), kIOReturnExclusiveAccess);
  platform::clearCallLog();
  ReleaseUsbConfiguration(handle);
  // The device first, then the embedded interface object's iterator, then the base's iterator
  // and service.
  EXPECT_EQ(names(), (std::vector<std::string>{"USBDeviceClose", "Release", "IOObjectRelease", "IOObjectRelease",
                                               "IOObjectRelease"}));
  EXPECT_EQ(UsbConfigurationOpen(other), kIOReturnSuccess);
  ReleaseUsbConfiguration(other);
  ReleaseUsbConfiguration(nullptr);
  expectNothingLeft();
}

TEST_F(ConfigurationTest, InitializeTakesAClientFromOutside) {
  bus->attach(testPrinter());
  OstrelUsbConfiguration source(kVendor, kProduct);
  IOUSBDeviceInterface **client = currentDevice(source);
  ASSERT_NE(client, nullptr);
  (*client)->AddRef(client);
  {
    OstrelUsbConfiguration device(0, 0);
    EXPECT_EQ(device.Initialize(client), &device);
    EXPECT_EQ(device.GetDeviceProduct(), kProduct);
    EXPECT_EQ(platform::referenceCount(client), 2u);
  }
  // Released with the object that was given it.
  EXPECT_EQ(platform::referenceCount(client), 1u);

  OstrelUsbConfiguration empty(0, 0);
  EXPECT_EQ(empty.Initialize(nullptr), &empty);
  platform::clearCallLog();
  EXPECT_EQ(empty.Open(), kIOReturnNoDevice);
  EXPECT_EQ(empty.GetDeviceVendor(), 0);
  EXPECT_TRUE(names().empty());
}

// ---- no current device: failure, not success ----

// Ways to be left without a current device, most of them with a stored status of success.
struct NoDeviceCase {
  const char *name;
  std::function<std::unique_ptr<OstrelUsbConfiguration>(sim::SimulatedBus &)> arrange;
  IOReturn statusBefore;
};

// The operations that act on the current device and report a status.
struct DeviceOperation {
  const char *name;
  std::function<IOReturn(OstrelUsbConfiguration &)> run;
};

class NoDeviceTest : public ConfigurationTest, public ::testing::WithParamInterface<NoDeviceCase> {};

TEST_P(NoDeviceTest, OpeningAndResettingReportNoDeviceAndStoreIt) {
  const NoDeviceCase &row = GetParam();
  const std::vector<DeviceOperation> operations = {
      {"Open", [](OstrelUsbConfiguration &device) { return device.Open(); }},
      {"UsbConfigurationOpen", [](OstrelUsbConfiguration &device) { return UsbConfigurationOpen(&device); }},
      {"WaitForDeviceToOpen", [](OstrelUsbConfiguration &device) { return device.WaitForDeviceToOpen(3); }},
      {"DownloadToDevice", [](OstrelUsbConfiguration &device) { return device.DownloadToDevice(); }},
  };
  for (const DeviceOperation &operation : operations) {
    SCOPED_TRACE(operation.name);
    bus = std::make_shared<sim::SimulatedBus>();
    sim::useSimulatedBus(bus);
    bus->attach(testPrinter());
    std::unique_ptr<OstrelUsbConfiguration> device = row.arrange(*bus);
    ASSERT_EQ(currentDevice(*device), nullptr);
    ASSERT_EQ(device->GetStatus(), row.statusBefore);
    platform::clearCallLog();
    const unsigned long sleptBefore = slept();
    CaptureStdout();
    CaptureStderr();
    const IOReturn result = operation.run(*device);
    const std::string err = GetCapturedStderr();
    const std::string out = GetCapturedStdout();

    EXPECT_EQ(result, kIOReturnNoDevice);
    EXPECT_EQ(device->GetStatus(), kIOReturnNoDevice);
    EXPECT_TRUE(names().empty()) << "a platform call without a device";
    EXPECT_EQ(slept(), sleptBefore) << "no device is no reason to wait";
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "") << "no write was refused";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ways, NoDeviceTest,
    ::testing::Values(NoDeviceCase{"ConstructedWithAZeroId",
                                   [](sim::SimulatedBus &) {
                                     return std::make_unique<OstrelUsbConfiguration>(kVendor, 0);
                                   },
                                   kIOReturnSuccess},
                      NoDeviceCase{"SearchFoundNothing",
                                   [](sim::SimulatedBus &) {
                                     return std::make_unique<OstrelUsbConfiguration>(kVendor, kOtherProduct);
                                   },
                                   kIOReturnSuccess},
                      NoDeviceCase{"InitializedWithNull",
                                   [](sim::SimulatedBus &) {
                                     auto device = std::make_unique<OstrelUsbConfiguration>(kVendor, kProduct);
                                     device->Initialize(nullptr);
                                     return device;
                                   },
                                   kIOReturnSuccess},
                      NoDeviceCase{"GivenUpAfterARefusedReset",
                                   [](sim::SimulatedBus &onBus) {
                                     auto device = std::make_unique<OstrelUsbConfiguration>(kVendor, kProduct);
                                     device->Open();
                                     onBus.failVendorRequests(onBus.devices().front(), kIOReturnNotResponding);
                                     CaptureStderr();
                                     device->DownloadToDevice();
                                     GetCapturedStderr();
                                     return device;
                                   },
                                   kIOReturnNotResponding}),
    [](const auto &row) { return std::string(row.param.name); });

// ---- replacing the current device ----

// The client that Initialize replaces was the object's own: it is given back, not lost.
TEST_F(ConfigurationTest, InitializeReleasesTheClientItReplaces) {
  bus->attach(testPrinter());
  bus->attach(testPrinter(kOtherProduct, 0x14200000));
  OstrelUsbConfiguration source(kVendor, kOtherProduct);
  IOUSBDeviceInterface **given = currentDevice(source);
  ASSERT_NE(given, nullptr);
  {
    OstrelUsbConfiguration device(kVendor, kProduct);
    IOUSBDeviceInterface **own = currentDevice(device);
    ASSERT_NE(own, nullptr);
    ASSERT_EQ(device.Open(), kIOReturnSuccess);
    const std::size_t clientsBefore = platform::liveObjects().userClients;
    (*given)->AddRef(given);
    platform::clearCallLog();
    EXPECT_EQ(device.Initialize(given), &device);
    EXPECT_EQ(count("Release"), 1u);
    EXPECT_EQ(platform::liveObjects().userClients, clientsBefore - 1);
    EXPECT_EQ(currentDevice(device), given);
    // Released last, the replaced client closed its device: another object can open it.
    OstrelUsbConfiguration other(kVendor, kProduct);
    EXPECT_EQ(other.Open(), kIOReturnSuccess);

    // The same client again is no replacement: nothing is given back.
    platform::clearCallLog();
    EXPECT_EQ(device.Initialize(given), &device);
    EXPECT_TRUE(names().empty());
    EXPECT_EQ(platform::referenceCount(given), 2u);
    EXPECT_EQ(device.GetDeviceProduct(), kOtherProduct);
  }
  EXPECT_EQ(platform::referenceCount(given), 1u);
}

}  // namespace
}  // namespace ostrel::test
