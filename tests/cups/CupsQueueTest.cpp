// The backend under a real print server of the test's own (PrivateCupsd.h): discovery through
// lpinfo, a raw queue added with lpadmin, jobs that arrive at the simulated printer byte for byte,
// a cancel, a stalled printer and the queue's error policy, a printer that is absent at first and
// one that is out of paper.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>

#include <fstream>
#include <random>
#include <sstream>

#include "PrivateCupsd.h"

namespace ostrel::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Has to match the URI the backend forms for the printer in printerJson: maker and model as in its
// device ID, with the space written as %20, and its serial number.
constexpr const char *kUri = "ostrelusb://Ostrel/Desk%20Printer?serial=OST0001";

// A file that does not exist reads as an empty string, so a test can poll a record before the
// simulated printer has written it.
std::string contentsOf(const std::filesystem::path &path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The size is also the seed, so a job of a given size has the same bytes in every run and a
// failure can be repeated.
std::string randomBytes(std::size_t size) {
  std::mt19937 generator(static_cast<unsigned>(size));
  std::string bytes(size, '\0');
  for (char &byte : bytes) byte = static_cast<char>(generator());
  return bytes;
}

// The desk printer, recording into the shared folder; `extra` adds device keys.
std::string printerJson(const std::filesystem::path &shared, const std::string &extra = "",
                        const std::string &portStatus = "0x18") {
  // `extra` lands right after the value of the last device key, so it must be empty or begin with
  // a comma.
  return R"({"format": 3, "realTime": true, "devices": [{"vendorId": "0x3A5C", "productId": "0x0101",
      "manufacturer": "Ostrel", "product": "Ostrel Desk Printer", "serialNumber": "OST0001",
      "interfaces": [{"number": 0, "endpoints": [{"address": "0x01"}, {"address": "0x82"}],
                      "deviceId": "MFG:Ostrel;MDL:Desk Printer;CMD:PCL;", "portStatus": ")" +
         portStatus + R"("}],
      "recordWritesTo": ")" +
         (shared / "printed.bin").string() + R"(", "recordControlTo": ")" + (shared / "requests.txt").string() + "\"" +
         extra + "}]}";
}

// Each test starts its own daemon through startWith or startWithPrinter. The printer's
// description, its records and the job files live in printerFolder_, apart from the daemon's own
// folder.
class CupsQueueTest : public ::testing::Test {
 protected:
  // A skip here keeps the test body from running, but TearDown still runs and so has to cope with
  // no daemon and no folder.
  void SetUp() override {
    const std::string why = PrivateCupsd::cannotRun();
    if (!why.empty()) GTEST_SKIP() << why;
  }

  // A daemon whose backend sees the printer described by `json` (written into its shared folder,
  // whose path the description may name as SHARED).
  PrivateCupsd &startWith(const std::string &json) {
    char folderName[] = "/tmp/ostrel-printer-XXXXXX";
    EXPECT_NE(mkdtemp(folderName), nullptr);
    printerFolder_ = folderName;
    // mkdtemp makes a folder only its owner can enter, while the backend runs as lp and has to
    // write the printer's records here.
    std::filesystem::permissions(printerFolder_, std::filesystem::perms::all);
    std::string text = json;
    // The folder's name is known only now, so each SHARED in the description is replaced here, one
    // at a time until none is left.
    for (std::size_t at; (at = text.find("SHARED")) != std::string::npos;) text.replace(at, 6, printerFolder_.string());
    // The temporary stream is closed at the end of this statement, so the description is complete
    // on disk before the daemon starts.
    std::ofstream(printerFolder_ / "printer.json") << text;
    cupsd_ = std::make_unique<PrivateCupsd>(std::vector<std::pair<std::string, std::string>>{
        {"OSTREL_USB_SIMULATOR", (printerFolder_ / "printer.json").string()}});
    // An EXPECT, since an ASSERT cannot be used in a function that returns a value. After a failed
    // start the test goes on with the failure recorded.
    EXPECT_TRUE(cupsd_->started()) << cupsd_->errorLog();
    return *cupsd_;
  }
  // Passes the word SHARED as the folder, so the record path is first SHARED/printed.bin and
  // startWith then turns it into the real one.
  PrivateCupsd &startWithPrinter(const std::string &extra = "", const std::string &portStatus = "0x18") {
    return startWith(printerJson("SHARED", extra, portStatus));
  }

  // The daemon is stopped before the printer's folder is removed, as its backend may still use the
  // files there. The destructor run by reset() calls stop() again, which then returns at once.
  void TearDown() override {
    if (cupsd_) {
      EXPECT_TRUE(cupsd_->stop()) << "the daemon did not stop by itself";
    }
    cupsd_.reset();
    if (!printerFolder_.empty()) std::filesystem::remove_all(printerFolder_);
  }

  std::string printed() const { return contentsOf(printerFolder_ / "printed.bin"); }
  std::string requests() const { return contentsOf(printerFolder_ / "requests.txt"); }
  std::string file(const std::string &name, const std::string &bytes) const {
    const auto path = printerFolder_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    std::filesystem::permissions(path, std::filesystem::perms::all);
    return path.string();
  }
  // Only the file's existence matters: a timeline entry with whenFileExists waits for it. The
  // newline is just something to write.
  void create(const std::string &name) const { std::ofstream(printerFolder_ / name).put('\n'); }

  std::filesystem::path printerFolder_;
  std::unique_ptr<PrivateCupsd> cupsd_;
};

TEST_F(CupsQueueTest, LpinfoListsTwoPrintersOfOneModelApartAndOneWithoutSerialByLocation) {
  PrivateCupsd &cupsd = startWith(R"({"format": 2, "devices": [
      {"vendorId": "0x3A5C", "productId": "0x0101", "manufacturer": "Ostrel", "product": "Ostrel Desk Printer",
       "serialNumber": "OST0001", "interfaces": [{"endpoints": [{"address": 1}],
       "deviceId": "MFG:Ostrel;MDL:Desk Printer;CMD:PCL;"}]},
      {"vendorId": "0x3A5C", "productId": "0x0101", "manufacturer": "Ostrel", "product": "Ostrel Desk Printer",
       "serialNumber": "OST0002", "interfaces": [{"endpoints": [{"address": 1}],
       "deviceId": "MFG:Ostrel;MDL:Desk Printer;CMD:PCL;"}]},
      {"vendorId": "0x3A5C", "productId": "0x0102", "manufacturer": "Ostrel", "product": "Label Printer",
       "locationId": "0x14300000", "interfaces": [{"endpoints": [{"address": 1}]}]}]})");
  // Asks for devices in the long form, which prints the uri, info, make-and-model, device-id and
  // class lines checked below.
  const ProgramResult listed = cupsd.client("lpinfo", {"-l", "-v"});
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  // The first two printers have the same vendor, product and device ID, so the serial number alone
  // keeps their URIs apart.
  EXPECT_THAT(listed.out, HasSubstr("uri = ostrelusb://Ostrel/Desk%20Printer?serial=OST0001\n"));
  EXPECT_THAT(listed.out, HasSubstr("uri = ostrelusb://Ostrel/Desk%20Printer?serial=OST0002\n"));
  EXPECT_THAT(listed.out, HasSubstr("info = Ostrel Desk Printer (USB, serial number OST0002)\n"));
  EXPECT_THAT(listed.out, HasSubstr("make-and-model = Ostrel Desk Printer\n"));
  EXPECT_THAT(listed.out, HasSubstr("device-id = MFG:Ostrel;MDL:Desk Printer;CMD:PCL;\n"));
  // No device ID and no serial number: named from its strings and by its location.
  EXPECT_THAT(listed.out, HasSubstr("uri = ostrelusb://Ostrel/Label%20Printer?location=0x14300000\n"));
  EXPECT_THAT(listed.out, HasSubstr("class = direct\n"));
}

struct JobCase {
  const char *name;
  std::size_t size;
  // When true, the job's bytes go to lp as its input and no file is named in the arguments.
  bool fromStandardInput;
  int copies;
};
// Named in the test list by what it is, not by its bytes.
void PrintTo(const JobCase &row, std::ostream *out) { *out << row.name; }

class CupsJobTest : public CupsQueueTest, public ::testing::WithParamInterface<JobCase> {};

TEST_P(CupsJobTest, ArrivesAtThePrinterByteForByte) {
  PrivateCupsd &cupsd = startWithPrinter();
  ASSERT_TRUE(cupsd.addQueue("desk", kUri));
  const std::string job = randomBytes(GetParam().size);
  std::vector<std::string> arguments = {"-n", std::to_string(GetParam().copies)};
  if (!GetParam().fromStandardInput) arguments.push_back(file("job.bin", job));
  const std::optional<int> id = cupsd.print("desk", arguments, GetParam().fromStandardInput ? job : "");
  ASSERT_TRUE(id);
  ASSERT_TRUE(cupsd.waitForJob(*id, JobState::completed)) << cupsd.errorLog();
  // The copies have to arrive back to back with nothing between them: TwoCopies expects 2 * 100000
  // = 200000 bytes.
  std::string expected;
  for (int copy = 0; copy < GetParam().copies; ++copy) expected += job;
  // The size is compared on its own, and the contents inside EXPECT_TRUE, so that a failure prints
  // two numbers and not megabytes of random bytes.
  EXPECT_EQ(printed().size(), expected.size());
  EXPECT_TRUE(printed() == expected);
  // One claim and one release cover the whole job, also when it has two copies.
  EXPECT_EQ(requests(), "claim interface 0\nrelease interface 0\n");
}

// Covers the smallest job, a large one of 3 << 20 = 3145728 bytes, repeated copies and a job with
// no file name.
INSTANTIATE_TEST_SUITE_P(Jobs, CupsJobTest,
                         ::testing::Values(JobCase{"OneByte", 1, false, 1}, JobCase{"ThreeMiB", 3 << 20, false, 1},
                                           JobCase{"TwoCopies", 100000, false, 2},
                                           JobCase{"FromStandardInput", 300000, true, 1}),
                         [](const auto &row) { return std::string(row.param.name); });

// A printer that takes nothing keeps the job running until it is cancelled; the cancel stops it,
// resets the printer and gives its interface back.
TEST_F(CupsQueueTest, ACancelledJobStopsResetsThePrinterAndReleasesIt) {
  PrivateCupsd &cupsd = startWithPrinter(R"(, "intake": {"bytesPerSecond": 0})");
  ASSERT_TRUE(cupsd.addQueue("desk", kUri));
  const std::optional<int> id = cupsd.print("desk", {file("job.bin", randomBytes(50000))});
  ASSERT_TRUE(id);
  // The cancel must come while the backend holds the interface. Sent before the claim, it could
  // end the job with nothing to reset or release.
  ASSERT_TRUE(waitUntil([&] { return requests() == "claim interface 0\n"; })) << requests();
  ASSERT_EQ(cupsd.jobState(*id), JobState::processing);
  ASSERT_EQ(cupsd.client("cancel", {std::to_string(*id)}).exitCode, 0);
  ASSERT_TRUE(cupsd.waitForJob(*id, JobState::canceled));
  // The job's state comes from the daemon and the release line from the simulated printer, so each
  // is waited for before the exact comparison below.
  ASSERT_TRUE(waitUntil([&] { return requests().find("release interface 0\n") != std::string::npos; })) << requests();
  EXPECT_EQ(requests(), "claim interface 0\nsoft-reset interface 0 (0x21): taken\nrelease interface 0\n");
  EXPECT_EQ(printed(), "");
}

struct PolicyCase {
  const char *policy;
  JobState job;
  const char *printerSays;
};
// Named in the test list by what it is, not by its bytes.
void PrintTo(const PolicyCase &row, std::ostream *out) { *out << row.policy; }

class CupsStallTest : public CupsQueueTest, public ::testing::WithParamInterface<PolicyCase> {};

TEST_P(CupsStallTest, AStalledPrinterEndsTheJobAsTheQueuePolicySays) {
  PrivateCupsd &cupsd =
      startWithPrinter(R"(, "failTransfers": [{"endpoint": "0x01", "status": "0xE000404F", "count": 0}])");
  // The policy becomes an lpadmin option such as printer-error-policy=abort-job, set when the
  // queue is made and so in force before the job is sent.
  ASSERT_TRUE(cupsd.addQueue("desk", kUri, {"-o", std::string("printer-error-policy=") + GetParam().policy}));
  const std::optional<int> id = cupsd.print("desk", {file("job.bin", randomBytes(1000))});
  ASSERT_TRUE(id);
  ASSERT_TRUE(cupsd.waitForJob(*id, GetParam().job)) << cupsd.errorLog();
  EXPECT_THAT(cupsd.printerStatus("desk"), HasSubstr(GetParam().printerSays));
  EXPECT_THAT(cupsd.errorLog(), HasSubstr("the printer refused the data after 0 bytes (it stalled its pipe)"));
}

// The same stall has two outcomes: abort-job gives up the job and leaves the queue idle for the
// next one, while stop-printer keeps the job pending and disables the queue.
INSTANTIATE_TEST_SUITE_P(Policies, CupsStallTest,
                         ::testing::Values(PolicyCase{"abort-job", JobState::aborted, "is idle"},
                                           PolicyCase{"stop-printer", JobState::pending, "disabled"}),
                         [](const auto &row) {
                           // Test names may hold only letters, digits and underscores, so
                           // abort-job becomes abortjob. Each policy needs a hyphen: without one,
                           // find gives npos and erase throws.
                           std::string name = row.param.policy;
                           name.erase(name.find('-'), 1);
                           return name;
                         });

TEST_F(CupsQueueTest, AJobWaitsForAnAbsentPrinterAndPrintsWhenItArrives) {
  PrivateCupsd &cupsd = startWithPrinter(R"(, "timeline": [{"whenFileExists": "SHARED/plugged", "event": "arrive"}])");
  ASSERT_TRUE(cupsd.addQueue("desk", kUri));
  const std::string job = randomBytes(20000);
  const std::optional<int> id = cupsd.print("desk", {file("job.bin", job)});
  ASSERT_TRUE(id);
  // Waiting for the offline report before creating the file proves that the job really met an
  // absent printer.
  ASSERT_TRUE(waitUntil([&] { return cupsd.printerStatus("desk").find("offline-report") != std::string::npos; }))
      << cupsd.printerStatus("desk");
  // The job is still being processed, so the backend holds on to it and does not fail it.
  EXPECT_EQ(cupsd.jobState(*id), JobState::processing);
  EXPECT_THAT(cupsd.errorLog(), HasSubstr("waiting for the printer Ostrel Desk Printer (serial number OST0001)"));
  create("plugged");
  ASSERT_TRUE(cupsd.waitForJob(*id, JobState::completed)) << cupsd.errorLog();
  EXPECT_TRUE(printed() == job);
  // The report has to be withdrawn once the printer is there, or the queue would go on showing it
  // as offline.
  EXPECT_THAT(cupsd.printerStatus("desk"), Not(HasSubstr("offline-report")));
}

TEST_F(CupsQueueTest, APrinterOutOfPaperShowsItUntilPaperIsLoaded) {
  // The start value 0x38 is the usual 0x18 with bit 0x20 added, which stands for no paper here.
  // The timeline puts 0x18 back once the file paper-loaded exists.
  PrivateCupsd &cupsd =
      startWithPrinter(R"(, "timeline": [{"whenFileExists": "SHARED/paper-loaded", "portStatus": "0x18"}])", "0x38");
  ASSERT_TRUE(cupsd.addQueue("desk", kUri));
  const std::string job = randomBytes(20000);
  const std::optional<int> id = cupsd.print("desk", {file("job.bin", job)});
  ASSERT_TRUE(id);
  // The printer's state must reach the queue's status before paper is loaded, otherwise the check
  // that it disappears would prove nothing.
  ASSERT_TRUE(waitUntil([&] { return cupsd.printerStatus("desk").find("media-empty-error") != std::string::npos; }))
      << cupsd.printerStatus("desk");
  EXPECT_EQ(printed(), "");  // the job waits for paper
  create("paper-loaded");
  ASSERT_TRUE(cupsd.waitForJob(*id, JobState::completed)) << cupsd.errorLog();
  EXPECT_TRUE(printed() == job);
  EXPECT_THAT(cupsd.printerStatus("desk"), Not(HasSubstr("media-empty-error")));
}

}  // namespace
}  // namespace ostrel::test
