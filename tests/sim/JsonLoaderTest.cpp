// Buses described in JSON: the documented example, and documents that are wrong in one way each.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <set>

#include "DocsExample.h"
#include "SimBusTest.h"

namespace ostrel::test {
namespace {

// Loads buses from JSON text or files, then either drives the resulting bus through the platform
// interface or checks the message that explains a refusal. A refusal returns a null pointer and
// fills the error string, so tests of valid documents assert the pointer first and print the error
// with it. readPacket and writeText carry the transfers of the documented example; readPacket
// returns an empty packet both for a failure and for a zero-length packet, and just the status
// tells them apart. Most wrong documents sit in one table run by BadJsonTest, and the tests after
// it cover limits, locations and files.
sim::Packet readPacket(platform::Bus &bus, sim::DeviceId device, std::uint8_t endpoint, IOReturn *status,
                       std::uint32_t room = 512) {
  sim::Packet buffer(room);
  std::uint32_t size = room;
  *status = bus.transfer(device, endpoint, buffer.data(), &size, 10, 0);
  // transfer overwrites size with the count it moved. The buffer is cut to that count on success
  // and emptied otherwise, so no stale zeros reach a comparison.
  buffer.resize(*status == kIOReturnSuccess ? size : 0);
  return buffer;
}

// Sends the text as one transfer and returns just the status; the count left in size is dropped.
IOReturn writeText(platform::Bus &bus, sim::DeviceId device, std::uint8_t endpoint, const std::string &text) {
  sim::Packet bytes = bytesOf(text);
  std::uint32_t size = static_cast<std::uint32_t>(bytes.size());
  return bus.transfer(device, endpoint, bytes.data(), &size, 1000, 50);
}

TEST(JsonLoaderTest, DocumentedExampleDoesWhatTheDocumentationSays) {
  const std::string json = jsonBlockAfter("### A complete example");
  // jsonBlockAfter returns an empty string when the heading or its block is not found. Checking
  // here tells a renamed heading apart from a document that does not parse.
  ASSERT_FALSE(json.empty());
  std::string error;
  auto simulator = sim::SimulatedBus::fromJsonText(json, &error);
  ASSERT_NE(simulator, nullptr) << error;
  platform::Bus &bus = *contractOf(*simulator);
  ASSERT_EQ(bus.devices().size(), 1u);
  sim::DeviceId device = bus.devices().front();

  auto info = bus.describe(device).value();
  EXPECT_EQ(info.vendorId(), 0x3A5C);
  EXPECT_EQ(info.productId(), 0x0102);
  EXPECT_EQ(info.releaseNumber(), 0x0210);
  EXPECT_EQ(info.locationId, 0x14200000u);
  EXPECT_EQ(info.serialNumber, "OST0042");
  ASSERT_EQ(info.interfaces.size(), 2u);
  ASSERT_EQ(info.interfaces[0].endpoints.size(), 3u);
  EXPECT_EQ(info.interfaces[0].endpoints[2].transferType, kUSBInterrupt);
  EXPECT_EQ(info.interfaces[0].endpoints[2].maxPacketSize, 8);
  EXPECT_EQ(info.interfaces[0].endpoints[2].interval, 10);
  EXPECT_EQ(info.interfaces[1].interfaceClass, 255);
  EXPECT_EQ(info.interfaces[1].endpoints[1].maxPacketSize, 512);

  IOReturn status = kIOReturnSuccess;
  // Packets queued in the document come out one per read and in order. The third is a packet of
  // zero length, which is a success with no data; the fourth read finds the queue empty and times
  // out.
  EXPECT_EQ(readPacket(bus, device, 0x82, &status), (sim::Packet{0x1b, 0x40}));
  EXPECT_EQ(readPacket(bus, device, 0x82, &status), bytesOf("WELCOME"));
  EXPECT_EQ(readPacket(bus, device, 0x82, &status), sim::Packet{});
  EXPECT_EQ(status, kIOReturnSuccess);
  readPacket(bus, device, 0x82, &status);
  EXPECT_EQ(status, kIOUSBTransactionTimeout);

  // The answer depends on what was written: "ID?" brings the identification text, ESC v a single
  // zero byte, and text that matches no rule is echoed. The escape needs no split here because "v"
  // is not a hex digit.
  ASSERT_EQ(writeText(bus, device, 0x01, "ID?"), kIOReturnSuccess);
  EXPECT_EQ(readPacket(bus, device, 0x82, &status), bytesOf("MFG:Ostrel;MDL:Label Printer;CMD:ZPL;"));
  ASSERT_EQ(writeText(bus, device, 0x01, "\x1bv"), kIOReturnSuccess);
  EXPECT_EQ(readPacket(bus, device, 0x82, &status), sim::Packet{0x00});
  ASSERT_EQ(writeText(bus, device, 0x01, "anything"), kIOReturnSuccess);
  EXPECT_EQ(readPacket(bus, device, 0x82, &status), bytesOf("anything"));

  // The answer to this write waits behind a stall. The first read fails and leaves the endpoint
  // halted, and after clearHalt the same answer arrives: the stall delays it but does not use it
  // up.
  ASSERT_EQ(writeText(bus, device, 0x04, "job"), kIOReturnSuccess);
  readPacket(bus, device, 0x85, &status);
  EXPECT_EQ(status, kIOUSBPipeStalled);
  EXPECT_TRUE(simulator->isStalled(device, 0x85));
  ASSERT_EQ(bus.clearHalt(device, 0x85), kIOReturnSuccess);
  EXPECT_EQ(readPacket(bus, device, 0x85, &status), bytesOf("ACK"));

  // The room of 8 bytes is the packet size of this interrupt endpoint. Two reads in a row each get
  // a full packet.
  EXPECT_EQ(readPacket(bus, device, 0x83, &status, 8).size(), 8u);
  EXPECT_EQ(readPacket(bus, device, 0x83, &status, 8).size(), 8u);

  // The document holds interface 0 for two claims, so the third succeeds. The hold is on the
  // interface alone, and the device itself opens at the first try.
  EXPECT_EQ(bus.claimInterface(device, 0), kIOReturnExclusiveAccess);
  EXPECT_EQ(bus.claimInterface(device, 0), kIOReturnExclusiveAccess);
  EXPECT_EQ(bus.claimInterface(device, 0), kIOReturnSuccess);
  EXPECT_EQ(bus.openDevice(device), kIOReturnSuccess);
}

TEST(JsonLoaderTest, NumbersMayBeWrittenEitherWay) {
  std::string error;
  // The same values in other spellings: 14940 is 0x3A5C, the decimal string "257" is 0x0101, 130
  // is 0x82, and type 3 is the code for interrupt. The hex prefix may have a capital X.
  auto simulator = sim::SimulatedBus::fromJsonText(
      R"({"devices": [{"vendorId": 14940, "productId": "257", "locationId": "0X02100000",
          "interfaces": [{"endpoints": [{"address": 130, "type": 3}]}]}]})",
      &error);
  ASSERT_NE(simulator, nullptr) << error;
  auto info = contractOf(*simulator)->describe(simulator->devices().front()).value();
  EXPECT_EQ(info.vendorId(), 0x3A5C);
  EXPECT_EQ(info.productId(), 0x0101);
  EXPECT_EQ(info.locationId, 0x02100000u);
  EXPECT_EQ(info.interfaces.at(0).endpoints.at(0).address, 0x82);
  EXPECT_EQ(info.interfaces.at(0).endpoints.at(0).transferType, kUSBInterrupt);
}

struct BadDocument {
  const char *name;
  // Points into a literal or into one of the strings below and owns nothing, so the text must
  // outlive the tests that read it.
  const char *json;
  const char *message;  // what the error must say
};

void PrintTo(const BadDocument &c, std::ostream *out) { *out << c.name; }

class BadJsonTest : public ::testing::TestWithParam<BadDocument> {};

TEST_P(BadJsonTest, IsRefusedWithAMessageThatSaysWhereAndWhat) {
  std::string error;
  auto simulator = sim::SimulatedBus::fromJsonText(GetParam().json, &error);
  EXPECT_EQ(simulator, nullptr);
  // The expected message is a part of the error, so a row may leave out the path in front or the
  // list of choices behind.
  EXPECT_NE(error.find(GetParam().message), std::string::npos) << error;
  // The JSON library starts its own messages with this text; the loader must put them in its own
  // words.
  EXPECT_EQ(error.find("json.exception"), std::string::npos) << error;
}

// A valid interface, number 0 by default, with one OUT and one IN endpoint. The documents built on
// it have their one mistake elsewhere.
constexpr const char *kEndpoints = R"("interfaces": [{"endpoints": [{"address": "0x01"}, {"address": "0x82"}]}])";

// These strings live at namespace scope because the table keeps pointers from c_str(), which would
// dangle if they were temporaries. Here "1b" is good and "1g" is not, and the message has to name
// the bad group alone.
const std::string badHex = std::string(R"({"devices": [{)") + kEndpoints + R"(, "queueIn": {"0x82": ["1b 1g"]}}]})";
// Three digits leave half a byte over.
const std::string oddHex = std::string(R"({"devices": [{)") + kEndpoints + R"(, "queueIn": {"0x82": ["1b4"]}}]})";
const std::string queueOnOut = std::string(R"({"devices": [{)") + kEndpoints + R"(, "queueIn": {"0x01": ["00"]}}]})";
const std::string missingEndpoint =
    std::string(R"({"devices": [{)") + kEndpoints + R"(, "responders": [{"out": "0x01", "in": "0x86"}]}]})";
const std::string badOtherwise = std::string(R"({"devices": [{)") + kEndpoints +
                                 R"(, "responders": [{"out": "0x01", "in": "0x82", "otherwise": "shout"}]}]})";
const std::string badPacket =
    std::string(R"({"devices": [{)") + kEndpoints + R"(, "queueIn": {"0x82": [{"txt": "x"}]}}]})";
const std::string badHold =
    std::string(R"({"devices": [{)") + kEndpoints + R"(, "holdInterfaces": [{"interface": 3, "opens": 1}]}]})";
const std::string holdTooLargeToStore = std::string(R"({"devices": [{)") + kEndpoints +
                                        R"(, "holdInterfaces": [{"interface": 0, "opens": 18446744073709551615}]}]})";
// Far deeper than the limit. The expected message names column 65, the bracket that goes one level
// too deep, so the reader gives up there and not at the end of the text.
const std::string nested65000 = std::string(65000, '[') + std::string(65000, ']');

// Each row has one mistake, and its message gives the place as well as the reason. In "truncated"
// the text has 13 characters, so the error is at column 14, just past the end. Some rows sit at
// the edge of a range: 70000 is above the 65535 that 16 bits hold, 1000001 is one above the
// largest hold, and -2 one below the value that means for good. "badAddress" has the IN bit set
// but endpoint number 0, which belongs to the default pipe. New rows need a unique name, as it
// becomes part of the test's name.
INSTANTIATE_TEST_SUITE_P(
    Documents, BadJsonTest,
    ::testing::Values(
        BadDocument{"syntaxError", "{\n  \"devices\": [\n    {\"vendorId\": 1,,}\n  ]\n}", "line 3, column"},
        BadDocument{"truncated", R"({"devices": [)", "line 1, column 14"},
        BadDocument{"notAnObject", "[1, 2]", "expected an object, got array"},
        BadDocument{"noDevices", "{}", "needs a \"devices\" array"},
        BadDocument{"controlAnswersNotABoolean", R"({"devices": [{"controlAnswers": "no"}]})",
                    "devices[0].controlAnswers: expected true or false, got string \"no\""},
        BadDocument{"unknownTopKey", R"({"devices": [], "realtime": true})", "unknown key \"realtime\""},
        BadDocument{"unknownDeviceKey", R"({"devices": [{"vendorID": 1}]})", "devices[0]: unknown key \"vendorID\""},
        BadDocument{"wrongType", R"({"devices": [{"vendorId": true}]})",
                    "devices[0].vendorId: expected a number or a \"0x...\" string, got boolean true"},
        BadDocument{"badNumberText", R"({"devices": [{"vendorId": "0xZZ"}]})",
                    "devices[0].vendorId: expected a number"},
        BadDocument{"tooLarge", R"({"devices": [{"vendorId": 70000}]})",
                    "devices[0].vendorId: 70000 does not fit in 16 bits"},
        BadDocument{"negative", R"({"devices": [{"productId": -1}]})",
                    "devices[0].productId: expected a number of 0 or more"},
        BadDocument{"wrongStringType", R"({"devices": [{"product": 5}]})", "devices[0].product: expected a string"},
        BadDocument{"badAddress", R"({"devices": [{"interfaces": [{"endpoints": [{"address": "0x80"}]}]}]})",
                    "devices[0].interfaces[0].endpoints[0].address: 0x80 is not an endpoint address"},
        BadDocument{"noAddress", R"({"devices": [{"interfaces": [{"endpoints": [{"type": "bulk"}]}]}]})",
                    "endpoints[0]: an endpoint needs an \"address\""},
        BadDocument{"badType", R"({"devices": [{"interfaces": [{"endpoints": [{"address": 1, "type": "bulky"}]}]}]})",
                    "endpoints[0].type: expected \"bulk\""},
        BadDocument{
            "duplicateEndpoint",
            R"({"devices": [{"interfaces": [{"endpoints": [{"address": 1}]}, {"number": 1, "endpoints": [{"address": 1}]}]}]})",
            "devices[0].interfaces[1].endpoints[0]: endpoint 0x01 is already an endpoint of interface 0"},
        BadDocument{"endpointTwiceInOneAlternate",
                    R"({"devices": [{"interfaces": [{"endpoints": [{"address": 1}, {"address": 1}]}]}]})",
                    "devices[0].interfaces[0].endpoints[1]: endpoint 0x01 appears twice in the alternate setting"},
        BadDocument{
            "answerDelayOnAnOutEndpoint",
            R"({"devices": [{"interfaces": [{"endpoints": [{"address": 1}]}], "answerDelays": {"0x01": 100}}]})",
            "devices[0].answerDelays.0x01: 0x01 is an OUT endpoint; an IN endpoint is needed here"},
        BadDocument{"duplicateInterface", R"({"devices": [{"interfaces": [{"number": 2}, {"number": 2}]}]})",
                    "devices[0].interfaces[1]: interface 2 alternate setting 0 appears twice"},
        BadDocument{"badHex", badHex.c_str(), "devices[0].queueIn.0x82[0]: bad hex \"1g\""},
        BadDocument{"oddHex", oddHex.c_str(), "bad hex \"1b4\""},
        BadDocument{"queueOnOut", queueOnOut.c_str(), "devices[0].queueIn.0x01: 0x01 is an OUT endpoint"},
        BadDocument{"missingEndpoint", missingEndpoint.c_str(), "responders[0].in: the device has no endpoint 0x86"},
        BadDocument{"badOtherwise", badOtherwise.c_str(), "otherwise: expected \"echo\", \"silence\" or a list"},
        BadDocument{"badPacket", badPacket.c_str(), "queueIn.0x82[0]: unknown key \"txt\""},
        BadDocument{"badHold", badHold.c_str(), "holdInterfaces[0].interface: the device has no interface 3"},
        BadDocument{"badRealTime", R"({"devices": [], "realTime": "yes"})", "realTime: expected true or false"},
        BadDocument{"timingBeforeItsFormat", R"({"devices": [], "timing": {}})",
                    "timing: this key came with format 3 of the description"},
        BadDocument{"timingInVirtualTime", R"({"format": 3, "devices": [], "realTime": false, "timing": {}})",
                    "timing: a bus that keeps time runs in real time"},
        BadDocument{"noBandwidth", R"({"format": 3, "devices": [], "timing": {"bytesPerSecond": 0}})",
                    "timing.bytesPerSecond: expected a bandwidth of 1 byte/s or more, got number 0"},
        BadDocument{"roundTripBackwards", R"({"format": 3, "devices": [], "timing": {"hostRoundTripMs": -1}})",
                    "timing.hostRoundTripMs: expected a time of 0 ms or more"},
        BadDocument{"intakeWithoutPace", R"({"format": 3, "devices": [{"intake": {"bufferBytes": 8}}]})",
                    "devices[0].intake: an intake needs \"bytesPerSecond\""},
        BadDocument{"intakeBackwards", R"({"format": 3, "devices": [{"intake": {"bytesPerSecond": -5}}]})",
                    "devices[0].intake.bytesPerSecond: expected a pace of 0 bytes/s or more"},
        BadDocument{"deepNesting", nested65000.c_str(), "line 1, column 65: nested deeper than 64 arrays and objects"},
        // 2^64 - 1 read as a signed count would be -1, a hold for good.
        BadDocument{"holdTooLargeToStore", holdTooLargeToStore.c_str(),
                    "holdInterfaces[0].opens: expected a count of opens from -1 (for good) to 1000000, got number "
                    "18446744073709551615"},
        BadDocument{"holdTooLarge", R"({"devices": [{"holdDevice": 1000001}]})",
                    "devices[0].holdDevice: expected a count"},
        BadDocument{"holdBelowForGood", R"({"devices": [{"holdDevice": -2}]})",
                    "devices[0].holdDevice: expected a count"},
        BadDocument{"holdNotWhole", R"({"devices": [{"holdDevice": 1.5}]})", "devices[0].holdDevice: expected a count"},
        BadDocument{"bulkPacketSizeZero",
                    R"({"devices": [{"interfaces": [{"endpoints": [{"address": "0x82", "maxPacketSize": 0}]}]}]})",
                    "endpoints[0].maxPacketSize: a bulk endpoint needs a packet size of 1 or more"},
        BadDocument{
            "interruptPacketSizeZero",
            R"({"devices": [{"interfaces": [{"endpoints": [{"address": 3, "type": "interrupt", "maxPacketSize": "0x0"}]}]}]})",
            "endpoints[0].maxPacketSize: an interrupt endpoint needs a packet size of 1 or more"}),
    [](const auto &param) { return std::string(param.param.name); });

TEST(JsonLoaderTest, ABusThatKeepsTimeAndADevicesIntakeAreRead) {
  // A pace of 0 is valid for a device's intake and means that it never drains its buffer, whereas
  // the bus itself needs a bandwidth of at least 1 byte/s.
  const std::string json = std::string(R"({"format": 3, "timing": {"bytesPerSecond": 1e6, "hostRoundTripMs": 0.5},
                                           "devices": [{)") +
                           kEndpoints + R"(, "intake": {"bytesPerSecond": 0, "bufferBytes": 128}}]})";
  std::string error;
  auto simulator = sim::SimulatedBus::fromJsonText(json, &error);
  ASSERT_NE(simulator, nullptr) << error;
  ASSERT_TRUE(simulator->timing().has_value());
  EXPECT_EQ(simulator->timing()->bytesPerSecond, 1e6);
  EXPECT_EQ(simulator->timing()->hostRoundTripMs, 0.5);
  // The device takes its buffer's 128 bytes and then nothing: a write of 256 runs out of time.
  platform::Bus &bus = *contractOf(*simulator);
  const sim::DeviceId device = bus.devices().front();
  ASSERT_EQ(bus.claimInterface(device, 0), kIOReturnSuccess);
  sim::Packet bytes(256, 0x5A);
  std::uint32_t size = 256;
  // The buffer fills at 128 bytes and nothing empties it, so the other 128 cannot move within the
  // 50 ms given.
  EXPECT_EQ(bus.transfer(device, 0x01, bytes.data(), &size, 50, 0), kIOUSBTransactionTimeout);
  // What the device took before the timeout stays recorded, as one packet of 128 bytes, even
  // though the transfer failed.
  EXPECT_EQ(simulator->writes(device, 0x01), std::vector<sim::Packet>{sim::Packet(128, 0x5A)});
}

TEST(JsonLoaderTest, NestingUpToTheLimitIsReadAndOneLevelMoreIsNot) {
  // The document is level 1 and the array of devices level 2; brackets in strings do not count.
  auto devicesNested = [](std::size_t levels) {
    // The outer object is one level, so levels - 1 arrays follow. The innermost value is a string
    // of four opening brackets; if they counted, the document of 64 levels would be over the limit
    // too.
    return R"({"devices": )" + std::string(levels - 1, '[') + R"("[[{{")" + std::string(levels - 1, ']') + "}";
  };
  std::string error;
  // Both documents are refused, so the message is what tells them apart. At 64 levels the parser
  // gets through and the loader then objects to the content, because a device has to be an object.
  EXPECT_EQ(sim::SimulatedBus::fromJsonText(devicesNested(64), &error), nullptr);
  EXPECT_NE(error.find("devices[0]: expected an object, got array"), std::string::npos) << error;
  EXPECT_EQ(sim::SimulatedBus::fromJsonText(devicesNested(65), &error), nullptr);
  // The text before the first array bracket is 12 characters long, and the 64th array is level 65:
  // 12 + 64 = 76.
  EXPECT_EQ(error, "parse error at line 1, column 76: nested deeper than 64 arrays and objects");
}

TEST(JsonLoaderTest, HoldsAtTheEndsOfTheRangeAreAccepted) {
  std::string error;
  // The two ends of the accepted range: -1 holds the device for good, and 1000000 is the largest
  // count.
  auto simulator = sim::SimulatedBus::fromJsonText(std::string(R"({"devices": [{"holdDevice": -1, )") + kEndpoints +
                                                       R"(, "holdInterfaces": [{"interface": 0, "opens": 1000000}]}]})",
                                                   &error);
  ASSERT_NE(simulator, nullptr) << error;
  platform::Bus &bus = *contractOf(*simulator);
  const sim::DeviceId device = simulator->devices().front();
  // Three attempts cannot use up either hold, so both calls stay refused throughout. The claim is
  // refused by the hold on the interface.
  for (int attempt = 0; attempt < 3; ++attempt) {
    EXPECT_EQ(bus.openDevice(device), kIOReturnExclusiveAccess);
    EXPECT_EQ(bus.claimInterface(device, 0), kIOReturnExclusiveAccess);
  }
}

TEST(JsonLoaderTest, PacketSizeZeroIsAcceptedWhereNoPacketsFlow) {
  std::string error;
  // The table above refuses a packet size of 0 for bulk and interrupt endpoints; isochronous and
  // control ones may have it.
  auto simulator = sim::SimulatedBus::fromJsonText(
      R"({"devices": [{"interfaces": [{"endpoints": [{"address": "0x81", "type": "isochronous", "maxPacketSize": 0},
                                                     {"address": 2, "type": "control", "maxPacketSize": 0}]}]}]})",
      &error);
  ASSERT_NE(simulator, nullptr) << error;
  auto info = contractOf(*simulator)->describe(simulator->devices().front()).value();
  ASSERT_EQ(info.interfaces.at(0).endpoints.size(), 2u);
  EXPECT_EQ(info.interfaces.at(0).endpoints[0].maxPacketSize, 0);
}

// Whatever a document holds, the message about it stays a line a person can read.
TEST(JsonLoaderTest, MessagesQuoteHostileValuesShortAndHarmless) {
  // Long enough that a message quoting it in full would break the length limit checked below many
  // times over.
  const std::string longText(100000, 'k');
  struct Row {
    std::string json;
    std::string message;  // what the message still says
    bool cut;             // whether the value is cut short ("...")
  };
  // Makes an array of 20001 numbers, a value that is long through its count of elements and not
  // through one long string.
  std::string manyNumbers = "1";
  for (int i = 0; i < 20000; ++i) manyNumbers += ", 1";
  // The long text is tried in each place a message may quote: a key, a string value, a hex group,
  // an endpoint's key, a number, an unfinished string and a whole array. The number has too large
  // an exponent, so the parser reports an overflow. In the last row 36 one-byte letters come
  // before a character of two bytes, and the cut falls right after the 36th.
  const std::vector<Row> rows = {
      {R"({"devices": [{")" + longText + R"(": 1}]})", "devices[0]: unknown key \"kkkkkkkkkk", true},
      {R"({"devices": [{"vendorId": ")" + longText + R"("}]})", "devices[0].vendorId: expected a number like 42", true},
      {std::string(R"({"devices": [{)") + kEndpoints + R"(, "queueIn": {"0x82": ["1b )" + longText + R"("]}}]})",
       "queueIn.0x82[0]: bad hex \"kkkk", true},
      {std::string(R"({"devices": [{)") + kEndpoints + R"(, "queueIn": {")" + longText + R"(": []}}]})",
       "devices[0].queueIn.kkkk", true},
      {R"({"devices": [{"product": )" + std::string(100000, '7') + "e999}]}", "number overflow parsing '7777", true},
      {R"({"devices": [")" + longText, "missing closing quote; last read: '\"kkkk", true},
      // The value read may hold what follows it in the parser's message; it is cut all the same.
      {R"({"devices": ["a'; expected )" + longText + "\x01\"]}", "last read: '\"a'; expected kkkk", true},
      {R"({"devices": [{"vendorId": [)" + manyNumbers + "]}]}",
       "devices[0].vendorId: expected a number or a \"0x...\" string, got array [1,1,1", true},
      // A control character could steer the terminal the message is shown on.
      {R"({"devices": [{"\u001b[2J": 1}]})", "unknown key \"\\x1B[2J\"", false},
      // Cut before a character whose two bytes would straddle the limit, never between them.
      {R"({"devices": [{")" + std::string(36, 'e') + R"(\u00e9xyz": 1}]})",
       "unknown key \"" + std::string(36, 'e') + "...\"", true},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.message);
    std::string error;
    // Each of these documents must be refused; the checks below then look at the message alone.
    EXPECT_EQ(sim::SimulatedBus::fromJsonText(row.json, &error), nullptr);
    EXPECT_NE(error.find(row.message), std::string::npos) << error;
    // The longest is the list of a device's keys, some 410 characters.
    EXPECT_LT(error.size(), 480u) << error;
    // The dots that mark a cut may come before a closing quote of either kind, before a comma or
    // at the very end of the message. The row with the terminal escape is short, so it has to be
    // quoted whole, with the control character spelled out as \x1B.
    EXPECT_EQ(error.find("...\"") != std::string::npos || error.find("...'") != std::string::npos ||
                  error.find("...,") != std::string::npos || error.rfind("...") == error.size() - 3,
              row.cut)
        << error;
  }
}

// Devices that give no location each get their own, in the order of the file, around the ones
// that devices of the file name.
TEST(JsonLoaderTest, DevicesWithoutALocationGetDistinctOnesInFileOrder) {
  std::string error;
  auto simulator = sim::SimulatedBus::fromJsonText(
      R"({"devices": [{"serialNumber": "A"}, {"serialNumber": "B", "locationId": "0x14200000"}, {"serialNumber": "C"},
                      {"serialNumber": "D"}]})",
      &error);
  ASSERT_NE(simulator, nullptr) << error;
  platform::Bus &bus = *contractOf(*simulator);
  // Pairs each serial number with its location, in the order the bus lists its devices, which is
  // by location. Here that is also the order of the file.
  std::vector<std::pair<std::string, std::uint32_t>> seen;
  for (sim::DeviceId device : bus.devices()) {
    auto info = bus.describe(device).value();
    seen.emplace_back(info.serialNumber, info.locationId);
  }
  // "C" would be next at 0x14200000, but "B" names that location, so it moves on to 0x14300000 and
  // "D" follows it.
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::uint32_t>>{
                      {"A", 0x14100000}, {"B", 0x14200000}, {"C", 0x14300000}, {"D", 0x14400000}}));
}

TEST(JsonLoaderTest, ThousandsOfDevicesWithoutALocationStillGetDistinctOnes) {
  // More than the root ports of every bus, so the last ones sit behind hubs.
  constexpr std::size_t kDevices = 4000;
  // The first device names a location in the midst of those the others receive. If one of them
  // were given it again, the set below would hold fewer than 4000.
  std::string json = R"({"devices": [{"locationId": "0x15100000"})";
  // Starts at 1 because the device that names its location is already in the list.
  for (std::size_t i = 1; i < kDevices; ++i) json += ", {}";
  json += "]}";
  std::string error;
  auto simulator = sim::SimulatedBus::fromJsonText(json, &error);
  ASSERT_NE(simulator, nullptr) << error;
  platform::Bus &bus = *contractOf(*simulator);
  // A set drops duplicates, so its size equals the number of devices just when no two share a
  // location.
  std::set<std::uint32_t> locations;
  for (sim::DeviceId device : bus.devices()) locations.insert(bus.describe(device).value().locationId);
  EXPECT_EQ(locations.size(), kDevices);
  // The top byte of a location is the bus and each hex digit after it a port. Ports 1 to 15 on
  // buses 0x14 to 0xFF make 236 * 15 = 3540 places, fewer than 4000. So the last port of the first
  // bus and the last port of the last bus are both in use, and 0x14110000 lies behind a hub on
  // port 1.
  EXPECT_TRUE(locations.count(0x14F00000));
  EXPECT_TRUE(locations.count(0xFFF00000));
  EXPECT_TRUE(locations.count(0x14110000));
}

TEST(JsonLoaderTest, MissingFileNamesTheFileAndTheReason) {
  std::string error;
  // A file that cannot be opened has no line or column to report, so the message consists of the
  // path and the system's reason.
  EXPECT_EQ(sim::SimulatedBus::fromJsonFile("/nonexistent/bus.json", &error), nullptr);
  EXPECT_EQ(error, "cannot open \"/nonexistent/bus.json\": No such file or directory");
}

class JsonFileTest : public ::testing::Test {
 protected:
  // Removes a file or an empty directory and does nothing when the path does not exist, which
  // suits the tests that write a file, make a directory or do neither.
  void TearDown() override { std::filesystem::remove(path); }
  // The temporary stream is closed at the end of the statement, so the text is on disk before the
  // loader opens the file.
  void writeFile(const std::string &text) { std::ofstream(path) << text; }
  // Carries the name of the running test, so tests of this fixture that run side by side do not
  // share a file. GoogleTest has already set the current test when it constructs the fixture.
  std::string path =
      ::testing::TempDir() + "sim_bus_" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".json";
};

TEST_F(JsonFileTest, FileIsLoadedLikeText) {
  // If the heading were not found, this would write an empty file, and the assertion on the
  // pointer below would fail.
  writeFile(jsonBlockAfter("## The sample printer"));
  std::string error;
  auto simulator = sim::SimulatedBus::fromJsonFile(path, &error);
  ASSERT_NE(simulator, nullptr) << error;
  EXPECT_EQ(simulator->devices().size(), 1u);
}

TEST_F(JsonFileTest, DirectoryIsNamedAsOne) {
  // On POSIX systems a directory can be opened for reading and fails at the first read, so the
  // reason has to be reported for that case as well.
  std::filesystem::create_directory(path);
  std::string error;
  EXPECT_EQ(sim::SimulatedBus::fromJsonFile(path, &error), nullptr);
  EXPECT_EQ(error, "cannot open \"" + path + "\": Is a directory");
}

TEST_F(JsonFileTest, EndlessSourceIsRefusedAtTheSizeLimit) {
  // Skips where the system has no such device, since the source has to be one that never ends.
  if (!std::filesystem::exists("/dev/zero")) GTEST_SKIP() << "no /dev/zero";
  std::string error;
  // Reading it never reaches an end of file, so the call returns only because the loader stops
  // once it is past its size limit.
  EXPECT_EQ(sim::SimulatedBus::fromJsonFile("/dev/zero", &error), nullptr);
  EXPECT_EQ(error, "cannot open \"/dev/zero\": larger than 16 MiB, more than any description of a bus needs");
}

TEST_F(JsonFileTest, ErrorInAFileNamesTheFileAndTheLine) {
  // Two strings stand side by side on the third line with no comma between them, so the parser
  // fails there.
  writeFile("{\n  \"devices\": [\n    {\"serialNumber\": \"A\" \"B\"}\n  ]\n}\n");
  std::string error;
  EXPECT_EQ(sim::SimulatedBus::fromJsonFile(path, &error), nullptr);
  // Searching backwards from position 0 can match at the start alone, which makes this a test that
  // the message begins with the path.
  EXPECT_EQ(error.rfind(path + ": ", 0), 0u) << error;
  EXPECT_NE(error.find("line 3, column"), std::string::npos) << error;
}

TEST(JsonLoaderTest, ErrorInALaterDeviceLeavesNoBusAtAll) {
  // The first device is valid; nothing of it may survive the second one's error.
  std::string error;
  auto simulator = sim::SimulatedBus::fromJsonText(
      R"({"devices": [{"vendorId": 1, "locationId": "0x01000000"}, {"vendorId": 2, "bogus": 0}]})", &error);
  EXPECT_EQ(simulator, nullptr);
  EXPECT_NE(error.find("devices[1]: unknown key \"bogus\""), std::string::npos) << error;
  auto nothingAsked = sim::SimulatedBus::fromJsonText("{", nullptr);  // no message wanted: still refused
  EXPECT_EQ(nothingAsked, nullptr);
}

}  // namespace
}  // namespace ostrel::test
