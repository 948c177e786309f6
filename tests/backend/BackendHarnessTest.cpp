// The backend run as the print server runs it, without one (BackendHarness.h): every side-channel
// request, draining, the back channel with a printer that answers, one that keeps sending and a
// filter that never reads, a cancel, the wait for an absent printer, and what it says of a URI,
// a quirk line or a simulator file it cannot use.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>
#include <ostream>

#include <cups/backend.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "BackendHarness.h"

namespace ostrel::test {
namespace {

using ::testing::HasSubstr;

constexpr const char *kUri = "ostrelusb://Ostrel/Desk%20Printer?serial=OST0001";
constexpr auto kBound = std::chrono::seconds(60);

bool waitUntil(const std::function<bool()> &done) {
  const auto giveUp = std::chrono::steady_clock::now() + kBound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class BackendHarnessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/ostrel-harness-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    folder_ = name;
  }
  void TearDown() override {
    backend_.reset();
    std::filesystem::remove_all(folder_);
  }

  std::string contentsOf(const char *name) const {
    std::ifstream file(folder_ / name, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }
  std::string printed() const { return contentsOf("printed.bin"); }
  std::string requests() const { return contentsOf("requests.txt"); }

  // The desk printer; `extra` adds device keys, `responders` its responders' JSON.
  BackendHarness &start(const std::string &extra = "", BackendHarness::Start settings = {}) {
    const std::string json =
        R"({"format": 3, "realTime": true, "devices": [{"vendorId": "0x3A5C", "productId": "0x0101",
        "manufacturer": "Ostrel", "product": "Ostrel Desk Printer", "serialNumber": "OST0001",
        "interfaces": [{"number": 0, "endpoints": [{"address": "0x01"}, {"address": "0x82"}],
                        "deviceId": "MFG:Ostrel;MDL:Desk Printer;CMD:PCL;", "portStatus": "0x18"}],
        "recordWritesTo": ")" +
        (folder_ / "printed.bin").string() + R"(", "recordControlTo": ")" + (folder_ / "requests.txt").string() + "\"" +
        extra + "}]}";
    std::ofstream(folder_ / "printer.json") << json;
    if (settings.uri.empty()) settings.uri = kUri;
    // First, so that a case's own value takes its place.
    settings.environment.insert(settings.environment.begin(),
                                {"OSTREL_USB_SIMULATOR", (folder_ / "printer.json").string()});
    backend_ = std::make_unique<BackendHarness>(settings);
    return *backend_;
  }
  // Started, with the printer's interface claimed.
  BackendHarness &connected(const std::string &extra = "", BackendHarness::Start settings = {}) {
    BackendHarness &backend = start(extra, std::move(settings));
    EXPECT_TRUE(waitUntil([&] { return requests().rfind("claim interface 0\n", 0) == 0; })) << backend.log();
    return backend;
  }

  std::filesystem::path folder_;
  std::unique_ptr<BackendHarness> backend_;
};

struct RequestCase {
  const char *name;
  cups_sc_command_t command;
  cups_sc_status_t status;
  std::string data;
};
// Named in the test list by what it is, not by its bytes.
void PrintTo(const RequestCase &row, std::ostream *out) { *out << row.name; }

class SideChannelRequestTest : public BackendHarnessTest, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(SideChannelRequestTest, IsAnsweredFromThePrinter) {
  BackendHarness &backend = connected();
  const SideChannelAnswer answer = backend.request(GetParam().command);
  EXPECT_EQ(answer.status, GetParam().status);
  EXPECT_EQ(answer.data, GetParam().data);
  backend.closeInput();
  EXPECT_EQ(backend.waitForExit(), CUPS_BACKEND_OK) << backend.log();
}

INSTANTIATE_TEST_SUITE_P(
    Requests, SideChannelRequestTest,
    ::testing::Values(
        RequestCase{"DeviceId", CUPS_SC_CMD_GET_DEVICE_ID, CUPS_SC_STATUS_OK, "MFG:Ostrel;MDL:Desk Printer;CMD:PCL;"},
        RequestCase{"State", CUPS_SC_CMD_GET_STATE, CUPS_SC_STATUS_OK, std::string(1, CUPS_SC_STATE_ONLINE)},
        RequestCase{"Bidi", CUPS_SC_CMD_GET_BIDI, CUPS_SC_STATUS_OK, std::string(1, CUPS_SC_BIDI_SUPPORTED)},
        RequestCase{"Connected", CUPS_SC_CMD_GET_CONNECTED, CUPS_SC_STATUS_OK, std::string(1, CUPS_SC_CONNECTED)},
        RequestCase{"SoftReset", CUPS_SC_CMD_SOFT_RESET, CUPS_SC_STATUS_OK, ""},
        RequestCase{"SnmpGet", CUPS_SC_CMD_SNMP_GET, CUPS_SC_STATUS_NOT_IMPLEMENTED, ""}),
    [](const auto &row) { return std::string(row.param.name); });

// A printer out of paper before the job: the job waits for paper, and a filter asking meanwhile
// hears the printer's state; its soft reset reaches the printer.
TEST_F(BackendHarnessTest, AFilterHearsThatThePrinterIsOutOfPaperAndResetsIt) {
  BackendHarness &backend = connected(R"(, "timeline": [{"portStatus": "0x38"}])");
  ASSERT_TRUE(waitUntil([&] { return backend.log().find("STATE: +media-empty-error\n") != std::string::npos; }))
      << backend.log();
  EXPECT_EQ(backend.request(CUPS_SC_CMD_GET_STATE).data,
            std::string(1, static_cast<char>(CUPS_SC_STATE_ONLINE | CUPS_SC_STATE_MEDIA_EMPTY)));
  EXPECT_EQ(backend.request(CUPS_SC_CMD_SOFT_RESET).status, CUPS_SC_STATUS_OK);
  backend.signal(SIGTERM);
  EXPECT_EQ(backend.waitForExit(), CUPS_BACKEND_OK) << backend.log();
  EXPECT_THAT(backend.log(), HasSubstr("STATE: -media-empty-error\n"));
  EXPECT_THAT(requests(), HasSubstr("claim interface 0\nsoft-reset interface 0 (0x21): taken\n"));
}

TEST_F(BackendHarnessTest, ADrainIsAnsweredOnceWhatTheFilterWroteHasReachedThePrinter) {
  BackendHarness &backend = connected();
  const std::string job(300000, 'j');
  ASSERT_TRUE(backend.writeInput(job));
  EXPECT_EQ(backend.request(CUPS_SC_CMD_DRAIN_OUTPUT).status, CUPS_SC_STATUS_OK);
  EXPECT_EQ(printed().size(), job.size());
  backend.closeInput();
  EXPECT_EQ(backend.waitForExit(), CUPS_BACKEND_OK) << backend.log();
}

TEST_F(BackendHarnessTest, WhatThePrinterSendsGoesToTheBackChannel) {
  BackendHarness &backend = connected(R"(, "responders": [{"out": "0x01", "in": "0x82", "otherwise": "echo"}])");
  ASSERT_TRUE(backend.writeInput("\x1b%-12345X@PJL INFO STATUS\r\n"));
  ASSERT_TRUE(waitUntil([&] { return backend.backChannel() == "\x1b%-12345X@PJL INFO STATUS\r\n"; }))
      << backend.backChannel();
  backend.closeInput();
  EXPECT_EQ(backend.waitForExit(), CUPS_BACKEND_OK) << backend.log();
}

// A printer that echoes everything and takes no more data once 1 MiB of echo waits unread: the
// back channel reads it as fast as the job is written, so a job of several MiB goes out whole
// (what no filter reads is dropped).
TEST_F(BackendHarnessTest, APrinterThatEchoesAJobLargerThanItHoldsGetsAllOfIt) {
  BackendHarness &backend = connected(R"(, "responders": [{"out": "0x01", "in": "0x82", "otherwise": "echo"}])");
  std::string job(3 << 20, '\0');
  for (std::size_t i = 0; i < job.size(); ++i) job[i] = static_cast<char>(i * 7 + i / 4093);
  ASSERT_TRUE(backend.writeInput(job));
  backend.closeInput();
  EXPECT_EQ(backend.waitForExit(), CUPS_BACKEND_OK) << backend.log();
  EXPECT_EQ(printed(), job);
}

// The printer never stops sending and no filter reads the back channel: the job still ends.
TEST_F(BackendHarnessTest, APrinterThatKeepsSendingAndAFilterThatNeverReadsDoNotHoldTheJob) {
  BackendHarness &backend = connected(R"(, "streaming": ["0x82"])");
  const std::string job(1 << 20, 'k');
  // The rest of the job comes once the back channel is full, so that the printer goes on sending
  // into a back channel that takes no more while the job runs.
  ASSERT_TRUE(backend.writeInput(job.substr(0, job.size() / 2)));
  ASSERT_TRUE(waitUntil([&] { return backend.backChannelFull(); })) << backend.log();
  ASSERT_TRUE(backend.writeInput(job.substr(job.size() / 2)));
  backend.closeInput();
  EXPECT_EQ(backend.waitForExit(), CUPS_BACKEND_OK) << backend.log();
  EXPECT_EQ(printed().size(), job.size());
  EXPECT_THAT(backend.log(), HasSubstr("bytes that no filter read"));
}

TEST_F(BackendHarnessTest, AUnidirectionalQueueReadsNothingBack) {
  BackendHarness::Start settings;
  settings.options = "usb-unidir";
  BackendHarness &backend =
      connected(R"(, "responders": [{"out": "0x01", "in": "0x82", "otherwise": "echo"}])", settings);
  EXPECT_EQ(backend.request(CUPS_SC_CMD_GET_BIDI).data, std::string(1, CUPS_SC_BIDI_NOT_SUPPORTED));
  ASSERT_TRUE(backend.writeInput("echo me"));
  backend.closeInput();
  EXPECT_EQ(backend.waitForExit(), CUPS_BACKEND_OK) << backend.log();
  EXPECT_EQ(backend.backChannel(), "");
}

TEST_F(BackendHarnessTest, ARawQueuesSideChannelAtItsEndIsLeftAlone) {
  BackendHarness::Start settings;
  settings.sideChannelAtEnd = true;
  BackendHarness &backend = connected("", settings);
  ASSERT_TRUE(backend.writeInput("page"));
  backend.closeInput();
  EXPECT_EQ(backend.waitForExit(), CUPS_BACKEND_OK) << backend.log();
  EXPECT_EQ(printed(), "page");
}

// SIGTERM while the printer takes nothing: the job stops at once, the printer is reset and its
// interface given back.
TEST_F(BackendHarnessTest, SigtermStopsAJobThePrinterTakesNothingOf) {
  BackendHarness &backend = connected(R"(, "intake": {"bytesPerSecond": 0})");
  ASSERT_TRUE(backend.writeInput(std::string(50000, 'c')));
  backend.signal(SIGTERM);
  EXPECT_EQ(backend.waitForExit(), CUPS_BACKEND_OK) << backend.log();
  EXPECT_EQ(requests(), "claim interface 0\nsoft-reset interface 0 (0x21): taken\nrelease interface 0\n");
  EXPECT_THAT(backend.log(), HasSubstr("INFO: the job was cancelled after 0 bytes"));
}

// SIGTERM once the backend has taken the whole job and every write waits on a printer that takes
// nothing (the writer's transfers are aborted, no write's wait is sat out), also while the printer
// keeps sending on its IN pipe.
struct WaitingCancelCase {
  const char *name;
  const char *printerKeys;
};
void PrintTo(const WaitingCancelCase &row, std::ostream *out) { *out << row.name; }

class BackendCancelTest : public BackendHarnessTest, public ::testing::WithParamInterface<WaitingCancelCase> {};

TEST_P(BackendCancelTest, SigtermWhileEveryWriteWaitsOnThePrinterEndsTheJob) {
  BackendHarness &backend = connected(GetParam().printerKeys);
  ASSERT_TRUE(backend.writeInput(std::string(50000, 'c')));
  ASSERT_TRUE(waitUntil([&] { return backend.inputWaiting() == 0; })) << backend.log();
  backend.signal(SIGTERM);
  EXPECT_EQ(backend.waitForExit(), CUPS_BACKEND_OK) << backend.log();
  EXPECT_EQ(requests(), "claim interface 0\nsoft-reset interface 0 (0x21): taken\nrelease interface 0\n");
  EXPECT_THAT(backend.log(), HasSubstr("INFO: the job was cancelled after 0 bytes"));
  EXPECT_EQ(printed(), "");
}

INSTANTIATE_TEST_SUITE_P(Printers, BackendCancelTest,
                         ::testing::Values(WaitingCancelCase{"TakesNothing", R"(, "intake": {"bytesPerSecond": 0})"},
                                           WaitingCancelCase{
                                               "TakesNothingAndKeepsSending",
                                               R"(, "intake": {"bytesPerSecond": 0}, "streaming": ["0x82"])"}),
                         [](const auto &row) { return std::string(row.param.name); });

// During the job too: a printer that runs out of paper while it takes nothing more is shown so.
TEST_F(BackendHarnessTest, APrinterThatRunsOutOfPaperDuringTheJobIsShownSo) {
  BackendHarness &backend = connected(
      R"(, "intake": {"bytesPerSecond": 0},
         "timeline": [{"whenFileExists": ")" +
      (folder_ / "paper-out").string() + R"(", "portStatus": "0x38"}])");
  ASSERT_TRUE(backend.writeInput(std::string(1000, 'p')));
  std::ofstream(folder_ / "paper-out").put('\n');
  ASSERT_TRUE(waitUntil([&] { return backend.log().find("STATE: +media-empty-error\n") != std::string::npos; }))
      << backend.log();
  backend.signal(SIGTERM);
  EXPECT_EQ(backend.waitForExit(), CUPS_BACKEND_OK) << backend.log();
}

TEST_F(BackendHarnessTest, AnAbsentPrinterIsWaitedForUpToTheBoundThenTheJobIsRetried) {
  BackendHarness::Start settings;
  settings.environment = {{"OSTREL_USB_WAIT_SECONDS", "0"}};
  BackendHarness &backend = start(R"(, "timeline": [{"whenFileExists": "/nonexistent", "event": "arrive"}])", settings);
  backend.closeInput();
  EXPECT_EQ(backend.waitForExit(), CUPS_BACKEND_RETRY) << backend.log();
  EXPECT_THAT(backend.log(), HasSubstr("STATE: +offline-report\n"));
  EXPECT_THAT(backend.log(), HasSubstr("INFO: waiting for the printer Ostrel Desk Printer (serial number OST0001): "
                                       "it is not connected to the simulated bus in "));
  EXPECT_THAT(backend.log(), HasSubstr("ERROR: the printer Ostrel Desk Printer (serial number OST0001) did not "
                                       "become free within 0 s; the job will be tried again later"));
}

TEST_F(BackendHarnessTest, AnotherProgramHoldingThePrinterIsWaitedFor) {
  BackendHarness &backend = start(R"(, "holdInterfaces": [{"interface": 0, "opens": 3}])");
  ASSERT_TRUE(backend.writeInput("after the hold"));
  backend.closeInput();
  EXPECT_EQ(backend.waitForExit(), CUPS_BACKEND_OK) << backend.log();
  EXPECT_THAT(backend.log(), HasSubstr("another program holds it"));
  EXPECT_EQ(printed(), "after the hold");
}

struct RefusalCase {
  const char *name;
  const char *uri;
  std::vector<std::pair<std::string, std::string>> environment;
  int exitCode;
  const char *logged;
};
// Named in the test list by what it is, not by its bytes.
void PrintTo(const RefusalCase &row, std::ostream *out) { *out << row.name; }

class BackendRefusalTest : public BackendHarnessTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(BackendRefusalTest, SaysWhatItCannotUseInTheJobsLog) {
  BackendHarness::Start settings;
  settings.uri = GetParam().uri;
  settings.environment = GetParam().environment;
  BackendHarness &backend = start("", settings);
  backend.closeInput();
  EXPECT_EQ(backend.waitForExit(), GetParam().exitCode) << backend.log();
  EXPECT_THAT(backend.log(), HasSubstr(GetParam().logged));
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, BackendRefusalTest,
    ::testing::Values(
        RefusalCase{"UnknownQueryKey",
                    "ostrelusb://Ostrel/Desk%20Printer?serial=OST0001&speed=high",
                    {},
                    CUPS_BACKEND_STOP,
                    "ERROR: the device URI \"ostrelusb://Ostrel/Desk%20Printer?serial=OST0001&speed=high\" cannot be "
                    "used: unknown query key \"speed\""},
        RefusalCase{"NoSerialOrLocation",
                    "ostrelusb://Ostrel/Desk",
                    {},
                    CUPS_BACKEND_STOP,
                    "ERROR: the device URI \"ostrelusb://Ostrel/Desk\" cannot be used: the device URI needs either"},
        RefusalCase{"UnreadableQuirk",
                    kUri,
                    {{"OSTREL_USB_QUIRKS", OSTREL_TEST_DATA "/bad.usb-quirks"}},
                    CUPS_BACKEND_OK,
                    "WARNING: " OSTREL_TEST_DATA "/bad.usb-quirks:2: unknown quirk \"turbo\" is left out"},
        RefusalCase{"Blacklisted",
                    kUri,
                    {{"OSTREL_USB_QUIRKS", OSTREL_TEST_DATA "/blacklist.usb-quirks"}},
                    CUPS_BACKEND_STOP,
                    "ERROR: the printer Ostrel Desk Printer is listed as not working with this backend"},
        RefusalCase{"BadSimulator",
                    kUri,
                    {{"OSTREL_USB_SIMULATOR", "/nonexistent.json"}},
                    CUPS_BACKEND_STOP,
                    "ERROR: cannot use the simulated bus in /nonexistent.json: cannot open \"/nonexistent.json\""}),
    [](const auto &row) { return std::string(row.param.name); });

}  // namespace
}  // namespace ostrel::test
