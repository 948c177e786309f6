// Format 2 of the JSON description: a device given by its exact descriptors and strings in several
// languages, as a recording of a real one writes it, and the printer class's answers.
#include <ostream>

#include "DocsExample.h"
#include "SimBusTest.h"

namespace ostrel::test {
namespace {

// Vendor 0x3A5C, product 0x0102, release 0x0100, strings 1, 2 and 3, one configuration.
constexpr const char *kDeviceDescriptor = "12 01 00 02 00 00 00 40 5c 3a 02 01 00 01 01 02 03 01";
// Interface 0 in a unidirectional alternate 0 and a bidirectional alternate 1, then a descriptor
// of a type the registry does not read (passed over, still answered).
constexpr const char *kConfiguration =
    "09 02 35 00 01 01 00 c0 01"
    " 09 04 00 00 01 07 01 01 00  07 05 01 02 40 00 00"
    " 09 04 00 01 02 07 01 02 00  07 05 01 02 40 00 00  07 05 82 02 40 00 00"
    " 05 24 00 10 01";

// The extra keys are pasted in right after the closing bracket of "strings", still inside the
// device object, so a non-empty argument must begin with a comma. String 3 is given as bytes: 0x0b
// says 11 bytes, two of header, then the units O, S, T and NUL, then a lone 0x39 that makes no
// whole UTF-16 unit.
std::string recordedPrinter(const std::string &extraDeviceKeys = "") {
  return std::string(R"({"format": 2, "devices": [{"locationId": "0x14200000", "descriptors": {"device": ")") +
         kDeviceDescriptor + R"(", "configuration": ")" + kConfiguration + R"("},
      "languages": ["0x0409", "0x0407"],
      "strings": [
        {"index": 1, "text": "Ostrel"},
        {"index": 2, "language": "0x0409", "text": "Label Printer"},
        {"index": 2, "language": "0x0407", "text": "Etikettendrucker"},
        {"index": 3, "descriptor": "0b 03 4f 00 53 00 54 00 00 00 39"}
      ])" +
         extraDeviceKeys + "}]}";
}

// Drops the spaces first and then reads two digits at a time, so "12 01" and "1201" both give the
// bytes 0x12 and 0x01. A last digit without a partner is ignored, and empty text gives an empty
// packet.
sim::Packet hex(const std::string &text) {
  sim::Packet bytes;
  std::string digits;
  for (char c : text)
    if (c != ' ') digits += c;
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
    bytes.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  return bytes;
}

// A test calls load() first: it fills the simulator, the contract taken from it and the device
// number, and control() works on the last two. descriptor() goes through control(), so both ask
// the device as a host would.
class RecordedDescriptionTest : public ::testing::Test {
 protected:
  // The ASSERT_ macros return from the function they stand in, so load() has to return void. The
  // JSON must describe exactly one device, which the later requests then address.
  void load(const std::string &json) {
    std::string error;
    simulator = sim::SimulatedBus::fromJsonText(json, &error);
    ASSERT_NE(simulator, nullptr) << error;
    contract = contractOf(*simulator);
    ASSERT_EQ(contract->devices().size(), 1u);
    device = contract->devices().front();
  }
  struct Answer {
    IOReturn status;
    sim::Packet bytes;
  };
  Answer control(std::uint8_t requestType, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                 std::uint16_t length = 1024) {
    // The length is both the room offered and the amount asked for. done starts at 0 and trims the
    // buffer afterwards, so the bytes compare equal to an expected packet without padding.
    sim::Packet buffer(length);
    std::uint32_t done = 0;
    const IOReturn status =
        contract->controlRequest(device, {requestType, request, value, index, length}, buffer.data(), 1000, &done);
    buffer.resize(done);
    return {status, buffer};
  }
  sim::Packet descriptor(std::uint16_t value, std::uint16_t language = 0) {
    // Request 6 with type 0x80 is the standard GET_DESCRIPTOR. The high byte of the value is the
    // descriptor type and the low byte its index, so 0x0302 asks for string 2, with the language
    // in the index field. 255 is the most a one-byte descriptor length can state. The status is
    // dropped here; a test that expects a stall calls control() itself.
    return control(0x80, 6, value, language, 255).bytes;
  }

  std::shared_ptr<sim::SimulatedBus> simulator;
  std::shared_ptr<platform::Bus> contract;
  sim::DeviceId device = 0;
};

TEST_F(RecordedDescriptionTest, TheDeviceAnswersExactlyTheDescriptorsItWasGiven) {
  load(recordedPrinter());
  EXPECT_EQ(descriptor(0x0100), hex(kDeviceDescriptor));
  // 0x35 is the total length the configuration states: 9 + 9 + 7 + 9 + 7 + 7 + 5 = 53 bytes. The
  // last five are the descriptor the registry passes over, so equality shows that it is still
  // sent.
  EXPECT_EQ(control(0x80, 6, 0x0200, 0, 0x35).bytes, hex(kConfiguration));
  // The total length inside the nine bytes stays 0x35 and is not lowered to what was asked for: a
  // host learns from it how much to request next.
  EXPECT_EQ(control(0x80, 6, 0x0200, 0, 9).bytes, hex("09 02 35 00 01 01 00 c0 01"))
      << "a short read, as a host asks first";
}

TEST_F(RecordedDescriptionTest, TheRegistrySeesWhatTheDescriptorsSay) {
  load(recordedPrinter());
  const platform::DeviceInfo info = contract->describe(device).value();
  // Descriptor fields are little-endian: the bytes 5c 3a read as 0x3A5C, 02 01 as 0x0102 and 00 01
  // as 0x0100.
  EXPECT_EQ(info.vendorId(), 0x3A5C);
  EXPECT_EQ(info.productId(), 0x0102);
  EXPECT_EQ(info.releaseNumber(), 0x0100);
  // Both interface descriptors carry number 0, so they are alternates of a single interface and
  // count once here.
  ASSERT_EQ(info.interfaces.size(), 1u);
  // The bidirectional alternate is the one presented, with its two endpoints.
  EXPECT_EQ(info.interfaces[0].alternateSetting, 1);
  EXPECT_EQ(info.interfaces[0].alternateCount, 2);
  ASSERT_EQ(info.interfaces[0].endpoints.size(), 2u);
  EXPECT_EQ(info.interfaces[0].endpoints[1].address, 0x82);
  // What the system shows is the first language's text, up to a first NUL.
  EXPECT_EQ(info.manufacturer, "Ostrel");
  // String 2 has two texts; 0x0409 stands first in "languages", which selects the English one.
  EXPECT_EQ(info.product, "Label Printer");
  EXPECT_EQ(info.serialNumber, "OST");
}

TEST_F(RecordedDescriptionTest, StringsAnswerInEveryLanguageTheDeviceLists) {
  load(recordedPrinter());
  // String 0 is the list of languages: length 6, type 3, then 0x0409 and 0x0407 low byte first, in
  // the order of the "languages" key.
  EXPECT_EQ(descriptor(0x0300), hex("06 03 09 04 07 04"));
  EXPECT_EQ(descriptor(0x0302, 0x0409), sim::stringDescriptorBytes("Label Printer"));
  EXPECT_EQ(descriptor(0x0302, 0x0407), sim::stringDescriptorBytes("Etikettendrucker"));
  // An entry for every language answers whatever language is asked for.
  EXPECT_EQ(descriptor(0x0301, 0x0407), sim::stringDescriptorBytes("Ostrel"));
  // A descriptor given as bytes is answered as they are, odd length and all.
  EXPECT_EQ(descriptor(0x0303, 0x0409), hex("0b 03 4f 00 53 00 54 00 00 00 39"));
  // No entry has index 4, so the request must stall. The bytes alone would not tell a stall from
  // an empty success, hence the check on the status.
  EXPECT_EQ(control(0x80, 6, 0x0304, 0x0409, 255).status, kIOUSBPipeStalled);
}

TEST_F(RecordedDescriptionTest, TextsGivenForTheSystemStayWhatTheSystemShows) {
  // The vendor repeats what the device descriptor says and so is accepted; a different number is
  // refused, as the disagreeingVendor case below expects. The serial number may differ from string
  // 3: it changes what describe() reports and leaves the descriptor alone.
  load(recordedPrinter(R"(, "serialNumber": "OST0042", "vendorId": "0x3a5c")"));
  const platform::DeviceInfo info = contract->describe(device).value();
  EXPECT_EQ(info.serialNumber, "OST0042");
  EXPECT_EQ(descriptor(0x0303, 0x0409), hex("0b 03 4f 00 53 00 54 00 00 00 39")) << "the string itself is the table's";
}

TEST_F(RecordedDescriptionTest, PrinterClassAnswersComeFromTheInterface) {
  // Without "descriptors" the device is built from its interface keys, where an address may be a
  // number or hexadecimal text. The device ID request (0xA1, 0) names its interface in the high
  // byte of the index, so 0x0000 asks interface 0 and 0x0100 asks interface 1.
  const std::string json = R"({"format": 2, "devices": [{"interfaces": [
      {"number": 0, "endpoints": [{"address": 1}, {"address": "0x82"}],
       "deviceId": "MFG:Ostrel;MDL:Desk;", "portStatus": 24, "softReset": "other"},
      {"number": 1, "endpoints": [{"address": 3}], "deviceId": {"answer": "1a 00 4d 46 47 3a 58 3b"}}]}]})";
  load(json);
  EXPECT_EQ(control(0xA1, 0, 0, 0x0000).bytes, sim::deviceIdAnswer("MFG:Ostrel;MDL:Desk;"));
  // An answer given as bytes is sent as it is, its length in the wrong byte order included.
  EXPECT_EQ(control(0xA1, 0, 0, 0x0100).bytes, hex("1a 00 4d 46 47 3a 58 3b"));
  EXPECT_EQ(control(0xA1, 1, 0, 0, 1).bytes, sim::Packet{24});
  // The two resets differ in the recipient bits of the request type: 0x21 addresses an interface,
  // 0x23 "other". With "softReset" set to "other" the first stalls and the second is taken, and
  // the final count of 1 shows that a stalled reset is not counted.
  EXPECT_EQ(control(0x21, 2, 0, 0, 0).status, kIOUSBPipeStalled);
  EXPECT_EQ(control(0x23, 2, 0, 0, 0).status, kIOReturnSuccess);
  EXPECT_EQ(simulator->softResets(device, 0), 1u);
}

TEST_F(RecordedDescriptionTest, FilesOfTheFirstFormatStillLoad) {
  // No "languages" key is given, and the device then lists 0x0409 alone, so string 0 is 4 bytes
  // long. The manufacturer's text is answered as string 1.
  load(R"({"format": 1, "devices": [{"vendorId": 1, "productId": 2, "manufacturer": "Old",
           "interfaces": [{"endpoints": [{"address": 1}]}]}]})");
  EXPECT_EQ(descriptor(0x0300), hex("04 03 09 04"));
  EXPECT_EQ(descriptor(0x0301, 0x0409), sim::stringDescriptorBytes("Old"));
  EXPECT_EQ(control(0xA1, 0, 0, 0).status, kIOUSBPipeStalled) << "no device ID was given";
}

TEST_F(RecordedDescriptionTest, TheDocumentedRecordingAnswersAsItSays) {
  // The JSON is looked up by its heading, so the wording here and in the document must stay the
  // same.
  const std::string json = jsonBlockAfter("### A recorded printer");
  ASSERT_FALSE(json.empty());
  load(json);
  const platform::DeviceInfo info = contract->describe(device).value();
  EXPECT_EQ(info.productId(), 0x0102);
  EXPECT_EQ(info.locationId, 0x01200000u);
  EXPECT_EQ(info.serialNumber, "OST0042");
  EXPECT_EQ(descriptor(0x0300), hex("06 03 09 04 07 04"));
  EXPECT_EQ(descriptor(0x0302, 0x0407), sim::stringDescriptorBytes("Etikettendrucker"));
  // 17 is two bytes of header, seven UTF-16 units for OST0042 and the one stray byte: 2 + 14 + 1.
  EXPECT_EQ(descriptor(0x0303, 0x0409).size(), 17u) << "the serial number's descriptor with its stray byte";
  // The device ID as it was sent: its length little-endian, no final ';'.
  const Answer id = control(0xA1, 0, 0, 0x0000);
  // 28 characters of text and two length bytes make 30, or 0x1E. Finding that in byte 0 shows the
  // little-endian order; the printer class's own big-endian order would put 0x00 there.
  EXPECT_EQ(id.bytes.size(), 30u);
  EXPECT_EQ(id.bytes[0], 0x1E);
  EXPECT_EQ(std::string(id.bytes.begin() + 2, id.bytes.end()), "MFG:Ostrel;MDL:Label;CMD:ZPL");
  EXPECT_EQ(control(0xA1, 1, 0, 0, 1).bytes, sim::Packet{0x18});
  // The recorded exchange.
  sim::Packet request = {0x1B, 0x76};
  std::uint32_t size = 2;
  ASSERT_EQ(contract->transfer(device, 0x01, request.data(), &size, 1000, 0), kIOReturnSuccess);
  sim::Packet answer(64);
  std::uint32_t room = 64;
  ASSERT_EQ(contract->transfer(device, 0x82, answer.data(), &room, 100, 0), kIOReturnSuccess);
  // The buffer starts zero-filled, so answer[0] would be 0x00 without any data. The count of 1 is
  // what shows that a zero byte was received.
  EXPECT_EQ(room, 1u);
  EXPECT_EQ(answer[0], 0x00);
}

// The name becomes part of the test's name, so it must be unique and made of letters, digits or
// underscores. json is a std::string because withDescriptors() builds some of the texts at run
// time.
struct BadRecording {
  const char *name;
  std::string json;
  const char *message;
};

// googletest finds this function through the parameter's type and prints the short name instead of
// the struct's contents.
void PrintTo(const BadRecording &c, std::ostream *out) { *out << c.name; }

class BadRecordingTest : public ::testing::TestWithParam<BadRecording> {};

TEST_P(BadRecordingTest, IsRefusedWithAMessageThatSaysWhereAndWhat) {
  std::string error;
  EXPECT_EQ(sim::SimulatedBus::fromJsonText(GetParam().json, &error), nullptr);
  // Searching rather than comparing lets a case give just a fragment, leaving out the path in
  // front where that is not the point.
  EXPECT_NE(error.find(GetParam().message), std::string::npos) << error;
}

// Here the extra keys go in front of "descriptors", so a non-empty `more` has to end with a comma,
// the reverse of recordedPrinter(), whose extra keys begin with one.
std::string withDescriptors(const std::string &device, const std::string &configuration, const std::string &more = "") {
  return R"({"format": 2, "devices": [{)" + more + R"("descriptors": {"device": ")" + device +
         R"(", "configuration": ")" + configuration + R"("}}]})";
}

// The broken configurations state a correct total length, so that the intended error is the one
// met: lengthZero says 0x0b for its 11 bytes, pastTheEnd 0x0c for 12, endpointFirst 0x10 for 16
// and bulkOfSizeZero 0x19 for 25. disagreeingInterfaces describes alternate 0 of the configuration
// and is refused for the alternate 1 it leaves out.
INSTANTIATE_TEST_SUITE_P(
    Documents, BadRecordingTest,
    ::testing::Values(
        BadRecording{"newerFormat", R"({"format": 4, "devices": []})",
                     "format: format 4 is newer than this program reads (1 to 3)"},
        BadRecording{"formatZero", R"({"format": 0, "devices": []})", "format: formats are counted from 1"},
        BadRecording{
            "deviceIdWithoutFormat",
            R"({"devices": [{"interfaces": [{"endpoints": [{"address": 1}], "deviceId": "MFG:X;"}]}]})",
            "devices[0].interfaces[0].deviceId: this key came with format 2 of the description; say \"format\": 2"},
        BadRecording{"stringsWithoutFormat", R"({"devices": [{"strings": []}]})",
                     "devices[0].strings: this key came with format 2"},
        BadRecording{
            "shortDeviceDescriptor", withDescriptors("12 01 00 02", kConfiguration),
            "devices[0].descriptors.device: a device descriptor is 18 bytes, the second of them 1; got 4 bytes"},
        BadRecording{"disagreeingVendor",
                     withDescriptors(kDeviceDescriptor, kConfiguration, R"("vendorId": "0x1234", )"),
                     "devices[0].vendorId: 0x1234 disagrees with descriptors.device, which says 0x3A5C"},
        BadRecording{
            "disagreeingInterfaces",
            withDescriptors(kDeviceDescriptor, kConfiguration,
                            R"("interfaces": [{"number": 0, "protocol": 1, "endpoints": [{"address": 1}]}], )"),
            "devices[0].interfaces: disagree with descriptors.configuration: the configuration lists interface 0 "
            "alternate 1"},
        BadRecording{"lengthZero", withDescriptors(kDeviceDescriptor, "09 02 0b 00 01 01 00 c0 01 00 04"),
                     "descriptors.configuration: the descriptor at byte 9 has a length of 0"},
        BadRecording{"pastTheEnd", withDescriptors(kDeviceDescriptor, "09 02 0c 00 01 01 00 c0 01 09 04 00"),
                     "the descriptor at byte 9 is 9 bytes long, past the end of the 12 given"},
        BadRecording{"endpointFirst",
                     withDescriptors(kDeviceDescriptor, "09 02 10 00 01 01 00 c0 01 07 05 01 02 40 00 00"),
                     "the descriptor at byte 9 is an endpoint descriptor before any interface descriptor"},
        BadRecording{"bulkOfSizeZero",
                     withDescriptors(kDeviceDescriptor,
                                     "09 02 19 00 01 01 00 c0 01 09 04 00 00 01 07 01 01 00 07 05 01 02 00 00 00"),
                     "gives endpoint 0x01 a packet size of 0"},
        BadRecording{"notAConfiguration", withDescriptors(kDeviceDescriptor, "09 04 00 00 00 07 01 01 00"),
                     "no configuration descriptor"},
        BadRecording{"stringZero", R"({"format": 2, "devices": [{"strings": [{"index": 0, "text": "x"}]}]})",
                     "strings[0].index: string 0 is the list of languages"},
        BadRecording{
            "stringTwoWays",
            R"({"format": 2, "devices": [{"strings": [{"index": 1, "text": "x", "descriptor": "04 03 78 00"}]}]})",
            "strings[0]: a string needs either \"text\" or \"descriptor\""},
        BadRecording{
            "badSoftReset",
            R"({"format": 2, "devices": [{"interfaces": [{"endpoints": [{"address": 1}], "softReset": "now"}]}]})",
            "softReset: expected \"either\", \"interface\", \"other\" or \"stall\""},
        BadRecording{"badDeviceId",
                     R"({"format": 2, "devices": [{"interfaces": [{"endpoints": [{"address": 1}], "deviceId": 7}]}]})",
                     "deviceId: expected the device ID's text, or {\"answer\": packet}"}),
    [](const auto &param) { return std::string(param.param.name); });

}  // namespace
}  // namespace ostrel::test
