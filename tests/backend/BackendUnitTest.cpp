// The backend's own rules, without a print server: its device URIs, the quirks file, the
// printer-state reasons of a port status, the copies and the options it reads.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "DeviceUri.h"
#include "JobInput.h"
#include "JobOptions.h"
#include "Quirks.h"
#include "SideChannel.h"
#include "StatePolling.h"

namespace ostrel::backend {
namespace {

using ::testing::ElementsAre;

// Each pair is checked both ways: formatting the address must give exactly this URI, and parsing
// the URI must give the address back.
struct UriCase {
  const char *uri;
  PrinterAddress address;
};

TEST(DeviceUriTest, FormsAndReadsEachKindOfAddress) {
  // The space and the slash in the serial have to come out as %20 and %2F, or the slash would read
  // as a path separator. Interface 0 is left out of the URI, and a URI without the key reads back
  // as 0.
  PrinterAddress bySerial{"Ostrel", "Desk Printer", std::string("OST 1/2"), std::nullopt, 0};
  // A plus sign is written %2B and read back as a plus, not as a space. Interface 1 differs from
  // the default 0, so here the key is written.
  PrinterAddress byLocation{"Ostrel", "Label+Printer", std::nullopt, 0x14300000u, 1};
  for (const UriCase &row :
       {UriCase{"ostrelusb://Ostrel/Desk%20Printer?serial=OST%201%2F2", bySerial},
        UriCase{"ostrelusb://Ostrel/Label%2BPrinter?location=0x14300000&interface=1", byLocation}}) {
    SCOPED_TRACE(row.uri);
    EXPECT_EQ(formatUri(row.address), row.uri);
    std::string error;
    const std::optional<PrinterAddress> read = parseUri(row.uri, &error);
    // Stops here on a refused URI, since the lines below dereference the result.
    ASSERT_TRUE(read) << error;
    EXPECT_EQ(read->make, row.address.make);
    EXPECT_EQ(read->model, row.address.model);
    EXPECT_EQ(read->serial, row.address.serial);
    EXPECT_EQ(read->location, row.address.location);
    EXPECT_EQ(read->interfaceNumber, row.address.interfaceNumber);
  }
}

TEST(DeviceUriTest, AMalformedUriIsRefusedWithWhatIsWrong) {
  // Every row pins the whole message. 256 is the first number past the interface range, and
  // 14100000 is refused for its missing 0x. The last two rows share one message: exactly one of
  // serial and location must be given, so neither and both are refused alike.
  const std::pair<const char *, const char *> rows[] = {
      {"usb://Ostrel/Desk?serial=1", "the device URI does not start with ostrelusb://"},
      {"ostrelusb://Ostrel?serial=1", "the device URI names no model (ostrelusb://MAKE/MODEL?serial=...)"},
      {"ostrelusb:///Desk?serial=1", "the device URI has an empty make or model"},
      {"ostrelusb://Ostrel/Desk%2?serial=1", "the device URI has a % that is not followed by two hex digits"},
      {"ostrelusb://Ostrel/Desk?serial=1&speed=2",
       "unknown query key \"speed\" (this backend knows serial, location and interface)"},
      {"ostrelusb://Ostrel/Desk?serial=1&serial=2", "the query key \"serial\" is given twice"},
      {"ostrelusb://Ostrel/Desk?serial=", "the query key \"serial\" has no value"},
      {"ostrelusb://Ostrel/Desk?location=14100000",
       "the location \"14100000\" is no USB location ID such as 0x14100000"},
      {"ostrelusb://Ostrel/Desk?serial=1&interface=256", "the interface \"256\" is no interface number from 0 to 255"},
      {"ostrelusb://Ostrel/Desk",
       "the device URI needs either ?serial= or ?location= (ostrelusb://MAKE/MODEL?serial=...)"},
      {"ostrelusb://Ostrel/Desk?serial=1&location=0x1",
       "the device URI needs either ?serial= or ?location= (ostrelusb://MAKE/MODEL?serial=...)"},
  };
  for (const auto &[uri, message] : rows) {
    std::string error;
    EXPECT_FALSE(parseUri(uri, &error)) << uri;
    EXPECT_EQ(error, message) << uri;
  }
}

TEST(QuirksTest, LinesOfTheUsbQuirksFormatApplyByVendorAndProduct) {
  QuirkTable table;
  std::vector<std::string> warnings;
  table.read(
      "# comment\n"
      "0x04a9 blacklist\n"
      "0x04a9 0x1234 whitelist\n"
      "0x03f0 0x0004 soft-reset unidir   # trailing comment\n"
      "0x03f0 0x0005 no-reattach delay-close usb-init\n"
      "\n"
      "vendor 0x0001 unidir\n"
      "0x03f0 0x00zz unidir\n"
      "0x03f0 0x0006 fast\n"
      "0x03f0\n",
      "test.usb-quirks", [&](const std::string &warning) { warnings.push_back(warning); });
  // No line names product 0x0001; the line with the vendor alone covers it.
  EXPECT_TRUE(table.quirksOf(0x04a9, 0x0001).blacklist);
  // The line for this one product lifts the blacklist that its vendor's line sets.
  EXPECT_FALSE(table.quirksOf(0x04a9, 0x1234).blacklist);
  const Quirks four = table.quirksOf(0x03f0, 0x0004);
  EXPECT_TRUE(four.softReset && four.unidirectional && !four.noReattach && !four.blacklist);
  const Quirks five = table.quirksOf(0x03f0, 0x0005);
  EXPECT_TRUE(five.noReattach && five.delayClose && !five.softReset);
  const Quirks none = table.quirksOf(0x3a5c, 0x0101);
  EXPECT_FALSE(none.blacklist || none.unidirectional || none.noReattach || none.softReset || none.delayClose);
  // ElementsAre wants exactly these warnings in this order, so it also shows that the good lines,
  // usb-init and the trailing comment raise none.
  EXPECT_THAT(warnings,
              ElementsAre("test.usb-quirks:7: \"vendor\" is no vendor ID such as 0x04a9; the line is left out",
                          "test.usb-quirks:8: \"0x00zz\" is no product ID such as 0x0004; the line is left out",
                          "test.usb-quirks:9: unknown quirk \"fast\" is left out",
                          "test.usb-quirks:10: the line names no quirk; it is left out"));
}

TEST(StateReasonsTest, EachPortStatusBitBecomesItsReason) {
  using Reasons = std::set<std::string>;
  // Splits the raw byte as the USB printer class defines it: 0x20 paper empty, 0x10 selected, 0x08
  // no error. The last is set when all is well, so 0x18 is a ready printer with no reasons.
  auto reasons = [](UInt8 raw) { return reasonsOf({raw, (raw & 0x20) != 0, (raw & 0x10) != 0, (raw & 0x08) != 0}); };
  EXPECT_EQ(reasons(0x18), Reasons{});
  EXPECT_EQ(reasons(0x38), Reasons{"media-empty-error"});
  // The error bit reads as an error here, but the empty paper already explains it, so "other" is
  // not added. At 0x10 below nothing explains the error, and "other" is all that is left.
  EXPECT_EQ(reasons(0x30), Reasons{"media-empty-error"});
  EXPECT_EQ(reasons(0x08), Reasons{"offline-report"});
  EXPECT_EQ(reasons(0x10), Reasons{"other"});
  EXPECT_EQ(reasons(0x20), (Reasons{"media-empty-error", "offline-report"}));
}

TEST(JobArgumentsTest, CopiesAndOptionsAreReadAsThePrintServerGivesThem) {
  EXPECT_EQ(copiesOf("2"), 2);
  // Zero copies and text that is no number both count as one copy, so the job still prints.
  EXPECT_EQ(copiesOf("0"), 1);
  EXPECT_EQ(copiesOf("two"), 1);
  // The fields are set by position and the second is the unidirectional quirk; reordering the
  // fields of Quirks would silently change what this sets.
  const Quirks unidirectional{false, true, false, false, false};
  EXPECT_TRUE(jobOptions("", unidirectional).unidirectional);
  // An option given with the job wins over the printer's quirk, also when it turns the behaviour
  // off.
  EXPECT_FALSE(jobOptions("usb-unidir=false", unidirectional).unidirectional);
  // An option without a value counts as true, and is found between options the backend has no use
  // for.
  EXPECT_TRUE(jobOptions("number-up=1 usb-unidir job-uuid=x", Quirks{}).unidirectional);
  EXPECT_TRUE(jobOptions("usb-no-reattach=true", Quirks{}).noReattach);
  // Unlike the other two options, this one is on unless the job turns it off.
  EXPECT_TRUE(jobOptions("", Quirks{}).softResetOnCancel);
  EXPECT_FALSE(jobOptions("usb-soft-reset-on-cancel=no", Quirks{}).softResetOnCancel);
}

// A raw queue's side channel is at its end from the start: once seen, it is watched no more, so
// that the job's wait does not wake for it again and again.
TEST(SideChannelTest, AChannelAtItsEndIsNoLongerWatched) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_LOCAL, SOCK_STREAM, 0, pair), 0);
  ::close(pair[1]);
  // With the other end closed and nothing sent, the first read on this socket reports the end of
  // the stream.
  SideChannel channel(pair[0]);
  // The end is not noticed at construction: the descriptor is still watched until a request is
  // handled.
  EXPECT_EQ(channel.fd(), pair[0]);
  channel.handleRequest({});
  EXPECT_EQ(channel.fd(), -1);
  ::close(pair[0]);
}

}  // namespace
}  // namespace ostrel::backend
