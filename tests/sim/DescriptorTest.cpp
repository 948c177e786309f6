// What a simulated device answers to GET_DESCRIPTOR, and what the registry is told about it.
#include <algorithm>
#include <ostream>

#include "SimBusTest.h"

namespace ostrel::test {
namespace {

// Asks a simulated device for its descriptors over the default pipe and compares the raw bytes
// with ones written out by hand. getDescriptor carries each request and returns an Answer,
// checking on the way that nothing was written past the length asked for; utf16Descriptor builds
// the string descriptors to compare with. Two parameterised suites run tables of cases through it,
// one for ordinary strings and one for raw bytes put in place of a string. Tests that need a
// different device attach it at another location, beside the fixture's printer.
struct Answer {
  IOReturn status;
  sim::Packet bytes;  // the data stage as transferred
};

class DescriptorTest : public SimBusTest {
 protected:
  // The standard printer, at a release of its own.
  void SetUp() override {
    sim::Device device = testPrinter();
    // Reappears low byte first as 0x13, 0x02 in the device descriptor expected below.
    device.releaseNumber = 0x0213;
    printer = simulator.attach(device);
  }

  // A device of 0 stands for the fixture's printer. The descriptor type goes in the high byte of
  // wValue and the index in the low byte, so string 2 is asked for as 0x0302.
  Answer getDescriptor(std::uint8_t type, std::uint8_t index, std::uint16_t language, std::uint16_t length,
                       sim::DeviceId device = 0) {
    platform::ControlSetup setup{0x80, 6, static_cast<std::uint16_t>(type << 8 | index), language, length};
    sim::Packet buffer(length + 8u, 0xEE);  // room past wLength shows any write beyond it
    // Larger than any length asked for here, so a request that fails to store its count trips the
    // check against length.
    std::uint32_t done = 12345;
    IOReturn status = bus().controlRequest(device != 0 ? device : printer, setup, buffer.data(), 1000, &done);
    EXPECT_LE(done, length);
    EXPECT_TRUE(std::all_of(buffer.begin() + length, buffer.end(), [](std::uint8_t b) { return b == 0xEE; }));
    // The checks above do not stop the helper, so the count is clamped; a wrong one would
    // otherwise grow the buffer with zeros.
    buffer.resize(std::min<std::uint32_t>(done, length));
    return {status, buffer};
  }
};

// Builds a string descriptor: total length, type 3, then each code unit low byte first. Seven
// units such as "OST0001" give 2 + 2 * 7 = 16 bytes. The length is a single byte, so text may have
// at most 126 units; 127 would need 256, which wraps to 0.
sim::Packet utf16Descriptor(std::u16string text) {
  sim::Packet bytes = {static_cast<std::uint8_t>(2 + 2 * text.size()), 3};
  for (char16_t unit : text) {
    bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  return bytes;
}

TEST_F(DescriptorTest, DeviceDescriptorDescribesTheDevice) {
  // Two-byte fields are little-endian, so vendor 0x3A5C reads 0x5C, 0x3A. The 1, 2, 3 near the end
  // are the indexes of the manufacturer, product and serial strings.
  const sim::Packet expected = {18, 1, 0x00, 0x02, 0, 0, 0, 64, 0x5C, 0x3A, 0x01, 0x01, 0x13, 0x02, 1, 2, 3, 1};
  Answer answer = getDescriptor(1, 0, 0, 18);
  EXPECT_EQ(answer.status, kIOReturnSuccess);
  EXPECT_EQ(answer.bytes, expected);

  auto info = bus().describe(printer);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(sim::Packet(info->deviceDescriptor.begin(), info->deviceDescriptor.end()), expected);
  EXPECT_EQ(info->vendorId(), 0x3A5C);
  EXPECT_EQ(info->productId(), 0x0101);
  EXPECT_EQ(info->releaseNumber(), 0x0213);
  EXPECT_EQ(info->locationId, 0x14100000u);
  EXPECT_EQ(info->serialNumber, "OST0001");
  ASSERT_EQ(info->interfaces.size(), 1u);
  ASSERT_EQ(info->interfaces[0].endpoints.size(), 2u);
  EXPECT_EQ(info->interfaces[0].endpoints[1].address, kIn);
  EXPECT_EQ(info->interfaces[0].endpoints[1].transferType, kUSBBulk);
}

TEST_F(DescriptorTest, EmptyStringsHaveIndexZeroAndNoDescriptor) {
  sim::Device anonymous = testPrinter(kProduct, 0x14200000);
  anonymous.manufacturer.clear();
  anonymous.serialNumber.clear();
  sim::DeviceId device = simulator.attach(anonymous);
  Answer descriptor = getDescriptor(1, 0, 0, 18, device);
  ASSERT_EQ(descriptor.bytes.size(), 18u);
  // Bytes 14 to 16 are the indexes of manufacturer, product and serial number. The product keeps
  // index 2 although the string before it is gone: indexes are fixed, not handed out in turn.
  EXPECT_EQ(descriptor.bytes[14], 0);
  EXPECT_EQ(descriptor.bytes[15], 2);
  EXPECT_EQ(descriptor.bytes[16], 0);
  EXPECT_EQ(getDescriptor(3, 1, 0x0409, 255, device).status, kIOUSBPipeStalled);
  EXPECT_EQ(getDescriptor(3, 3, 0x0409, 255, device).status, kIOUSBPipeStalled);
}

struct StringCase {
  const char *name;
  std::uint8_t index;
  std::uint16_t language;
  std::uint16_t length;
  IOReturn status;
  sim::Packet expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of a dump
// of its bytes.
void PrintTo(const StringCase &c, std::ostream *out) { *out << c.name; }

class StringDescriptorTest : public DescriptorTest, public ::testing::WithParamInterface<StringCase> {};

TEST_P(StringDescriptorTest, AnswersTheStringCutToTheLengthAskedFor) {
  const StringCase &c = GetParam();
  Answer answer = getDescriptor(3, c.index, c.language, c.length);
  EXPECT_EQ(answer.status, c.status);
  EXPECT_EQ(answer.bytes, c.expected);
}

const sim::Packet kSerialDescriptor = utf16Descriptor(u"OST0001");
const sim::Packet kProductDescriptor = utf16Descriptor(u"Ostrel Desk Printer");

// A short request cuts the data but not the length byte: "productHeader" gets 2 bytes whose first
// still says 40, and "serialShort" ends in the middle of the second character with 16 in front.
// Index 0 lists one language, 0x0409, yet a request in 0x0407 gets the same serial number.
INSTANTIATE_TEST_SUITE_P(
    Strings, StringDescriptorTest,
    ::testing::Values(StringCase{"languages", 0, 0, 255, kIOReturnSuccess, {4, 3, 0x09, 0x04}},
                      StringCase{"serialEnglish", 3, 0x0409, 255, kIOReturnSuccess, kSerialDescriptor},
                      StringCase{"serialGerman", 3, 0x0407, 255, kIOReturnSuccess, kSerialDescriptor},
                      StringCase{"productHeader", 2, 0x0409, 2, kIOReturnSuccess, {kProductDescriptor[0], 3}},
                      StringCase{"productExact", 2, 0x0409, static_cast<std::uint16_t>(kProductDescriptor.size()),
                                 kIOReturnSuccess, kProductDescriptor},
                      StringCase{"serialShort", 3, 0x0409, 5, kIOReturnSuccess, {16, 3, 'O', 0, 'S'}},
                      StringCase{"unknownIndex", 4, 0x0409, 255, kIOUSBPipeStalled, {}}),
    [](const auto &param) { return std::string(param.param.name); });

TEST_F(DescriptorTest, ConfigurationDescriptorHoldsInterfacesAndEndpoints) {
  // Bytes 2 and 3 give the length of the whole set, 9 + 9 + 7 + 7 = 32, and the nine-byte request
  // below must still show that total.
  const sim::Packet expected = {9, 2, 32,   0,        1,  1, 0, 0x80, 50,  // configuration
                                9, 4, 0,    0,        2,  7, 1, 2,    0,   // interface 0, printer class
                                7, 5, 0x01, kUSBBulk, 64, 0, 0,            // bulk OUT
                                7, 5, 0x82, kUSBBulk, 64, 0, 0};           // bulk IN
  EXPECT_EQ(getDescriptor(2, 0, 0, 255).bytes, expected);
  EXPECT_EQ(getDescriptor(2, 0, 0, 9).bytes, sim::Packet(expected.begin(), expected.begin() + 9));
}

TEST_F(DescriptorTest, TextBeyondAsciiBecomesUtf16CodeUnits) {
  sim::Device device = testPrinter(kProduct, 0x14300000);
  // The literal is split because a hex escape takes as many hex digits as follow, and the "c" of
  // "cker" is one. The printer emoji lies beyond 16 bits and becomes two code units, so the text
  // has 12 units in all.
  device.product =
      "Dr\xC3\xBC"
      "cker \xE2\x9C\x93 \xF0\x9F\x96\xA8";  // a u-umlaut, a check mark, a printer emoji
  sim::DeviceId id = simulator.attach(device);
  EXPECT_EQ(getDescriptor(3, 2, 0x0409, 255, id).bytes, utf16Descriptor(u"Dr\u00FCcker \u2713 \U0001F5A8"));
}

TEST_F(DescriptorTest, StringLongerThanADescriptorHoldsIsCut) {
  sim::Device device = testPrinter(kProduct, 0x14300000);
  device.serialNumber = std::string(300, 'x');
  sim::DeviceId id = simulator.attach(device);
  Answer answer = getDescriptor(3, 3, 0x0409, 255, id);
  // 126 of the 300 characters fit: 2 + 2 * 126 = 254. The 255 asked for cannot be reached, since a
  // code unit takes two bytes.
  ASSERT_EQ(answer.bytes.size(), 254u);
  EXPECT_EQ(answer.bytes[0], 254);
}

struct RawCase {
  const char *name;
  sim::Packet raw;
  std::uint32_t headerDone;  // bytes of a 2-byte request
  std::uint32_t wholeDone;   // bytes of a request for the length the header claims
};

void PrintTo(const RawCase &c, std::ostream *out) { *out << c.name; }

class RawStringDescriptorTest : public DescriptorTest, public ::testing::WithParamInterface<RawCase> {};

TEST_P(RawStringDescriptorTest, AnswersTheBytesGivenWhateverTheirLengthClaims) {
  const RawCase &c = GetParam();
  simulator.setStringDescriptor(printer, 3, c.raw);
  Answer header = getDescriptor(3, 3, 0x0409, 2);
  EXPECT_EQ(header.status, kIOReturnSuccess);
  EXPECT_EQ(header.bytes.size(), c.headerDone);
  // Reads in two steps, as a host does: the header first, then as many bytes as its first byte
  // claims.
  std::uint16_t claimed = c.raw.empty() ? 0 : c.raw[0];
  Answer whole = getDescriptor(3, 3, 0x0409, claimed);
  EXPECT_EQ(whole.bytes.size(), c.wholeDone);
  // wholeDone must not exceed the size of raw, or this range would run past its end.
  EXPECT_EQ(whole.bytes, sim::Packet(c.raw.begin(), c.raw.begin() + c.wholeDone));
}

// The transfer ends at the smaller of the claimed length and the bytes there are: "endsShort"
// claims 10 but holds 4, so 4 arrive. An empty override still answers with success and no data,
// not with a stall.
INSTANTIATE_TEST_SUITE_P(Overrides, RawStringDescriptorTest,
                         ::testing::Values(RawCase{"oddLength", {5, 3, 'A', 0, '1'}, 2, 5},
                                           RawCase{"emptyString", {2, 3}, 2, 2}, RawCase{"zeroLength", {0, 3}, 2, 0},
                                           RawCase{"endsShort", {10, 3, 'A', 0}, 2, 4},
                                           RawCase{"nothingAtAll", {}, 0, 0}),
                         [](const auto &param) { return std::string(param.param.name); });

TEST_F(DescriptorTest, LimitedTransfersEndShort) {
  simulator.limitControlTransfers(printer, 6);
  EXPECT_EQ(getDescriptor(3, 3, 0x0409, 255).bytes,
            sim::Packet(kSerialDescriptor.begin(), kSerialDescriptor.begin() + 6));
  EXPECT_EQ(getDescriptor(1, 0, 0, 18).bytes.size(), 6u);
  // A limit of 0 lifts the restriction; it does not mean transfers of no bytes.
  simulator.limitControlTransfers(printer, 0);
  EXPECT_EQ(getDescriptor(3, 3, 0x0409, 255).bytes, kSerialDescriptor);
}

TEST_F(DescriptorTest, ThereIsNoDeviceQualifier) {
  EXPECT_EQ(getDescriptor(kUSBDeviceQualifierDesc, 0, 0, 10).status, kIOUSBPipeStalled);
  // The stall before this does not linger: the next request on the default pipe is answered.
  EXPECT_EQ(getDescriptor(kUSBDeviceDesc, 0, 0, kUSBDeviceDescLength).status, kIOReturnSuccess);
}

}  // namespace
}  // namespace ostrel::test
