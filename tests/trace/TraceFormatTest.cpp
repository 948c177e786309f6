// The bytes of the log: banners, entries and what is left out.
#include <cstdint>
#include <string>
#include <vector>

#include "ClockSeam.h"
#include "OstrelUsbXface/OstrelTrace.h"
#include "TraceFixture.h"

namespace ostrel::test {
namespace {

// An address that cannot be read: formatting "%s" with it would crash.
const char *const kUnreadable = reinterpret_cast<const char *>(std::uintptr_t{16});

// Keeps a format away from the compiler's checks, as a caller's runtime format would be.
const char *runtimeFormat(const char *format) {
  static const char *volatile held;
  held = format;
  return held;
}

using TraceFormatTest = TraceTest;

TEST_F(TraceFormatTest, StartAndStopBannersAreThreeExactLinesEach) {
  const std::string log = path("trace.log");
  fixClock(kStartTime);
  ASSERT_EQ(TraceStartLog(log.c_str()), 0);
  fixClock(kStopTime);
  TraceStopLog();

  EXPECT_EQ(sizeof kRow - 1, 49u);
  EXPECT_EQ(readFile(log), startBanner() + stopBanner());
}

TEST_F(TraceFormatTest, StartWithoutPathWritesTheBannerToStandardError) {
  fixClock(kStartTime);
  StderrCapture capture;
  const int result = TraceStartLog(nullptr);
  const std::string written = capture.finish();

  EXPECT_EQ(result, 0);
  EXPECT_EQ(gFileStream, stderr);
  EXPECT_EQ(written, startBanner());
}

TEST_F(TraceFormatTest, EntryCarriesPrefixesTimeNameFileLineAndMessage) {
  const std::string log = path("trace.log");
  fixClock(kStartTime);
  ASSERT_EQ(TraceStartLog(log.c_str()), 0);
  fixClock(kEntryTime, 4071);
  TraceLogBody("[1]", "[usb]", "ReadBlock", "ioqueue", 42, "read %d bytes", 64);

  EXPECT_EQ(readFile(log),
            startBanner() + "[1][usb]<09:05:03.4071> : ReadBlock in file:ioqueue line:42 ## read 64 bytes\n");
}

// The microseconds are printed as a plain unsigned number: no padding to six digits.
TEST_F(TraceFormatTest, MicrosecondsAreNotPadded) {
  struct Case {
    long microseconds;
    const char *printed;
  };
  const std::vector<Case> cases = {{0, "0"},         {7, "7"},           {4071, "4071"},
                                   {50000, "50000"}, {504600, "504600"}, {999999, "999999"}};
  const std::string log = path("trace.log");
  ASSERT_EQ(TraceStartLog(log.c_str()), 0);
  const std::size_t afterBanner = readFile(log).size();
  std::string expected;
  for (const Case &c : cases) {
    fixClock(kEntryTime + 3600, c.microseconds);  // 10:05:03
    TraceLogBody("", "", "f", "x.c", 1, "m");
    expected += std::string("<10:05:03.") + c.printed + "> : f in file:x.c line:1 ## m\n";
  }
  EXPECT_EQ(readFile(log).substr(afterBanner), expected);
}

TEST_F(TraceFormatTest, EmptyPrefixesStartTheLineWithTheTime) {
  const std::string log = path("trace.log");
  ASSERT_EQ(TraceStartLog(log.c_str()), 0);
  const std::size_t afterBanner = readFile(log).size();
  fixClock(kEntryTime - 9 * 3600, 5);  // 00:05:03
  TraceLogBody("", "", "Open", "open.cpp", -3, "%s=%u", "status", 0u);

  EXPECT_EQ(readFile(log).substr(afterBanner), "<00:05:03.5> : Open in file:open.cpp line:-3 ## status=0\n");
}

TEST_F(TraceFormatTest, MessageWithNewlinesIsWrittenUnchanged) {
  const std::string log = path("trace.log");
  ASSERT_EQ(TraceStartLog(log.c_str()), 0);
  const std::size_t afterBanner = readFile(log).size();
  fixClock(kEntryTime, 12);
  TraceLogBody("a", "b", "Dump", "dump.c", 7, "first\nsecond\n%s", "third\n");

  EXPECT_EQ(readFile(log).substr(afterBanner),
            "ab<09:05:03.12> : Dump in file:dump.c line:7 ## first\nsecond\nthird\n\n");
}

// A width beyond INT_MAX makes the C library refuse the format (EOVERFLOW): the entry is
// dropped and the log goes on.
TEST_F(TraceFormatTest, UnformattableMessageDropsOnlyThatEntry) {
  const std::string log = path("trace.log");
  fixClock(kStartTime);
  ASSERT_EQ(TraceStartLog(log.c_str()), 0);
  TraceLogBody("p", "q", "Big", "big.c", 1, runtimeFormat("%2147483648d"), 1);
  fixClock(kEntryTime, 1);
  TraceLogBody("p", "q", "Small", "small.c", 2, "ok");

  EXPECT_EQ(readFile(log), startBanner() + "pq<09:05:03.1> : Small in file:small.c line:2 ## ok\n");
}

TEST_F(TraceFormatTest, EntryBeforeAnyStartWritesNothingAndLeavesTheFormatAlone) {
  StderrCapture capture;
  // Formatting this would read through an unreadable pointer and crash the test.
  TraceLogBody("p", "q", "Early", "early.c", 1, "%s", kUnreadable);
  TraceStopLog();

  EXPECT_EQ(capture.finish(), "");
  EXPECT_EQ(gFileStream, nullptr);
}

TEST_F(TraceFormatTest, EntryAfterStopOnAFileWritesNothingAndLeavesTheFormatAlone) {
  const std::string log = path("trace.log");
  ASSERT_EQ(TraceStartLog(log.c_str()), 0);
  TraceStopLog();
  const std::string closed = readFile(log);
  StderrCapture capture;
  TraceLogBody("p", "q", "Late", "late.c", 1, "%s", kUnreadable);

  EXPECT_EQ(capture.finish(), "");
  EXPECT_EQ(readFile(log), closed);
}

}  // namespace
}  // namespace ostrel::test
