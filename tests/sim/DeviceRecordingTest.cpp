// What a device takes, written to files as it takes it (recordWritesTo, recordControlTo), for a
// test whose program runs in another process: the OUT bytes of each transfer appended when it
// arrives, and a line for each claim, release and request that sends the device something.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "OstrelUsbXface/OstrelUsbPrinterClass.h"
#include "SimBusTest.h"

namespace ostrel::test {
namespace {

// Runs transfers and requests against a simulated printer that records to files in a temporary
// folder, and reads those files back while the bus is still alive. recordingBus builds the printer
// from JSON, write and request drive it, and contentsOf returns what a file holds at that moment,
// giving an empty string also for a file that cannot be opened. SetUp must have made the folder
// before recordingBus is called, since both recording paths lie in it.
std::string contentsOf(const std::filesystem::path &path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

class DeviceRecordingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so it needs a writable string of our own; folder is set
    // once the directory exists.
    std::string pattern = (std::filesystem::temp_directory_path() / "ostrel-recording-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(folder); }

  // The standard printer with a printer-class status and a vendor interface, recording to files;
  // `busKeys` open the description (its format among them).
  std::shared_ptr<sim::SimulatedBus> recordingBus(const std::string &extraKeys = "",
                                                  const std::string &busKeys = R"("format": 2)") {
    std::string error;
    // busKeys goes right after the opening brace and must not end in a comma, as one follows it
    // here. extraKeys lands inside the device after its last key and so must begin with a comma.
    auto simulator = sim::SimulatedBus::fromJsonText(
        "{" + busKeys + R"(, "devices": [{"vendorId": "0x3A5C", "productId": "0x0101", "interfaces": [
              {"number": 0, "endpoints": [{"address": "0x01"}, {"address": "0x82"}], "portStatus": "0x18"}],
            "recordWritesTo": ")" +
            (folder / "out.bin").string() + R"(", "recordControlTo": ")" + (folder / "control.txt").string() + "\"" +
            extraKeys + "}]}",
        &error);
    // An ASSERT cannot be used in a function that returns a value, so callers check the pointer
    // themselves before using it.
    EXPECT_NE(simulator, nullptr) << error;
    return simulator;
  }

  IOReturn write(platform::Bus &bus, const std::string &text) {
    sim::Packet bytes = bytesOf(text);
    auto size = static_cast<std::uint32_t>(bytes.size());
    return bus.transfer(bus.devices().front(), kOut, bytes.data(), &size, 1000, 0);
  }

  IOReturn request(platform::Bus &bus, std::uint8_t type, std::uint8_t code, std::uint16_t index = 0,
                   std::vector<std::uint8_t> data = {}) {
    platform::ControlSetup setup{type, code, 0, index, static_cast<std::uint16_t>(data.size())};
    // The top bit of the request type means data flows from the device: 0xA1 has it, 0x21 and 0x40
    // do not. wLength was computed from data before the resize, so it has to be set again.
    if ((type & 0x80) != 0) {  // room for an answer
      data.resize(8);
      setup.wLength = 8;
    }
    std::uint32_t done = 0;
    return bus.controlRequest(bus.devices().front(), setup, data.empty() ? nullptr : data.data(), 1000, &done);
  }

  std::filesystem::path folder;
};

// A bus that keeps no time, and one that keeps time, where each write moves at the bus's pace and is
// taken as it ends.
struct RecordingBusKind {
  const char *name;
  const char *busKeys;
};

void PrintTo(const RecordingBusKind &kind, std::ostream *out) { *out << kind.name; }

class TransferRecordingTest : public DeviceRecordingTest, public ::testing::WithParamInterface<RecordingBusKind> {};

TEST_P(TransferRecordingTest, EachTransferIsInTheFileWhenItHasArrived) {
  auto simulator =
      recordingBus(R"(, "failTransfers": [{"endpoint": "0x01", "status": "0xE000404F"}])", GetParam().busKeys);
  ASSERT_NE(simulator, nullptr);
  platform::Bus &bus = *contractOf(*simulator);
  EXPECT_EQ(write(bus, "refused"), kIOUSBPipeStalled);
  ASSERT_EQ(bus.clearHalt(bus.devices().front(), kOut), kIOReturnSuccess);
  EXPECT_EQ(contentsOf(folder / "out.bin"), "");  // a failed transfer moved nothing
  // The literal is split because "E" is a hex digit and would otherwise be read as part of the
  // escape.
  ASSERT_EQ(write(bus,
                  "\x1b"
                  "E"),
            kIOReturnSuccess);
  EXPECT_EQ(contentsOf(folder / "out.bin"),
            "\x1b"
            "E");
  ASSERT_EQ(write(bus, std::string(100, 'x')), kIOReturnSuccess);
  EXPECT_EQ(contentsOf(folder / "out.bin"),
            "\x1b"
            "E" +
                std::string(100, 'x'));
}

// An empty "timing" object is enough to make a bus keep time, but it needs format 3 of the
// description.
INSTANTIATE_TEST_SUITE_P(Buses, TransferRecordingTest,
                         ::testing::Values(RecordingBusKind{"KeepingNoTime", R"("format": 2)"},
                                           RecordingBusKind{"KeepingTime", R"("format": 3, "timing": {})"}),
                         [](const ::testing::TestParamInfo<RecordingBusKind> &kind) { return kind.param.name; });

TEST_F(DeviceRecordingTest, ClaimsReleasesAndRequestsThatSendSomethingAreLines) {
  auto simulator = recordingBus();
  ASSERT_NE(simulator, nullptr);
  platform::Bus &bus = *contractOf(*simulator);
  const platform::DeviceId printer = bus.devices().front();
  // Opening and closing the device leave no line of their own; the expected text starts with the
  // claim and ends with the release.
  ASSERT_EQ(bus.openDevice(printer), kIOReturnSuccess);
  ASSERT_EQ(bus.claimInterface(printer, 0), kIOReturnSuccess);
  EXPECT_EQ(request(bus, 0xA1, kUsbPrinterGetPortStatus), kIOReturnSuccess);  // asks only: no line
  EXPECT_EQ(request(bus, 0x21, kUsbPrinterSoftResetRequest), kIOReturnSuccess);
  // A request that sends something is recorded even when refused, with the outcome at the end of
  // its line.
  EXPECT_EQ(request(bus, 0x23, kUsbPrinterSoftResetRequest, 5), kIOUSBPipeStalled);  // no interface 5
  // The line for this request gives the length of the data, 3, but not the bytes themselves.
  EXPECT_EQ(request(bus, 0x40, 0xA0, 0, {1, 2, 3}), kIOReturnSuccess);
  ASSERT_EQ(bus.releaseInterface(printer, 0), kIOReturnSuccess);
  ASSERT_EQ(bus.closeDevice(printer), kIOReturnSuccess);
  EXPECT_EQ(contentsOf(folder / "control.txt"),
            "claim interface 0\n"
            "soft-reset interface 0 (0x21): taken\n"
            "soft-reset interface 5 (0x23): stalled\n"
            "request 0x40 0xa0 wValue 0x0000 wIndex 0x0000 wLength 3: taken\n"
            "release interface 0\n");
  // The reset that stalled is not counted, although it has a line in the file.
  EXPECT_EQ(simulator->softResets(printer, 0), 1u);
}

TEST_F(DeviceRecordingTest, ABusOfAnotherRunAppendsToWhatTheFilesHold) {
  // Each pass builds a new bus on the same two paths. If opening truncated the files, just
  // "second" would remain.
  for (const char *job : {"first", "second"}) {
    auto simulator = recordingBus();
    ASSERT_NE(simulator, nullptr);
    ASSERT_EQ(write(*contractOf(*simulator), job), kIOReturnSuccess);
  }
  EXPECT_EQ(contentsOf(folder / "out.bin"), "firstsecond");
}

TEST_F(DeviceRecordingTest, AFileThatCannotBeOpenedRefusesTheDescription) {
  std::string error;
  // Opening for appending can create a file but not the folder around it, and "missing" does not
  // exist. The description is refused as a whole, so no bus comes back that silently records
  // nothing.
  EXPECT_EQ(sim::SimulatedBus::fromJsonText(
                R"({"devices": [{"interfaces": [{"endpoints": [{"address": 1}]}], "recordWritesTo": ")" +
                    (folder / "missing" / "out.bin").string() + "\"}]}",
                &error),
            nullptr);
  EXPECT_EQ(error, "cannot open \"" + (folder / "missing" / "out.bin").string() +
                       "\" for appending: No such file or directory");
  // An empty path is caught as a fault of the description, so its message names the key and not a
  // failed open.
  EXPECT_EQ(sim::SimulatedBus::fromJsonText(R"({"devices": [{"recordControlTo": ""}]})", &error), nullptr);
  EXPECT_EQ(error, "devices[0].recordControlTo: an empty path");
}

}  // namespace
}  // namespace ostrel::test
