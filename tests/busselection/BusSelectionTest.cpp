// Choosing the bus through the C functions: the sample printer, a JSON file (valid, invalid,
// missing), the message buffer's bounds, and libusb.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "OstrelUsbXface/OstrelUsbXface.h"
#include "OstrelUsbXface/platform/BusSelection.h"
#include "OstrelUsbXface/platform/PlatformControl.h"
#include "OstrelUsbXface/platform/SimulatedBus.h"

extern "C" {
// These are declared by hand with C linkage. The linker does not compare parameter types for such
// functions, so a changed signature must be changed here too.
IOReturn ostrel_c_use_sample_printer(void);
IOReturn ostrel_c_use_file(const char *path, char *message, size_t messageSize);
IOReturn ostrel_c_use_libusb(void);
IOReturn ostrel_c_use_named(const char *name, const char *argument, char *message, size_t messageSize);
IOReturn ostrel_c_ask(UInt16 vendor, UInt16 product, const char *question, char *answer, size_t answerSize);
OstrelBusReach ostrel_c_reach(char *message, size_t messageSize);
}

namespace {

// The ids under which the tests look for the sample printer; they have to match the device that
// the sample bus describes.
constexpr UInt16 kSampleVendor = 0x3A5C;
constexpr UInt16 kSampleProduct = 0x0101;

// A printer that answers every write with "PONG", in a JSON file of the test's own.
constexpr const char *kPongPrinter = R"({
  "devices": [{
    "vendorId": "0x1234", "productId": "0x5678", "serialNumber": "PONG1",
    "interfaces": [{ "number": 0, "class": 7,
      "endpoints": [{ "address": "0x01" }, { "address": "0x82" }] }],
    "responders": [{ "out": "0x01", "in": "0x82", "otherwise": [{ "text": "PONG" }] }]
  }]
})";

// Gives each test a scratch directory and a one-call way to question a printer. The bus is chosen
// for the whole program, not for one fixture object, so TearDown has to replace it.
class BusSelectionTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Leave an empty simulated bus, never a real one, for whatever runs next in this program.
    ostrel::sim::useSimulatedBus(nullptr);
    // Removing a directory that was never created is no error, so tests that write no file need no
    // special case.
    std::filesystem::remove_all(directory);
  }

  // Creates the directory on first use. The stream is a temporary that closes at the end of its
  // statement, so the text is in the file before the path is handed to a reader.
  std::string writeFile(const std::string &name, const std::string &text) {
    std::filesystem::create_directories(directory);
    const std::string path = (directory / name).string();
    std::ofstream(path) << text;
    return path;
  }

  // The status is checked with EXPECT, so a mismatch is reported and the test goes on to compare
  // the answer too. Callers that expect a missing device pass that status and ignore the text.
  std::string ask(UInt16 vendor, UInt16 product, const char *question, IOReturn expected = kIOReturnSuccess) {
    char answer[128];
    EXPECT_EQ(ostrel_c_ask(vendor, product, question, answer, sizeof answer), expected);
    return answer;
  }

  // Only the path is formed here. The process id keeps test programs that run at the same time out
  // of each other's files.
  std::filesystem::path directory =
      std::filesystem::temp_directory_path() / ("ostrel-bus-selection-" + std::to_string(::getpid()));
};

// Two questions have fixed answers, while "hello" comes back as it was sent, which shows that the
// printer received the text itself.
TEST_F(BusSelectionTest, SamplePrinterAnswersItsQuestions) {
  ASSERT_EQ(ostrel_c_use_sample_printer(), kIOReturnSuccess);
  EXPECT_EQ(ask(kSampleVendor, kSampleProduct, "STATUS?"), "READY");
  EXPECT_EQ(ask(kSampleVendor, kSampleProduct, "ID?"), "MFG:Ostrel;MDL:Desk Printer;CMD:PCL;");
  EXPECT_EQ(ask(kSampleVendor, kSampleProduct, "hello"), "hello");
}

// The timeout is given in milliseconds: 3,600,000 is 3,600 seconds. If the bus ran in real time,
// this test would hang for that hour instead of failing quickly.
TEST_F(BusSelectionTest, SamplePrinterRunsInVirtualTime) {
  ASSERT_EQ(ostrel_c_use_sample_printer(), kIOReturnSuccess);
  UsbInterfaceHandle printer = CreateUsbInterface(kSampleVendor, kSampleProduct, 7);
  ASSERT_EQ(UsbInterfaceOpen(printer), kIOReturnSuccess);
  // A capacity of 0 sets no limit on the length. The test owns the object under the Create rule
  // and releases it below.
  CFMutableDataRef data = CFDataCreateMutable(kCFAllocatorDefault, 0);
  // Nothing was asked, so nothing comes: an hour of no-data timeout ends at once, and the
  // cleared timeout reads as success with no bytes.
  EXPECT_EQ(UsbInterfaceReadTO(printer, data, 3'600'000, 0), kIOReturnSuccess);
  EXPECT_EQ(CFDataGetLength(data), 0);
  CFRelease(data);
  ReleaseUsbInterface(printer);
}

// The first handle is deliberately kept open across the second call. This shows that a claim on
// the old bus neither survives nor blocks the printer on the new one.
TEST_F(BusSelectionTest, EachCallInstallsAFreshSamplePrinter) {
  ASSERT_EQ(ostrel_c_use_sample_printer(), kIOReturnSuccess);
  UsbInterfaceHandle held = CreateUsbInterface(kSampleVendor, kSampleProduct, 7);
  ASSERT_EQ(UsbInterfaceOpen(held), kIOReturnSuccess);
  ASSERT_EQ(ostrel_c_use_sample_printer(), kIOReturnSuccess);
  // The open interface belonged to the bus before: it is stale, and the new printer is free.
  EXPECT_EQ(UsbInterfaceOpen(held), kIOReturnNoDevice);
  EXPECT_EQ(ask(kSampleVendor, kSampleProduct, "STATUS?"), "READY");
  // A stale handle still has to be released by its owner.
  ReleaseUsbInterface(held);
}

// The message buffer starts with a known text, because success is expected to leave it alone; an
// empty start could not tell "not written" from "cleared".
TEST_F(BusSelectionTest, JsonFileDescribesTheBus) {
  const std::string path = writeFile("pong.json", kPongPrinter);
  char message[64] = "untouched";
  ASSERT_EQ(ostrel_c_use_file(path.c_str(), message, sizeof message), kIOReturnSuccess);
  EXPECT_STREQ(message, "untouched");
  EXPECT_EQ(ask(0x1234, 0x5678, "PING"), "PONG");
  // Only what the file describes is there.
  ask(kSampleVendor, kSampleProduct, "STATUS?", kIOReturnNoDevice);
}

// One file that must be refused. The label becomes part of the test's name, so it has to be unique
// and made of letters, digits or underscores.
struct BadFile {
  const char *label;
  const char *name;
  const char *text;  // nullptr: no such file
  const char *messagePart;
};

// A suite of its own, since GoogleTest does not let TEST_F and TEST_P share one; deriving from the
// plain fixture keeps its helpers and TearDown.
class BusSelectionBadFileTest : public BusSelectionTest, public ::testing::WithParamInterface<BadFile> {};

// The sample printer is installed first so that there is a bus in use to lose. Its answer after
// the refusal shows that it was not replaced.
TEST_P(BusSelectionBadFileTest, LeavesTheBusInUseAndSaysWhy) {
  ASSERT_EQ(ostrel_c_use_sample_printer(), kIOReturnSuccess);
  const BadFile &bad = GetParam();
  // With no text the file is not written, so the path names something that does not exist.
  const std::string path = bad.text != nullptr ? writeFile(bad.name, bad.text) : (directory / bad.name).string();
  char message[256] = "";
  EXPECT_EQ(ostrel_c_use_file(path.c_str(), message, sizeof message), kIOReturnBadArgument);
  // Only a part is compared, so the message may also carry details such as the path or a position.
  EXPECT_NE(std::string(message).find(bad.messagePart), std::string::npos) << message;
  EXPECT_EQ(ask(kSampleVendor, kSampleProduct, "STATUS?"), "READY");
}

// The three rows fail at different stages: opening the file, checking its keys and parsing its
// text. "vendorID" differs from the accepted "vendorId" only in case, so keys must match exactly.
INSTANTIATE_TEST_SUITE_P(Files, BusSelectionBadFileTest,
                         ::testing::Values(BadFile{"Missing", "missing.json", nullptr, "cannot open"},
                                           BadFile{"MisspeltKey", "misspelt.json", R"({"devices": [{"vendorID": 1}]})",
                                                   "unknown key \"vendorID\""},
                                           BadFile{"NotJson", "broken.json", "{\"devices\": [", "parse error"}),
                         [](const ::testing::TestParamInfo<BadFile> &file) { return std::string(file.param.label); });

// A null path has to give a refusal with a reason, not a crash, and leave the bus as it was.
TEST_F(BusSelectionTest, NullPathIsRefused) {
  ASSERT_EQ(ostrel_c_use_sample_printer(), kIOReturnSuccess);
  char message[64] = "";
  EXPECT_EQ(ostrel_c_use_file(nullptr, message, sizeof message), kIOReturnBadArgument);
  EXPECT_STRNE(message, "");
  EXPECT_EQ(ask(kSampleVendor, kSampleProduct, "STATUS?"), "READY");
}

// The size passed is smaller than the real array, so the bytes beyond it can be inspected. A size
// of 5 leaves room for four characters and the terminator: "cannot open" becomes "cann", and
// message[5] keeps its 'x'.
TEST_F(BusSelectionTest, MessageIsCutToItsBuffer) {
  const std::string missing = (directory / "missing.json").string();
  char message[8];
  std::memset(message, 'x', sizeof message);
  EXPECT_EQ(ostrel_c_use_file(missing.c_str(), message, 5), kIOReturnBadArgument);
  EXPECT_STREQ(message, "cann");
  EXPECT_EQ(message[5], 'x');  // nothing past the size given

  // With size 0 there is no room even for a terminator, so the first byte must stay. A null buffer
  // is accepted whatever size comes with it, and the status is still returned.
  std::memset(message, 'x', sizeof message);
  EXPECT_EQ(ostrel_c_use_file(missing.c_str(), message, 0), kIOReturnBadArgument);
  EXPECT_EQ(message[0], 'x');
  EXPECT_EQ(ostrel_c_use_file(missing.c_str(), nullptr, 64), kIOReturnBadArgument);
}

// A simulated bus reaches what it describes: finding nothing there means nothing is attached.
TEST_F(BusSelectionTest, ASimulatedBusReachesItsDevices) {
  const std::string path = writeFile("pong.json", kPongPrinter);
  // Both ways of installing a simulated bus are tried in turn. The file is loaded with a null
  // message buffer, which a caller that wants no text may pass.
  for (const bool fromFile : {false, true}) {
    SCOPED_TRACE(fromFile ? "file" : "sample printer");
    ASSERT_EQ(fromFile ? ostrel_c_use_file(path.c_str(), nullptr, 0) : ostrel_c_use_sample_printer(), kIOReturnSuccess);
    char message[16] = "untouched";
    EXPECT_EQ(ostrel_c_reach(message, sizeof message), kOstrelBusReachesDevices);
    EXPECT_STREQ(message, "untouched");
  }
}

// Goes from "sim" to "sample" by name; a question that only the newly chosen printer answers this
// way confirms each switch.
TEST_F(BusSelectionTest, ABusIsChosenByItsNameInTheTable) {
  const std::string path = writeFile("pong.json", kPongPrinter);
  char message[128] = "untouched";
  ASSERT_EQ(ostrel_c_use_named("sim", path.c_str(), message, sizeof message), kIOReturnSuccess);
  EXPECT_STREQ(message, "untouched");
  EXPECT_EQ(ask(0x1234, 0x5678, "PING"), "PONG");
  ASSERT_EQ(ostrel_c_use_named("sample", nullptr, message, sizeof message), kIOReturnSuccess);
  EXPECT_EQ(ask(kSampleVendor, kSampleProduct, "STATUS?"), "READY");

  // Refused choices leave the sample printer in place and say why.
  struct Refused {
    const char *name;
    const char *argument;
    const char *messagePart;
  };
  // Each row is refused for its own reason. "printer.json" fails because the sample bus takes no
  // argument, whether or not such a file exists.
  for (const Refused &refused : {Refused{nullptr, nullptr, "no bus name"}, Refused{"usbip", "", "no bus is named"},
                                 Refused{"sample", "printer.json", "no argument"}, Refused{"sim", "", "cannot open"}}) {
    SCOPED_TRACE(refused.name != nullptr ? refused.name : "(null)");
    char why[256] = "";
    EXPECT_EQ(ostrel_c_use_named(refused.name, refused.argument, why, sizeof why), kIOReturnBadArgument);
    EXPECT_NE(std::string(why).find(refused.messagePart), std::string::npos) << why;
    // Asked inside the loop, so that a refusal that did change the bus is reported under its own
    // row.
    EXPECT_EQ(ask(kSampleVendor, kSampleProduct, "STATUS?"), "READY");
  }
}

// The outcome of starting libusb is not fixed. The test compares it with what the C++ function
// returns on the same machine, and this second call installs the bus again.
TEST_F(BusSelectionTest, LibusbReplacesTheSimulatedBus) {
  ASSERT_EQ(ostrel_c_use_sample_printer(), kIOReturnSuccess);
  const IOReturn status = ostrel_c_use_libusb();
  // Whether libusb starts depends on the machine; either way the simulated printer is gone.
  EXPECT_EQ(status, ostrel::platform::useLibusbBus());
  // Holds when libusb started only if no real device with these ids is attached.
  ask(kSampleVendor, kSampleProduct, "STATUS?", kIOReturnNoDevice);
}

}  // namespace
