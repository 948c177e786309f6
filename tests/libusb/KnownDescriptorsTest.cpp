// The standard requests the libusb bus answers from what the system keeps for everyone, when the
// device node may not be opened: which ones, and what the answer holds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bus/linux/KnownDescriptors.h"

namespace ostrel::platform::linuxusb {
namespace {

DeviceInfo printerInfo() {
  DeviceInfo info;
  // Bytes 14 to 16 are the string indexes: manufacturer 1, product 2, serial number 3. The string
  // requests in these tests refer to them, so changing one here changes which request finds which
  // text.
  info.deviceDescriptor = {18, 1, 0x00, 0x02, 0, 0, 0, 64, 0x5F, 0x0A, 0x64, 0x01, 0x00, 0x01, 1, 2, 3, 1};
  info.manufacturer = "Zebra Technologies";
  info.product = "Zébra";  // sysfs strings are UTF-8
  info.serialNumber = "D4J193";
  return info;
}

TEST(KnownDescriptors, StandardRequestsForWhatTheSystemKeeps) {
  struct Case {
    const char *name;
    ControlSetup setup;
    std::vector<std::uint8_t> answer;  // empty: not answered
  };
  const DeviceInfo info = printerInfo();
  const std::vector<std::uint8_t> device(info.deviceDescriptor.begin(), info.deviceDescriptor.end());
  // A setup reads request type, request, wValue, wIndex, length. For a descriptor request wValue
  // holds the type in its high byte and the index in its low one: 0x0303 is string 3, the serial
  // number. A string answer starts with its total length and type 3, so six characters give 2 + 6
  // * 2 = 14. The accented product name is six bytes of UTF-8 but five UTF-16 units, hence 12.
  const Case cases[] = {
      {"device descriptor", {0x80, 6, 0x0100, 0, 18}, device},
      {"serial number in any language",
       {0x80, 6, 0x0303, 0x0407, 255},
       {14, 3, 'D', 0, '4', 0, 'J', 0, '1', 0, '9', 0, '3', 0}},
      {"product, UTF-16", {0x80, 6, 0x0302, 0x0409, 255}, {12, 3, 'Z', 0, 0xE9, 0, 'b', 0, 'r', 0, 'a', 0}},
      {"language list", {0x80, 6, 0x0300, 0, 255}, {}},
      {"string the device does not name", {0x80, 6, 0x0304, 0x0409, 255}, {}},
      {"configuration", {0x80, 6, 0x0200, 0, 255}, {}},
      {"device descriptor at index 1", {0x80, 6, 0x0101, 0, 18}, {}},
      {"class request", {0xA1, 0, 0, 0, 255}, {}},
      {"vendor request", {0x40, 0xA0, 0x7F92, 0, 1}, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = knownDescriptor(info, c.setup);
    // An empty expectation means no answer at all, which is different from an answer of no bytes.
    if (c.answer.empty()) {
      EXPECT_EQ(answer, std::nullopt);
    } else {
      ASSERT_TRUE(answer.has_value());
      EXPECT_EQ(*answer, c.answer);
    }
  }
}

TEST(KnownDescriptors, AStringTheSystemDoesNotHaveIsNotMadeUp) {
  DeviceInfo info = printerInfo();
  info.serialNumber.clear();
  EXPECT_EQ(knownDescriptor(info, {0x80, 6, 0x0303, 0x0409, 255}), std::nullopt);
  // Index 0 in a device descriptor means there is no such string, while a request for string 0
  // asks for the language list. The product text is still set here, so matching index 0 with index
  // 0 would wrongly return it.
  info.deviceDescriptor[16] = 0;  // no serial number index either
  info.deviceDescriptor[15] = 0;
  EXPECT_EQ(knownDescriptor(info, {0x80, 6, 0x0300, 0x0409, 255}), std::nullopt);
}

TEST(KnownDescriptors, TheAnswerFillsAtMostTheLengthAskedFor) {
  const DeviceInfo info = printerInfo();
  std::vector<std::uint8_t> buffer(8, 0xEE);
  // Starts at a value no answer gives, so the checks below prove that the count was written, on
  // success and on refusal alike.
  std::uint32_t done = 99;
  EXPECT_EQ(answerFromKnownDescriptors(info, {0x80, 6, 0x0100, 0, 8}, buffer.data(), &done, kIOReturnNotPrivileged),
            kIOReturnSuccess);
  EXPECT_EQ(done, 8u);
  EXPECT_EQ(buffer, std::vector<std::uint8_t>(info.deviceDescriptor.begin(), info.deviceDescriptor.begin() + 8));

  // When there is no answer to give, the status passed in last comes back unchanged and the count
  // is set to 0. That holds for a request that is not a known descriptor and for a known one
  // without a buffer to fill.
  done = 99;
  EXPECT_EQ(answerFromKnownDescriptors(info, {0x40, 0xA0, 0, 0, 1}, buffer.data(), &done, kIOReturnNotPrivileged),
            kIOReturnNotPrivileged);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(answerFromKnownDescriptors(info, {0x80, 6, 0x0100, 0, 8}, nullptr, &done, kIOReturnNotPrivileged),
            kIOReturnNotPrivileged);
}

}  // namespace
}  // namespace ostrel::platform::linuxusb
