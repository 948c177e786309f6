// Descriptor requests, the strings built from string descriptors, and the controller reset.
#include <gtest/gtest.h>

#include <functional>

#include "DeviceTestSupport.h"

namespace ostrel::test {
namespace {

// The address that the reset writes go to. It is sent as the value field of the vendor request, so
// the tests find it as the third recorded argument and as the key of each controller write.
constexpr UInt16 kCpuControl = 0x7F92;
// Request type for host to device, vendor, addressed to the device itself. It is 64 bits wide so
// that it fits straight into the recorded argument lists.
constexpr std::int64_t kVendorOut = 0x40;

class DeviceRequestsTest : public SimulatorTest {
 protected:
  void SetUp() override {
    SimulatorTest::SetUp();
    id = bus->attach(testPrinter());
    device = std::make_unique<OstrelUsbConfiguration>(kVendor, kProduct);
    ASSERT_NE(currentDevice(*device), nullptr);
  }
  // The string index that the device descriptor gives at the offset.
  std::uint8_t stringIndex(std::size_t offset) {
    UInt8 descriptor[18] = {};
    EXPECT_EQ(device->GetDescriptor(kUSBDeviceDesc, 0, 0, descriptor, sizeof descriptor), 18u);
    return descriptor[offset];
  }
  std::vector<platform::PlatformCall> requests() const { return calls("DeviceRequest"); }

  sim::DeviceId id = 0;
  std::unique_ptr<OstrelUsbConfiguration> device;
};

TEST_F(DeviceRequestsTest, GetDescriptorSendsTheStandardRequestAndReportsTheCount) {
  UInt8 descriptor[18] = {};
  platform::clearCallLog();
  EXPECT_EQ(device->GetDescriptor(kUSBDeviceDesc, 0, 0, descriptor, sizeof descriptor), 18u);
  ASSERT_EQ(requests().size(), 1u);
  // Request type 0x80 is device to host, 6 is GET_DESCRIPTOR, and the value holds the descriptor
  // type in its high byte and the index in its low byte: type 1, index 0 gives 0x0100. Language 0
  // and the length 18 follow.
  EXPECT_EQ(requests()[0].args, (std::vector<std::int64_t>{0x80, 6, 0x0100, 0, 18}));
  EXPECT_EQ(descriptor[0], 18);
  EXPECT_EQ(descriptor[1], kUSBDeviceDesc);
  // USB sends 16-bit fields low byte first. The shift binds tighter than the OR, so no parentheses
  // are needed.
  EXPECT_EQ(descriptor[8] | descriptor[9] << 8, kVendor);
  EXPECT_EQ(descriptor[10] | descriptor[11] << 8, kProduct);

  // No device matches this pair, so both reads must return 0 without a single platform call, not
  // merely without a control request.
  OstrelUsbConfiguration absent(0, 0);
  platform::clearCallLog();
  EXPECT_EQ(absent.GetDescriptor(kUSBDeviceDesc, 0, 0, descriptor, sizeof descriptor), 0u);
  UInt8 buffer[256] = {};
  EXPECT_EQ(absent.GetStringDescriptor(3, 0, buffer), 0u);
  EXPECT_TRUE(names().empty());
}

// How the raw bytes of a string descriptor, as the device answers them, become text.
struct StringCase {
  const char *name;
  sim::Packet descriptor;
  std::uint32_t transferLimit;  // 0: none
  std::u16string text;
  std::size_t requests;  // device descriptor, string header, whole string
};

class StringAssemblyTest : public DeviceRequestsTest, public ::testing::WithParamInterface<StringCase> {};

TEST_P(StringAssemblyTest, AppendsOneUnitPerTwoBytesTransferred) {
  const StringCase &row = GetParam();
  // Read while transfers are still unlimited and before the log is cleared, so that this extra
  // request neither fails nor enters the count.
  const std::uint8_t serialIndex = stringIndex(16);
  ASSERT_NE(serialIndex, 0);
  // The row's bytes replace the serial number string, so the ordinary getter path reads them.
  bus->setStringDescriptor(id, serialIndex, row.descriptor);
  // A limit below 18 would cut the device descriptor short too, and then no string is asked for.
  if (row.transferLimit != 0) bus->limitControlTransfers(id, row.transferLimit);
  auto text = mutableString();
  platform::clearCallLog();
  UsbConfigurationGetSerialNumber(device.get(), text.get());
  EXPECT_EQ(units(text.get()), row.text);
  EXPECT_EQ(requests().size(), row.requests);
}

INSTANTIATE_TEST_SUITE_P(
    Descriptors, StringAssemblyTest,
    ::testing::Values(StringCase{"EvenLength", {8, 3, 'A', 0, '1', 0, 0xA9, 0x03}, 0, u"A1\u03A9", 3},
                      // Byte 4 is the last one transferred: its unit's high byte is 0; byte 5 is never read.
                      StringCase{"OddLength", {5, 3, 'A', 0x20, 'B', 0x7F}, 0, u"\u2041B", 3},
                      StringCase{"HeaderOnly", {2, 3}, 0, u"", 3}, StringCase{"ZeroLength", {0, 3, 'A', 0}, 0, u"", 2},
                      StringCase{"NothingTransferred", {}, 0, u"", 2},
                      // bLength promises more than the device sends.
                      StringCase{"ShortAnswer", {10, 3, 'A', 0, 'B', 0}, 0, u"AB", 3},
                      StringCase{"SurrogatePairAsTwoUnits", {6, 3, 0x3D, 0xD8, 0x00, 0xDE}, 0, u"\U0001F600", 3},
                      // The controller ends every answer after 18 bytes: the whole device descriptor, half
                      // the string.
                      StringCase{"LimitedTransfer",
                                 {34, 3,   'A', 0,   'B', 0,   'C', 0,   'D', 0,   'E', 0,   'F', 0,   'G', 0,   'H',
                                  0,  'I', 0,   'J', 0,   'K', 0,   'L', 0,   'M', 0,   'N', 0,   'O', 0,   'P', 0},
                                 18,
                                 u"ABCDEFGH",
                                 3}),
    [](const auto &row) { return std::string(row.param.name); });

TEST_F(DeviceRequestsTest, ProcessDeviceStringReadsNothingAtOrBeyondTheCount) {
  struct Row {
    UInt32 length;
    std::u16string text;
  };
  // The first byte says 9, yet the rows go up to 10: the count passed in decides, not the
  // descriptor's own length. With 9 the last unit is 'd' alone, 0x0064; with 10 it takes the high
  // byte too and becomes 0x0164.
  UInt8 bytes[] = {9, 3, 'a', 0, 'b', 0, 'c', 0, 'd', 0x01};
  for (const Row &row : {Row{0, u""}, Row{1, u""}, Row{2, u""}, Row{3, u"a"}, Row{4, u"a"}, Row{5, u"ab"},
                         Row{9, u"abcd"}, Row{10, u"abc\u0164"}}) {
    SCOPED_TRACE(row.length);
    auto text = mutableString();
    device->ProcessDeviceString(text.get(), row.length, bytes);
    EXPECT_EQ(units(text.get()), row.text);
  }
}

TEST_F(DeviceRequestsTest, StringsAreAppendedAfterWhatTheStringHolds) {
  auto text = mutableString();
  CFStringAppendCString(text.get(), "S/N ", kCFStringEncodingUTF8);
  UsbConfigurationGetSerialNumber(device.get(), text.get());
  // The second call on the same string shows that the getter appends and does not replace.
  UsbConfigurationGetSerialNumber(device.get(), text.get());
  EXPECT_EQ(units(text.get()), u"S/N OST0001OST0001");

  auto product = mutableString();
  UsbConfigurationGetProductString(device.get(), product.get());
  EXPECT_EQ(units(product.get()), u"Ostrel Desk Printer");
  auto maker = mutableString();
  device->GetDeviceManufacturerString(maker.get());
  EXPECT_EQ(units(maker.get()), u"Ostrel");
}

// A device descriptor that does not arrive whole names no string: each getter then asks for
// nothing more and appends nothing, although an earlier reading left the indices in place.
TEST_F(DeviceRequestsTest, GettersAskNothingWhenTheDeviceDescriptorDoesNotArriveWhole) {
  struct Getter {
    const char *name;
    void (OstrelUsbConfiguration::*get)(CFMutableStringRef);
  };
  struct Failure {
    const char *name;
    std::function<void(sim::SimulatedBus &, sim::DeviceId)> arrange;
  };
  const std::vector<Getter> getters = {{"serial number", &OstrelUsbConfiguration::GetDeviceSerialNumberString},
                                       {"product", &OstrelUsbConfiguration::GetDeviceProductString},
                                       {"manufacturer", &OstrelUsbConfiguration::GetDeviceManufacturerString}};
  const std::vector<Failure> failures = {
      {"refused",
       [](sim::SimulatedBus &, sim::DeviceId) { platform::injectFault("DeviceRequest", kIOReturnNotResponding); }},
      {"17 bytes", [](sim::SimulatedBus &onBus, sim::DeviceId target) { onBus.limitControlTransfers(target, 17); }},
      {"nothing", [](sim::SimulatedBus &onBus, sim::DeviceId target) { onBus.limitControlTransfers(target, 1); }}};
  for (const Getter &getter : getters) {
    for (const Failure &failure : failures) {
      SCOPED_TRACE(std::string(getter.name) + ", " + failure.name);
      auto whole = mutableString();
      ((*device).*getter.get)(whole.get());
      ASSERT_NE(units(whole.get()), u"");
      failure.arrange(*bus, id);
      platform::clearCallLog();
      auto text = mutableString();
      ((*device).*getter.get)(text.get());
      platform::clearFaults();
      bus->limitControlTransfers(id, 0);

      EXPECT_EQ(units(text.get()), u"");
      ASSERT_EQ(requests().size(), 1u);
      EXPECT_EQ(requests()[0].args[2], 0x0100);
    }
  }
}

TEST_F(DeviceRequestsTest, DeviceWithoutSerialNumberMakesOnlyTheDescriptorRequest) {
  sim::Device unnamed = testPrinter(0x0202, 0x14200000);
  unnamed.serialNumber.clear();
  bus->attach(unnamed);
  OstrelUsbConfiguration other(kVendor, 0x0202);
  auto text = mutableString();
  platform::clearCallLog();
  UsbConfigurationGetSerialNumber(&other, text.get());
  EXPECT_EQ(units(text.get()), u"");
  ASSERT_EQ(requests().size(), 1u);
  EXPECT_EQ(requests()[0].args[2], 0x0100);
}

TEST_F(DeviceRequestsTest, LanguageZeroIsSentAsEnglishUnitedStates) {
  struct Row {
    UInt16 given;
    std::int64_t sent;
  };
  const std::uint8_t productIndex = stringIndex(15);
  for (Row row : {Row{0, 0x0409}, Row{0x0407, 0x0407}, Row{0x0409, 0x0409}}) {
    SCOPED_TRACE(row.given);
    UInt8 buffer[256] = {};
    platform::clearCallLog();
    const UInt32 length = device->GetStringDescriptor(productIndex, row.given, buffer);
    // Two header bytes plus 19 units of two bytes make 40.
    EXPECT_EQ(length, 2u + 2u * 19u);  // "Ostrel Desk Printer"
    EXPECT_EQ(buffer[0], length);
    ASSERT_EQ(requests().size(), 2u);
    // The first request fetches just the two header bytes; the length found there sizes the
    // second. Both must carry the same language.
    EXPECT_EQ(requests()[0].args, (std::vector<std::int64_t>{0x80, 6, 0x0300 | productIndex, row.sent, 2}));
    EXPECT_EQ(requests()[1].args,
              (std::vector<std::int64_t>{0x80, 6, 0x0300 | productIndex, row.sent, static_cast<std::int64_t>(length)}));
  }
}

// The controller reset: what is written, what is printed and whether the device stays.
struct ResetCase {
  const char *name;
  std::function<void(sim::SimulatedBus &, sim::DeviceId)> arrange;
  IOReturn status;
  std::string toStderr;
  std::string toStdout;
  // The writes the controller accepted, in order; a refused one is absent.
  std::vector<std::pair<std::uint16_t, sim::Packet>> written;
  bool deviceKept;
};

class DownloadTest : public DeviceRequestsTest, public ::testing::WithParamInterface<ResetCase> {};

TEST_P(DownloadTest, WritesResetThenRun) {
  const ResetCase &row = GetParam();
  ASSERT_EQ(UsbConfigurationOpen(device.get()), kIOReturnSuccess);
  row.arrange(*bus, id);
  // Counted after the open, so a drop of one is due to the download alone.
  const std::size_t clientsBefore = platform::liveObjects().userClients;
  platform::clearCallLog();
  CaptureStderr();
  CaptureStdout();
  const IOReturn status = device->DownloadToDevice();
  // Both captures end before the first check, so that failure messages are printed and not
  // swallowed.
  const std::string out = GetCapturedStdout();
  const std::string err = GetCapturedStderr();

  EXPECT_EQ(status, row.status);
  EXPECT_EQ(device->GetStatus(), row.status);
  EXPECT_EQ(err, row.toStderr);
  EXPECT_EQ(out, row.toStdout);
  EXPECT_EQ(bus->controllerWrites(id), row.written);
  EXPECT_EQ(currentDevice(*device) != nullptr, row.deviceKept);
  EXPECT_EQ(platform::liveObjects().userClients, clientsBefore - (row.deviceKept ? 0 : 1));
  // The reset and run requests have identical arguments; they differ only in the data byte, which
  // the comparison of controller writes covers.
  for (const auto &request : requests()) {
    EXPECT_EQ(request.args, (std::vector<std::int64_t>{kVendorOut, 0xA0, kCpuControl, 0, 1}));
  }
  if (!row.deviceKept) {
    EXPECT_EQ(requests().size(), 1u);  // the run write is not sent
    EXPECT_EQ(count("USBDeviceClose"), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(Outcomes, DownloadTest,
                         ::testing::Values(ResetCase{"BothAccepted",
                                                     [](sim::SimulatedBus &, sim::DeviceId) {},
                                                     kIOReturnSuccess,
                                                     "",
                                                     "",
                                                     {{kCpuControl, {1}}, {kCpuControl, {0}}},
                                                     true},
                                           ResetCase{"ResetRefused",
                                                     [](sim::SimulatedBus &bus, sim::DeviceId id) {
                                                       bus.failVendorRequests(id, kIOReturnNotResponding);
                                                     },
                                                     kIOReturnNotResponding,
                                                     "WriteToDevice reset returned err 0xe00002ed\n",
                                                     "",
                                                     {},
                                                     false},
                                           ResetCase{"RunRefused",
                                                     [](sim::SimulatedBus &, sim::DeviceId) {
                                                       platform::injectFault("DeviceRequest", kIOReturnNotResponding,
                                                                             platform::FaultSchedule::nth(2));
                                                     },
                                                     kIOReturnNotResponding,
                                                     "",
                                                     "WriteToDevice run returned err 0xe00002ed\n",
                                                     {{kCpuControl, {1}}},
                                                     true}),
                         [](const auto &row) { return std::string(row.param.name); });

TEST_F(DeviceRequestsTest, ControllerMemoryEndsRunningAfterAnAcceptedReset) {
  ASSERT_EQ(UsbConfigurationOpen(device.get()), kIOReturnSuccess);
  EXPECT_EQ(device->DownloadToDevice(), kIOReturnSuccess);
  EXPECT_EQ(bus->controllerMemory(id, kCpuControl), 0);
  // A device that is still current after a refused run write is usable and still open.
  platform::injectFault("DeviceRequest", kIOReturnNotResponding, platform::FaultSchedule::nth(2));
  // Keeps the expected error line out of the test output; its text is checked in DownloadTest.
  CaptureStdout();
  EXPECT_EQ(device->DownloadToDevice(), kIOReturnNotResponding);
  GetCapturedStdout();
  // Only the reset write arrived, so the controller is still held at 1. The fault applies to the
  // second request alone, so the next download succeeds without clearing it.
  EXPECT_EQ(bus->controllerMemory(id, kCpuControl), 1);
  EXPECT_EQ(device->DownloadToDevice(), kIOReturnSuccess);
  EXPECT_EQ(bus->controllerMemory(id, kCpuControl), 0);
}

TEST_F(DeviceRequestsTest, WithoutDeviceNothingIsSent) {
  OstrelUsbConfiguration absent(kVendor, 0x0999);
  ASSERT_EQ(currentDevice(absent), nullptr);
  UInt8 byte = 1;
  platform::clearCallLog();
  CaptureStderr();
  CaptureStdout();
  // This must come before the download, which stores kIOReturnNoDevice as the new status.
  EXPECT_EQ(absent.WriteToDevice(kCpuControl, &byte, 1), kIOReturnSuccess);  // the stored status
  EXPECT_EQ(absent.DownloadToDevice(), kIOReturnNoDevice);
  EXPECT_EQ(absent.GetStatus(), kIOReturnNoDevice);
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_TRUE(names().empty());
  EXPECT_TRUE(bus->controllerWrites(id).empty());
}

}  // namespace
}  // namespace ostrel::test
