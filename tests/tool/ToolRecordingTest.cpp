// What `record -o FILE` leaves behind, on simulated devices: a description that the replay gives
// back unchanged, a configuration whole even where its wTotalLength says less, and a file that
// takes FILE's place in one step (a symbolic link there replaced, never followed).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ToolRun.h"

namespace ostrel::test {
namespace {

using ::testing::HasSubstr;

// A wrong exit code fails the test without ending it, so the caller carries on with the result.
// These checks matter to the file comparisons below: readFile gives an empty string for a file it
// cannot open, so two recordings that were never written would compare equal.
ToolResult expectRun(const std::vector<std::string> &arguments, int exitCode) {
  ToolResult result = runTool(arguments);
  EXPECT_EQ(result.exitCode, exitCode) << describe(result);
  EXPECT_FALSE(sanitizerReported(result)) << describe(result);
  return result;
}

// Bare names, sorted because directory_iterator promises no order. Subfolders are named but not
// entered.
std::vector<std::string> entriesOf(const std::string &folder) {
  std::vector<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

class ToolRecordingTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so no test sees another's files; the destructor
  // removes the folder with all it holds.
  ScratchDirectory scratch;
};

// A device and how it is chosen on its bus: recorded, replayed and recorded again.
struct Recorded {
  // Becomes the end of the test's name, so it must be unique and hold no spaces or punctuation.
  const char *name;
  // Global arguments that go before the command. Only the first recording uses them; the second
  // runs on the first one's file.
  std::vector<std::string> bus;
  // Used for both recordings, so it must pick the device on the replay as well.
  std::vector<std::string> selection;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Recorded.
void PrintTo(const Recorded &recorded, std::ostream *out) { *out << recorded.name; }

class ToolRecordingRoundTrip : public ToolRecordingTest, public ::testing::WithParamInterface<Recorded> {};

TEST_P(ToolRecordingRoundTrip, RecordingTheReplayGivesTheSameFile) {
  const std::string first = scratch.path("first.json");
  const std::string second = scratch.path("second.json");
  std::vector<std::string> record = GetParam().bus;
  record.emplace_back("record");
  record.insert(record.end(), GetParam().selection.begin(), GetParam().selection.end());
  // For SamplePrinter this becomes: --sample record --serial OST0001 -o first.json, and the second
  // run: --sim first.json record --serial OST0001 -o second.json.
  std::vector<std::string> original = record;
  original.insert(original.end(), {"-o", first});
  expectRun(original, 0);
  std::vector<std::string> again = {"--sim", first, "record"};
  again.insert(again.end(), GetParam().selection.begin(), GetParam().selection.end());
  again.insert(again.end(), {"-o", second});
  expectRun(again, 0);
  // Compared byte for byte, layout included. A detail that the first recording already lost would
  // be missing from both files and go unnoticed here.
  EXPECT_EQ(readFile(second), readFile(first));
}

INSTANTIATE_TEST_SUITE_P(
    Devices, ToolRecordingRoundTrip,
    ::testing::Values(
        Recorded{"SamplePrinter", {"--sample"}, {"--serial", "OST0001"}},
        Recorded{"QuirkyDeviceId", {"--sim", dataFile("printer-class.json")}, {"--serial", "PRN-A"}},
        Recorded{"RefusingPrinter", {"--sim", dataFile("printer-class.json")}, {"--serial", "PRN-B"}},
        Recorded{"AlternatesAndDriver", {"--sim", dataFile("printers.json")}, {"--location", "0x03200000"}},
        Recorded{"ShortTotalLength", {"--sim", dataFile("short-total-length.json")}, {"-d", "3a5c:0101"}}),
    [](const ::testing::TestParamInfo<Recorded> &devices) { return std::string(devices.param.name); });

// The device answers its configuration cut at wTotalLength; the bus holds the whole of it (the
// registry presents its second interface): the recording holds the whole, so that the replay is
// the same device.
TEST_F(ToolRecordingTest, AConfigurationLongerThanItsTotalLengthSaysIsRecordedWhole) {
  const std::string file = scratch.path("recorded.json");
  const std::string source = dataFile("short-total-length.json");
  expectRun({"--sim", source, "record", "-d", "3a5c:0101", "-o", file}, 0);
  const nlohmann::json recorded = nlohmann::json::parse(readFile(file)).at("devices").at(0);
  const nlohmann::json described = nlohmann::json::parse(readFile(source)).at("devices").at(0);
  // Spacing between hex digits is free: "09 02" and "0902" compare equal.
  const auto bytesOf = [](const nlohmann::json &hex) {
    std::string digits = hex.get<std::string>();
    std::erase(digits, ' ');
    return digits;
  };
  EXPECT_EQ(bytesOf(recorded.at("descriptors").at("configuration")),
            bytesOf(described.at("descriptors").at("configuration")));
  EXPECT_EQ(recorded.at("interfaces").size(), 2u);
  // The same listing from both files shows that the simulator also reads them as the same device.
  EXPECT_EQ(expectRun({"--sim", file, "list", "-v"}, 0).out, expectRun({"--sim", source, "list", "-v"}, 0).out);
}

TEST_F(ToolRecordingTest, TheFileTakesTheOldOnesPlaceAndNothingIsLeftBeside) {
  const std::string file = scratch.path("printer.json");
  writeFile(file, "yesterday's recording\n");
  // Under the common umask 022 a new file would get 0644, so finding 0640 afterwards means that
  // the mode was carried over.
  ASSERT_EQ(chmod(file.c_str(), 0640), 0);
  expectRun({"--sample", "record", "--serial", "OST0001", "-o", file}, 0);
  EXPECT_THAT(readFile(file), HasSubstr("\"format\": 2"));
  EXPECT_EQ(entriesOf(scratch.path("")), std::vector<std::string>{"printer.json"});
  struct stat written {};
  ASSERT_EQ(stat(file.c_str(), &written), 0);
  // st_mode also holds the file type; the mask leaves the permission, set-ID and sticky bits.
  EXPECT_EQ(written.st_mode & 07777, 0640u) << "the replaced file's mode is kept";
}

TEST_F(ToolRecordingTest, ASymbolicLinkAtTheFileIsReplacedNotFollowed) {
  const std::string target = scratch.path("elsewhere.json");
  const std::string link = scratch.path("printer.json");
  writeFile(target, "what the link points to\n");
  std::filesystem::create_symlink(target, link);
  expectRun({"--sample", "record", "--serial", "OST0001", "-o", link}, 0);
  // is_symlink looks at the link itself, while readFile would follow it. Writing through the link
  // would leave it in place and change the target, which the last check rules out.
  EXPECT_FALSE(std::filesystem::is_symlink(link));
  EXPECT_THAT(readFile(link), HasSubstr("\"format\": 2"));
  EXPECT_EQ(readFile(target), "what the link points to\n");
}

TEST_F(ToolRecordingTest, AFileThatCannotBeWrittenIsSaidWithTheSystemsReason) {
  // Never created, so the write fails for want of a parent folder, whatever rights the test runs
  // with.
  const std::string folder = scratch.path("missing");
  const ToolResult result = expectRun({"--sample", "record", "--serial", "OST0001", "-o", folder + "/printer.json"}, 1);
  EXPECT_THAT(result.err, HasSubstr("cannot write \"" + folder + "/printer.json\": No such file or directory"));
}

}  // namespace
}  // namespace ostrel::test
