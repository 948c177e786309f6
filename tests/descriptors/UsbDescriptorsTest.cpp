// Walking the bytes of a configuration descriptor: which descriptors a walk gives, where and why
// it stops on bytes it cannot trust, and the fields of interface and endpoint descriptors.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "OstrelUsbXface/platform/UsbDescriptors.h"

namespace ostrel::usb {
namespace {

using Bytes = std::vector<std::uint8_t>;

// What one walk gave, in a form that can be compared with a WalkCase: the descriptors in order,
// then why and where the walk stopped.
struct Walked {
  std::vector<std::pair<std::size_t, std::uint8_t>> descriptors;  // offset and type of each
  WalkEnd end = WalkEnd::walking;
  std::size_t offset = 0;
};

// Walks to the end and checks on the way what must hold for every descriptor: it points into the
// caller's buffer at its own offset, and its first byte is its length.
Walked walkAll(const Bytes &bytes) {
  Walked walked;
  DescriptorWalk walk(bytes.data(), bytes.size());
  for (Descriptor descriptor; walk.next(descriptor);) {
    EXPECT_EQ(descriptor.bytes, bytes.data() + descriptor.offset);
    EXPECT_EQ(descriptor.bytes[0], descriptor.length);
    walked.descriptors.emplace_back(descriptor.offset, descriptor.type);
  }
  walked.end = walk.end();
  walked.offset = walk.offset();
  // One more call after the end must fail again, so that a caller's loop cannot start anew behind
  // bytes the walk has refused.
  Descriptor after;
  EXPECT_FALSE(walk.next(after)) << "a walk that stopped stays stopped";
  return walked;
}

struct WalkCase {
  const char *label;
  Bytes bytes;
  std::vector<std::pair<std::size_t, std::uint8_t>> descriptors;
  WalkEnd end;
  // For a walk that stops early this is the offset of the refused descriptor; for a complete one
  // it is the size of the block.
  std::size_t stopOffset;
};

class DescriptorWalkTest : public ::testing::TestWithParam<WalkCase> {};

TEST_P(DescriptorWalkTest, GivesTheWholeDescriptorsAndStopsWhereTheBytesCannotBeTrusted) {
  const WalkCase &c = GetParam();
  const Walked walked = walkAll(c.bytes);
  EXPECT_EQ(walked.descriptors, c.descriptors);
  EXPECT_EQ(walked.end, c.end);
  EXPECT_EQ(walked.offset, c.stopOffset);
}

// The total length field says 25 = 9 + 9 + 7, the size of this descriptor with the interface and
// endpoint below. The shorter and damaged blocks keep the 25, so the walk has to end by the size
// it was given and not by this field.
const Bytes kConfiguration = {9, kUSBConfDesc, 25, 0, 1, 1, 0, 0x80, 50};
const Bytes kInterface = {9, kUSBInterfaceDesc, 0, 1, 1, 7, 1, 2, 4};
const Bytes kEndpoint = {7, kUSBEndpointDesc, 0x82, 0x02, 0x00, 0x02, 0};

Bytes joined(std::initializer_list<Bytes> parts) {
  Bytes bytes;
  for (const Bytes &part : parts) bytes.insert(bytes.end(), part.begin(), part.end());
  return bytes;
}

// Each damaged block has a good configuration first, so the refused descriptor is at offset 9.
// Lengths 0 and 1 are too short to hold the length and type bytes, and 0 would never move the walk
// on. A lone byte 9 claims nine bytes where one is left, so it runs past the end. In the class
// descriptor case the offsets are 0, 9 and 9 + 3 = 12, and the block ends at 12 + 9 = 21.
INSTANTIATE_TEST_SUITE_P(
    Blocks, DescriptorWalkTest,
    ::testing::Values(
        WalkCase{"Nothing", {}, {}, WalkEnd::complete, 0},
        WalkCase{"AWholeConfiguration",
                 joined({kConfiguration, kInterface, kEndpoint}),
                 {{0, kUSBConfDesc}, {9, kUSBInterfaceDesc}, {18, kUSBEndpointDesc}},
                 WalkEnd::complete,
                 25},
        WalkCase{"AClassDescriptorIsGivenLikeAnyOther",
                 joined({kConfiguration, {3, 0x24, 1}, kInterface}),
                 {{0, kUSBConfDesc}, {9, 0x24}, {12, kUSBInterfaceDesc}},
                 WalkEnd::complete,
                 21},
        WalkCase{"ALengthOfZero",
                 joined({kConfiguration, {0, kUSBInterfaceDesc}}),
                 {{0, kUSBConfDesc}},
                 WalkEnd::tooShort,
                 9},
        WalkCase{"ALengthOfOne", joined({kConfiguration, {1}}), {{0, kUSBConfDesc}}, WalkEnd::tooShort, 9},
        WalkCase{"ALoneLastByte", joined({kConfiguration, {9}}), {{0, kUSBConfDesc}}, WalkEnd::pastTheEnd, 9},
        WalkCase{"ADescriptorCutShort",
                 joined({kConfiguration, {9, kUSBInterfaceDesc, 0, 0}}),
                 {{0, kUSBConfDesc}},
                 WalkEnd::pastTheEnd,
                 9}),
    [](const ::testing::TestParamInfo<WalkCase> &c) { return std::string(c.param.label); });

// The result points into `bytes` and owns nothing. A temporary passed here lives only to the end
// of the full expression, so the fields must be read within the same statement.
Descriptor descriptorOf(const Bytes &bytes) {
  Descriptor descriptor;
  DescriptorWalk walk(bytes.data(), bytes.size());
  EXPECT_TRUE(walk.next(descriptor));
  return descriptor;
}

TEST(UsbDescriptorFields, AnInterfaceDescriptorGivesItsFields) {
  const auto fields = interfaceDescriptor(descriptorOf(kInterface));
  ASSERT_TRUE(fields.has_value());
  EXPECT_EQ(fields->number, 0);
  EXPECT_EQ(fields->alternateSetting, 1);
  EXPECT_EQ(fields->endpointCount, 1);
  EXPECT_EQ(fields->interfaceClass, kUSBPrintingInterfaceClass);
  EXPECT_EQ(fields->interfaceSubClass, kUSBPrintingSubClass);
  EXPECT_EQ(fields->interfaceProtocol, kUSBPrintingProtocolBidirectional);
  EXPECT_EQ(fields->stringIndex, 4);
  // The type byte decides: a descriptor of another type gives no fields, even though it is long
  // enough for an endpoint.
  EXPECT_FALSE(endpointDescriptor(descriptorOf(kInterface)).has_value());
}

TEST(UsbDescriptorFields, AnEndpointDescriptorGivesItsTypeAndThePacketSizeWithoutTheTransactionBits) {
  // wMaxPacketSize 0x1A00: 512 bytes, with bits 11 and 12 (two extra transactions) set; bmAttributes
  // with usage bits beside the transfer type.
  const Bytes highBandwidth = {7, kUSBEndpointDesc, 0x81, 0x03 | 0x0C, 0x00, 0x1A, 4};
  const auto fields = endpointDescriptor(descriptorOf(highBandwidth));
  ASSERT_TRUE(fields.has_value());
  EXPECT_EQ(fields->address, 0x81);
  // Only the two lowest bits are the transfer type: 0x03 | 0x0C is 0x0F, and 0x0F & 0x03 is 3,
  // interrupt.
  EXPECT_EQ(fields->transferType, kUSBInterrupt);
  // The bytes 0x00, 0x1A are little-endian, so they read as 0x1A00. Keeping bits 0 to 10 gives
  // 0x1A00 & 0x07FF = 0x0200.
  EXPECT_EQ(fields->maxPacketSize, 0x200);
  EXPECT_EQ(fields->interval, 4);
  EXPECT_FALSE(interfaceDescriptor(descriptorOf(highBandwidth)).has_value());
}

// Each is one byte short, 8 where an interface needs 9 and 6 where an endpoint needs 7. The walk
// itself accepts them, as their lengths fit the buffer, so it is the field readers that must
// refuse them.
TEST(UsbDescriptorFields, ADescriptorTooShortForItsTypeGivesNoFields) {
  EXPECT_FALSE(interfaceDescriptor(descriptorOf({8, kUSBInterfaceDesc, 0, 0, 1, 7, 1, 2})).has_value());
  EXPECT_FALSE(endpointDescriptor(descriptorOf({6, kUSBEndpointDesc, 0x01, 0x02, 0x40, 0x00})).has_value());
}

}  // namespace
}  // namespace ostrel::usb
