// Device IDs as real printers send them, read through CreateUsbPrinterDeviceId: where the text is
// given a length field that is right, the wrong way round, or wrong, and the pairs of the text.
// Each ID's text is copied from a printer's published answer (the source is named with it); the
// length fields that printers get wrong are written around such texts.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "OstrelUsbXface/OstrelUsbXface.h"
#include "Owned.h"

namespace ostrel::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

enum class Order { bigEndian, littleEndian };

// The ID's text after a two-byte length of `declared` (default: the text and the two bytes).
Bytes answerOf(const std::string &text, Order order = Order::bigEndian, long declared = -1, const Bytes &after = {}) {
  const auto length = static_cast<std::uint16_t>(declared >= 0 ? declared : static_cast<long>(text.size() + 2));
  Bytes answer = order == Order::bigEndian
                     ? Bytes{static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)}
                     : Bytes{static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8)};
  answer.insert(answer.end(), text.begin(), text.end());
  answer.insert(answer.end(), after.begin(), after.end());
  return answer;
}

Bytes hexBytes(const std::string &text) {
  Bytes bytes;
  std::string digits;
  for (char c : text)
    if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
    bytes.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  return bytes;
}

// HP Deskjet 3550, the answer's bytes as dumped in https://github.com/apple/cups/issues/1554:
// its length 0x0077 counts the 117 bytes of text and itself.
const Bytes kDeskjet3550 = hexBytes(
    "0077 4d46 473a 6870 3b4d 444c 3a64 6573 6b6a 6574 2033 3530 303b 434d 443a 4c44"
    "4c2c 4459 4e3b 434c 533a 5052 494e 5445 523b 4445 533a 3335 3530 3b53 4e3a 5448"
    "3337 3431 3435 3148 3736 3b53 3a30 3338 3030 3038 3030 3030 3230 3032 3030 3032"
    "6331 3438 3130 3564 6332 3530 3130 3564 3b5a 3a30 3033 3b");

// HP Photosmart 7760, as its answer was printed in https://github.com/apple/cups/issues/471:
// length 0x00B0, then the text, then the NULs left in the buffer.
const std::string kPhotosmart7760 =
    "MFG:hp;MDL:photosmart 7700 series;CMD:MLC,PCL,PML,DW-PCL,DESKJET,DYN;CLS:PRINTER;DES:7760;SN:MY36H120GDD6;"
    "S:0380088086001021002c1480034c0000000;J:                    ;Z:0102;";

// Gprinter GP-3120TUC, as the kernel's printer driver read it in
// https://github.com/touchgadget/esp32-usb-host-demos/issues/6: long key names, a value with a
// space after it, and no final ';'.
const std::string kGprinter =
    "MANUFACTURER:Gprinter ;COMMAND SET:TSC;MODEL:GP-3120TUC;CLASS:PRINTER;PROTOCOLS:IEEE1284.4;OPTIONS:INTPSRVR";

// Brother HL-L1232W over USB, https://github.com/Owl-Maintain/brlaser/issues/48 (an ID of more than
// two 64-byte packets, commas inside its values).
const std::string kBrotherL1232W =
    "MFG:Brother;CMD:PJL,HBP,URF;MDL:HL-L1232W;CLS:PRINTER;CID:Brother Laser Type1;"
    "URF:W8,CP1,IS1,MT1-3-4-5-8,OB10,PQ3-4-5,RS300-600-1200,V1.5;";

// Brother HL-B2100D over USB, https://github.com/Owl-Maintain/brlaser/issues/70.
const std::string kBrotherB2100D = "MFG:Brother;CMD:PJL,PCL,PCLXL;MDL:HL-B2100D;CLS:PRINTER;CID:Brother Laser Type1;";

// Brother MFC-8660DN, https://github.com/Owl-Maintain/brlaser/issues/76: long key names and a last
// value that runs to the end without ';'.
const std::string kBrotherMfc8660 =
    "MANUFACTURER:Brother;COMMAND SET:PJL,MLC,PCL,PCLXL,POSTSCRIPT;MODEL:HP LaserJet 4050 Series;CLASS:PRINTER;"
    "COMMENT:The model name HP LaserJet 4050 Series is used only for compatibility information for HP printer";

// HP LaserJet 1200, https://github.com/apple/cups/issues/4590.
const std::string kLaserJet1200 = "MFG:Hewlett-Packard;MDL:HP LaserJet 1200;";

// Brother HL-5170DN over USB, https://github.com/pdewacht/brlaser/issues/167; followed here by the
// two stray bytes past the length that https://github.com/apple/cups/issues/3266 reports.
const std::string kBrother5170 = "MFG:Brother;CMD:PJL,PCL,PCLXL,POSTSCRIPT;MDL:HL-5170DN series;CLS:PRINTER;";

struct AnswerCase {
  const char *name;
  Bytes answer;
  std::string text;  // what the ID's text is read as
  std::uint32_t quirks;
  std::map<std::string, std::string> values;  // keys asked for and their values
  std::size_t fields;
};

void PrintTo(const AnswerCase &c, std::ostream *out) { *out << c.name; }

using OwnedId = Owned<UsbPrinterDeviceIdHandle>;

OwnedId parse(const Bytes &answer) {
  return OwnedId(CreateUsbPrinterDeviceId(answer.data(), static_cast<UInt32>(answer.size())));
}

class DeviceIdAnswerTest : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(DeviceIdAnswerTest, TheTextAndItsPairsAreReadAsThePrinterMeantThem) {
  const AnswerCase &c = GetParam();
  const OwnedId id = parse(c.answer);
  ASSERT_NE(id, nullptr);
  EXPECT_EQ(UsbPrinterDeviceIdGetString(id.get()), c.text);
  EXPECT_EQ(UsbPrinterDeviceIdGetQuirks(id.get()), c.quirks);
  EXPECT_EQ(UsbPrinterDeviceIdGetFieldCount(id.get()), c.fields);
  for (const auto &[key, value] : c.values) {
    SCOPED_TRACE(key);
    const char *found = UsbPrinterDeviceIdGetValue(id.get(), key.c_str());
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found, value);
  }
  // The answer stays as it came.
  UInt32 length = 0;
  const UInt8 *bytes = UsbPrinterDeviceIdGetAnswer(id.get(), &length);
  EXPECT_EQ(Bytes(bytes, bytes + length), c.answer);
}

const std::string kDeskjetText(kDeskjet3550.begin() + 2, kDeskjet3550.end());

INSTANTIATE_TEST_SUITE_P(
    PublishedAnswers, DeviceIdAnswerTest,
    ::testing::Values(
        AnswerCase{"deskjetAsTheStandardHasIt",
                   kDeskjet3550,
                   kDeskjetText,
                   0,
                   {{"MFG", "hp"},
                    {"MDL", "deskjet 3500"},
                    {"CMD", "LDL,DYN"},
                    {"CLS", "PRINTER"},
                    {"DES", "3550"},
                    {"SN", "TH3741451H76"},
                    {"Z", "003"},
                    {"manufacturer", "hp"},
                    {"COMMAND SET", "LDL,DYN"}},
                   8},
        AnswerCase{"photosmartPaddedWithNuls",
                   answerOf(kPhotosmart7760, Order::bigEndian, -1, Bytes(16, 0)),
                   kPhotosmart7760,
                   kUsbPrinterDeviceIdPadded,
                   {{"MODEL", "photosmart 7700 series"}, {"SERN", "MY36H120GDD6"}, {"J", ""}, {"Z", "0102"}},
                   9},
        AnswerCase{"photosmartLengthCountingThePadding",
                   answerOf(kPhotosmart7760, Order::bigEndian, static_cast<long>(kPhotosmart7760.size() + 2 + 16),
                            Bytes(16, 0)),
                   kPhotosmart7760,
                   kUsbPrinterDeviceIdPadded,
                   {{"DES", "7760"}},
                   9},
        AnswerCase{
            "gprinterLongKeysNoFinalSemicolon",
            answerOf(kGprinter),
            kGprinter,
            kUsbPrinterDeviceIdNoFinalSemicolon,
            {{"MFG", "Gprinter"}, {"CMD", "TSC"}, {"MDL", "GP-3120TUC"}, {"CLS", "PRINTER"}, {"OPTIONS", "INTPSRVR"}},
            6},
        AnswerCase{"brotherLengthLittleEndian",
                   answerOf(kBrotherL1232W, Order::littleEndian),
                   kBrotherL1232W,
                   kUsbPrinterDeviceIdLengthSwapped,
                   {{"MFG", "Brother"},
                    {"CMD", "PJL,HBP,URF"},
                    {"URF", "W8,CP1,IS1,MT1-3-4-5-8,OB10,PQ3-4-5,RS300-600-1200,V1.5"}},
                   6},
        AnswerCase{"brotherLengthLittleEndianAndPadded",
                   answerOf(kBrotherB2100D, Order::littleEndian, -1, Bytes(40, 0)),
                   kBrotherB2100D,
                   kUsbPrinterDeviceIdLengthSwapped | kUsbPrinterDeviceIdPadded,
                   {{"CID", "Brother Laser Type1"}},
                   5},
        AnswerCase{"brotherLengthWithoutItself",
                   answerOf(kBrotherB2100D, Order::bigEndian, static_cast<long>(kBrotherB2100D.size())),
                   kBrotherB2100D,
                   kUsbPrinterDeviceIdLengthMismatch,
                   {{"MDL", "HL-B2100D"}},
                   5},
        AnswerCase{
            "brotherLongKeysLastValueUnended",
            answerOf(kBrotherMfc8660),
            kBrotherMfc8660,
            kUsbPrinterDeviceIdNoFinalSemicolon,
            {{"MFG", "Brother"},
             {"CLASS", "PRINTER"},
             {"CLS", "PRINTER"},
             {"MDL", "HP LaserJet 4050 Series"},
             {"COMMENT",
              "The model name HP LaserJet 4050 Series is used only for compatibility information for HP printer"}},
            5},
        AnswerCase{"laserjetLengthLongerThanTheAnswer",
                   answerOf(kLaserJet1200, Order::bigEndian, 0x0400),
                   kLaserJet1200,
                   kUsbPrinterDeviceIdLengthMismatch,
                   {{"MFG", "Hewlett-Packard"}, {"MDL", "HP LaserJet 1200"}},
                   2},
        AnswerCase{"strayBytesPastTheLength",
                   answerOf(kBrother5170, Order::bigEndian, -1, Bytes{0x8B, 0x1F}),
                   kBrother5170,
                   kUsbPrinterDeviceIdPadded,
                   {{"CMD", "PJL,PCL,PCLXL,POSTSCRIPT"}},
                   4},
        AnswerCase{"onlyTheLength", Bytes{0x00, 0x02}, "", 0, {}, 0},
        AnswerCase{"noLength", Bytes{0x00}, "", kUsbPrinterDeviceIdNoLength, {}, 0},
        AnswerCase{"nothing", Bytes{}, "", kUsbPrinterDeviceIdNoLength, {}, 0}),
    [](const auto &param) { return std::string(param.param.name); });

TEST(DeviceIdPairs, KeysAndValuesComeInTheirOrderWithBlanksTakenOff) {
  const OwnedId id = parse(answerOf(" MFG : Ostrel ;\r\nMDL:Desk Printer;;NOVALUE;CMD:PCL,PJL;MFG:Other;"));
  ASSERT_NE(id, nullptr);
  const std::vector<std::pair<std::string, std::string>> expected{
      {"MFG", "Ostrel"}, {"MDL", "Desk Printer"}, {"NOVALUE", ""}, {"CMD", "PCL,PJL"}, {"MFG", "Other"}};
  ASSERT_EQ(UsbPrinterDeviceIdGetFieldCount(id.get()), expected.size());
  for (UInt32 i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(UsbPrinterDeviceIdGetKey(id.get(), i), expected[i].first);
    EXPECT_EQ(UsbPrinterDeviceIdGetValueAtIndex(id.get(), i), expected[i].second);
  }
  EXPECT_EQ(UsbPrinterDeviceIdGetKey(id.get(), 5), nullptr);
  EXPECT_EQ(UsbPrinterDeviceIdGetValueAtIndex(id.get(), 5), nullptr);
  EXPECT_STREQ(UsbPrinterDeviceIdGetValue(id.get(), "mfg"), "Ostrel") << "the first of a key wins, whatever its case";
  EXPECT_EQ(UsbPrinterDeviceIdGetValue(id.get(), "DES"), nullptr);
  EXPECT_EQ(UsbPrinterDeviceIdGetValue(id.get(), nullptr), nullptr);
}

TEST(DeviceIdPairs, AKeyItselfWinsOverItsOtherName) {
  const OwnedId id = parse(answerOf("MANUFACTURER:Long Name Inc;MFG:LNI;"));
  EXPECT_STREQ(UsbPrinterDeviceIdGetValue(id.get(), "MFG"), "LNI");
  EXPECT_STREQ(UsbPrinterDeviceIdGetValue(id.get(), "MANUFACTURER"), "Long Name Inc");
}

TEST(DeviceIdPairs, AnIdEndsAtItsFirstNulAndNoPairIsMadeOfWhatFollows) {
  const Bytes answer = answerOf("MFG:A;MDL:B;", Order::bigEndian, -1, {0, 'C', 'L', 'S', ':', 'X', ';'});
  const OwnedId id = parse(answer);
  EXPECT_STREQ(UsbPrinterDeviceIdGetString(id.get()), "MFG:A;MDL:B;");
  EXPECT_EQ(UsbPrinterDeviceIdGetValue(id.get(), "CLS"), nullptr);
}

TEST(DeviceIdPairs, NoBytesAtAllMakeAnEmptyId) {
  const OwnedId id(CreateUsbPrinterDeviceId(nullptr, 0));
  ASSERT_NE(id, nullptr);
  EXPECT_STREQ(UsbPrinterDeviceIdGetString(id.get()), "");
  UInt32 length = 1;
  UsbPrinterDeviceIdGetAnswer(id.get(), &length);
  EXPECT_EQ(length, 0u);
  ReleaseUsbPrinterDeviceId(nullptr);  // accepted, does nothing
}

}  // namespace
}  // namespace ostrel::test
