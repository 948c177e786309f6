// A device's timeline: arrivals, departures and changes of its port status, each after a time or
// once a file exists, played in real time from the bus's making; and the documented example.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <thread>

#include "DocsExample.h"
#include "OstrelUsbXface/OstrelUsbPrinterClass.h"
#include "RecordingListener.h"
#include "SimBusTest.h"

namespace ostrel::test {
namespace {

// Builds a simulated bus from JSON whose single device comes, goes and changes its port status on
// a thread of the bus's own. A test creates the files that timeline steps wait for, then learns of
// the effect through a listener or by asking for the port status again and again. Malformed steps
// must give no bus and an exact error text. As real time passes here, waits are bounded by this
// value, which delays only a test that is failing.
constexpr auto kBound = std::chrono::seconds(20);

class TimelineTest : public ::testing::Test {
 protected:
  // Each test gets a new folder, so no file from another run can set off a step early.
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "ostrel-timeline-XXXXXX").string();
    // mkdtemp replaces the six X's in place, which is why the pattern is a mutable string and
    // becomes the folder only afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder = pattern;
  }
  // Runs after the test body, whose local bus is gone by then, so no timeline still looks for
  // files in the folder.
  void TearDown() override { std::filesystem::remove_all(folder); }

  std::string path(const char *name) const { return (folder / name).string(); }
  void create(const char *name) const { std::ofstream(folder / name).put('\n'); }

  // A printer whose device lines are the given timeline steps (a JSON array's elements).
  std::shared_ptr<sim::SimulatedBus> printerWithTimeline(const std::string &steps, std::string *error = nullptr) {
    // The steps are pasted in as they are, so callers write the commas between them. Interface 0
    // is the printer and starts at 0x18; interface 1 has class 255, which gives the refusal tests
    // an interface without a port status.
    return sim::SimulatedBus::fromJsonText(
        R"({"format": 2, "realTime": true, "devices": [{"vendorId": "0x3A5C", "productId": "0x0101",
            "interfaces": [{"number": 0, "endpoints": [{"address": "0x01"}, {"address": "0x82"}], "portStatus": "0x18"},
                           {"number": 1, "class": 255, "endpoints": [{"address": "0x03"}]}],
            "timeline": [)" +
            steps + "]}]}",
        error);
  }

  // The port status the printer answers now; none when it stalls or is gone.
  static std::optional<std::uint8_t> portStatus(platform::Bus &bus) {
    if (bus.devices().empty()) return std::nullopt;
    std::uint8_t status = 0;
    std::uint32_t done = 0;
    // 0xA1 is a class request to an interface that reads from the device; the final 1 is the
    // length, the single status byte.
    const platform::ControlSetup setup{0xA1, kUsbPrinterGetPortStatus, 0, 0, 1};
    // A success that brought no byte counts as no answer too, so the initial 0 is never taken for
    // a status.
    if (bus.controlRequest(bus.devices().front(), setup, &status, 1000, &done) != kIOReturnSuccess || done != 1)
      return std::nullopt;
    return status;
  }

  // Asks until the printer answers `expected` (the timeline's thread changes it).
  static bool waitForPortStatus(platform::Bus &bus, std::uint8_t expected) {
    const auto giveUp = std::chrono::steady_clock::now() + kBound;
    // An absent printer answers nullopt, which differs from every expected value, so the loop also
    // waits through an absence.
    while (portStatus(bus) != expected) {
      if (std::chrono::steady_clock::now() > giveUp) return false;
      std::this_thread::yield();
    }
    return true;
  }

  std::filesystem::path folder;
};

TEST_F(TimelineTest, ADeviceArrivesAndLeavesWhenItsFilesAppear) {
  // Made before the bus, so that it outlives the timeline's thread, which may still be telling it.
  RecordingListener listener;
  // The first step is an arrival, so the device starts out absent. The third waits for a file that
  // is never created, which keeps the timeline unfinished when the bus is destroyed.
  auto simulator = printerWithTimeline(R"({"whenFileExists": ")" + path("plug") + R"(", "event": "arrive"},
      {"whenFileExists": ")" + path("unplug") +
                                       R"(", "event": "leave"},
      {"whenFileExists": ")" + path("never") +
                                       R"(", "event": "arrive"})");
  ASSERT_NE(simulator, nullptr);
  platform::Bus &bus = *contractOf(*simulator);
  // Set before the file is created, so the arrival cannot happen unheard.
  bus.setListener(&listener);
  EXPECT_TRUE(bus.devices().empty());  // absent until its first step
  create("plug");
  ASSERT_TRUE(listener.waitForArrivals(1, kBound));
  EXPECT_EQ(bus.devices(), listener.arrived());
  create("unplug");
  ASSERT_TRUE(listener.waitForDepartures(1, kBound));
  EXPECT_TRUE(bus.devices().empty());
  bus.setListener(nullptr);
  // The bus goes while its last step waits for a file that never comes: it stops at once.
}

TEST_F(TimelineTest, APrinterPresentAtTheStartLeavesAfterItsTimeAndComesBackAsDescribed) {
  RecordingListener listener;
  // Starting with a departure means the device is there from the beginning. The status step falls
  // between leaving and returning, when there is no printer to ask.
  auto simulator = printerWithTimeline(R"({"whenFileExists": ")" + path("unplug") + R"(", "event": "leave"},
      {"afterMs": 1, "portStatus": "0x38"}, {"afterMs": 1, "event": "arrive"})");
  ASSERT_NE(simulator, nullptr);
  platform::Bus &bus = *contractOf(*simulator);
  bus.setListener(&listener);
  EXPECT_EQ(bus.devices().size(), 1u);
  create("unplug");
  // The wait is for the return; the departure is an earlier step, so it must have been recorded by
  // then.
  ASSERT_TRUE(listener.waitForArrivals(1, kBound));
  bus.setListener(nullptr);
  ASSERT_EQ(listener.left().size(), 1u);
  EXPECT_NE(listener.left().front(), listener.arrived().front());  // a new attachment
  EXPECT_EQ(portStatus(bus), 0x38);                                // changed while it was away
}

TEST_F(TimelineTest, ThePortStatusOfAnAttachedPrinterChanges) {
  // The first step names no interface and the second names 0; both must reach the printer
  // interface. 0x38 is 0x18 plus bit 0x20, paper empty.
  auto simulator = printerWithTimeline(R"({"whenFileExists": ")" + path("paper-out") +
                                       R"(", "portStatus": "0x38"}, {"portStatus": "0x18", "interface": 0,
                                       "whenFileExists": ")" +
                                       path("paper-in") + R"("})");
  ASSERT_NE(simulator, nullptr);
  platform::Bus &bus = *contractOf(*simulator);
  EXPECT_EQ(portStatus(bus), 0x18);
  // The second file is created after the first change was looked for, so 0x18 cannot be the
  // starting value seen again.
  create("paper-out");
  EXPECT_TRUE(waitForPortStatus(bus, 0x38));
  create("paper-in");
  EXPECT_TRUE(waitForPortStatus(bus, 0x18));
}

struct BadTimeline {
  const char *name;
  const char *steps;
  const char *error;
};
// Named in the test list by what it is, not by its bytes.
void PrintTo(const BadTimeline &row, std::ostream *out) { *out << row.name; }

// Takes the parameter through WithParamInterface because TimelineTest already brings in the Test
// base.
class BadTimelineTest : public TimelineTest, public ::testing::WithParamInterface<BadTimeline> {};

// The whole message is compared, so rewording an error or changing how a step's place is written
// breaks these rows.
TEST_P(BadTimelineTest, IsRefusedWithTheStepAndTheReason) {
  std::string error;
  EXPECT_EQ(printerWithTimeline(GetParam().steps, &error), nullptr);
  EXPECT_EQ(error, GetParam().error);
}

// Steps count from 0. In LeavesTwice the status step between the departures does not bring the
// device back, so the step refused is timeline[2]. In ArrivesTwice the first arrival is valid, as
// it makes the device absent at the start, and timeline[1] is refused.
INSTANTIATE_TEST_SUITE_P(
    Steps, BadTimelineTest,
    ::testing::Values(
        BadTimeline{
            "NeitherEventNorStatus", R"({"afterMs": 5})",
            R"(devices[0].timeline[0]: a step needs either an "event" ("arrive" or "leave") or a "portStatus")"},
        BadTimeline{
            "EventAndStatus", R"({"event": "leave", "portStatus": 0})",
            R"(devices[0].timeline[0]: a step needs either an "event" ("arrive" or "leave") or a "portStatus")"},
        BadTimeline{"UnknownEvent", R"({"event": "unplug"})",
                    R"(devices[0].timeline[0].event: expected "arrive" or "leave", got string "unplug")"},
        BadTimeline{"ArrivesTwice", R"({"event": "arrive"}, {"event": "arrive"})",
                    "devices[0].timeline[1].event: the device is here already"},
        BadTimeline{"LeavesTwice", R"({"event": "leave"}, {"portStatus": 0}, {"event": "leave"})",
                    "devices[0].timeline[2].event: the device has left already"},
        BadTimeline{"StatusOfAnInterfaceThatIsNoPrinter", R"({"portStatus": 0, "interface": 1})",
                    "devices[0].timeline[0]: the device has no printer interface 1 to change the status of"},
        BadTimeline{"EventNamingAnInterface", R"({"event": "arrive", "interface": 0})",
                    R"(devices[0].timeline[0].interface: only a "portStatus" step names an interface)"},
        BadTimeline{"EmptyFileName", R"({"event": "arrive", "whenFileExists": ""})",
                    "devices[0].timeline[0].whenFileExists: an empty path"},
        BadTimeline{"NegativeTime", R"({"event": "arrive", "afterMs": -1})",
                    "devices[0].timeline[0].afterMs: expected a number of 0 or more, got -1"}),
    [](const auto &row) { return std::string(row.param.name); });

TEST_F(TimelineTest, DocumentedExampleDoesWhatTheDocumentationSays) {
  RecordingListener listener;
  std::string json = jsonBlockAfter("### A printer that comes and goes");
  ASSERT_FALSE(json.empty());
  // Moves every path of the example into this test's folder; 10 is the length of "/tmp/demo/".
  for (std::size_t at; (at = json.find("/tmp/demo/")) != std::string::npos;)
    json.replace(at, 10, folder.string() + "/");
  std::string error;
  auto simulator = sim::SimulatedBus::fromJsonText(json, &error);
  ASSERT_NE(simulator, nullptr) << error;
  platform::Bus &bus = *contractOf(*simulator);
  bus.setListener(&listener);
  ASSERT_TRUE(listener.waitForArrivals(1, kBound));
  bus.setListener(nullptr);
  const platform::DeviceId printer = bus.devices().front();
  EXPECT_EQ(portStatus(bus), 0x38);  // out of paper
  // The literal is split because a hex escape takes every hex digit that follows, and E is one.
  // The job is 7 bytes.
  sim::Packet job = bytesOf(
      "\x1b"
      "E page");
  auto size = static_cast<std::uint32_t>(job.size());
  ASSERT_EQ(bus.openDevice(printer), kIOReturnSuccess);
  ASSERT_EQ(bus.claimInterface(printer, 0), kIOReturnSuccess);
  // The write succeeds although the status still says out of paper.
  ASSERT_EQ(bus.transfer(printer, kOut, job.data(), &size, 1000, 0), kIOReturnSuccess);
  ASSERT_EQ(bus.releaseInterface(printer, 0), kIOReturnSuccess);
  std::ifstream printed(folder / "printed.bin", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(printed), {}),
            "\x1b"
            "E page");
  std::ifstream requests(folder / "requests.txt");
  // Exact text: neither the earlier port status request nor opening the device is written to this
  // file.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(requests), {}), "claim interface 0\nrelease interface 0\n");
  create("paper-loaded");
  EXPECT_TRUE(waitForPortStatus(bus, 0x18));
}

}  // namespace
}  // namespace ostrel::test
