// The bash completion as bash runs it: commands, each command's options, option values, and file
// names (with spaces in them, and directories to go into) where a file is wanted.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "Completion.h"
#include "ToolRun.h"

namespace ostrel::test {
namespace {

using ::testing::Contains;
using ::testing::IsSupersetOf;
using ::testing::Not;
using ::testing::UnorderedElementsAre;

class ToolCompletionTest : public ::testing::Test {
 protected:
  // The names share prefixes on purpose: "my" fits three entries, "my j" a file and a directory,
  // "n" one file.
  void SetUp() override {
    writeFile(scratch.path("my job.pcl"), "job");
    writeFile(scratch.path("my bus.json"), "{}");
    writeFile(scratch.path("notes.txt"), "notes");
    mkdir(scratch.path("my jobs").c_str(), 0700);
  }
  // This member hides the free function of the same name, hence the qualified call.
  std::vector<std::string> complete(const std::vector<std::string> &words) {
    return ostrel::test::complete(words, scratch.path(""));
  }
  ScratchDirectory scratch;
};

TEST_F(ToolCompletionTest, CommandsAndGlobalOptions) {
  EXPECT_THAT(complete({"ostrel-usb", ""}),
              IsSupersetOf({"list", "serial", "exchange", "print", "read", "watch", "reset", "device-id", "status",
                            "soft-reset", "record", "--sample", "--json", "--version"}));
  EXPECT_THAT(complete({"ostrel-usb", "pr"}), UnorderedElementsAre("print"));
  EXPECT_THAT(complete({"ostrel-usb", "--sample", "e"}), UnorderedElementsAre("exchange"));
}

TEST_F(ToolCompletionTest, EachCommandsOwnOptionsBesideTheGlobalOnes) {
  EXPECT_THAT(complete({"ostrel-usb", "list", "-"}), IsSupersetOf({"-d", "-s", "--vendor", "--class", "--json", "-v"}));
  EXPECT_THAT(complete({"ostrel-usb", "list", "-"}), Not(Contains("--timeout")));
  EXPECT_THAT(complete({"ostrel-usb", "print", "--t"}), UnorderedElementsAre("--timeout", "--trace"));
  EXPECT_THAT(complete({"ostrel-usb", "exchange", "--f"}), UnorderedElementsAre("--format"));
  EXPECT_THAT(complete({"ostrel-usb", "read", "--send"}), UnorderedElementsAre("--send", "--send-text"));
}

TEST_F(ToolCompletionTest, OptionValues) {
  EXPECT_THAT(complete({"ostrel-usb", "exchange", "--format", ""}), UnorderedElementsAre("auto", "hex", "text"));
  // Bash splits words at "=" by default, so --json=c reaches the function as the three words
  // "--json", "=" and "c".
  EXPECT_THAT(complete({"ostrel-usb", "list", "--json", "=", ""}), UnorderedElementsAre("pretty", "compact"));
  EXPECT_THAT(complete({"ostrel-usb", "list", "--json", "=", "c"}), UnorderedElementsAre("compact"));
  // Values only the person knows: nothing to offer, and no file names either.
  EXPECT_TRUE(complete({"ostrel-usb", "list", "--serial", ""}).empty());
}

TEST_F(ToolCompletionTest, FileNamesWithSpacesAndDirectoriesWhereAFileIsWanted) {
  // Each name is one reply, spaces and all; the directory is offered to go into.
  EXPECT_THAT(complete({"ostrel-usb", "print", "my"}), UnorderedElementsAre("my job.pcl", "my bus.json", "my jobs"));
  EXPECT_THAT(complete({"ostrel-usb", "print", "--serial", "X", "my j"}),
              UnorderedElementsAre("my job.pcl", "my jobs"));
  // --sim wants a JSON file: other files are left out, directories are not.
  EXPECT_THAT(complete({"ostrel-usb", "--sim", "my"}), UnorderedElementsAre("my bus.json", "my jobs"));
  EXPECT_THAT(complete({"ostrel-usb", "--sim", "n"}), Not(Contains("notes.txt")));
  EXPECT_THAT(complete({"ostrel-usb", "list", "--trace", "n"}), UnorderedElementsAre("notes.txt"));
}

}  // namespace
}  // namespace ostrel::test
