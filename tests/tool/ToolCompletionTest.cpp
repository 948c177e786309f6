// The bash completion as bash runs it: commands, each command's options, option values, and file
// names (with spaces in them, and directories to go into) where a file is wanted.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ToolRun.h"

// Runs the completion script in a real bash, one new process for each question, and compares the
// replies it prints with the expected ones. The free function complete builds the argument and
// environment arrays, starts bash with its standard output on a pipe and turns each printed line
// into one reply. The fixture fills a scratch directory and hands it over as the directory bash
// changes to, so file name replies depend on what SetUp made there. Tests that compare exact sets
// fail on an extra reply as well as on a missing one.
extern char **environ;

namespace ostrel::test {
namespace {

using ::testing::Contains;
using ::testing::IsSupersetOf;
using ::testing::Not;
using ::testing::UnorderedElementsAre;

// The replies bash's completion function gives for the words typed so far (the last one is the
// word being completed), run in `directory`.
std::vector<std::string> complete(const std::vector<std::string> &words, const std::string &directory) {
  // The words arrive as positional parameters, so a name with spaces stays one element of
  // COMP_WORDS without quoting here. COMP_CWORD is the index of the last word: for "ostrel-usb"
  // and "pr", $# is 2 and the index is 1. The && chain lets a failed source or cd show in the exit
  // status checked below.
  const std::string script =
      "source \"$COMPLETION\" && cd \"$DIRECTORY\" && COMP_WORDS=(\"$@\") && COMP_CWORD=$(($# - 1)) && "
      "_ostrel_usb && printf '%s\\n' \"${COMPREPLY[@]}\"";
  // The second "bash" becomes $0 of the -c script. Without it the first word would be taken as $0
  // and be missing from "$@".
  std::vector<std::string> arguments{"bash", "--norc", "--noprofile", "-c", script, "bash"};
  arguments.insert(arguments.end(), words.begin(), words.end());
  std::vector<char *> argv;
  // argv points into these strings, so the vector must not grow or change until bash has been
  // started.
  for (std::string &argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  // This is the child's whole environment: nothing from the test's own process can influence the
  // replies.
  std::vector<std::string> environment{std::string("COMPLETION=") + OSTREL_USB_COMPLETION, "DIRECTORY=" + directory,
                                       "PATH=/usr/bin:/bin"};
  std::vector<char *> envp;
  for (std::string &variable : environment) envp.push_back(variable.data());
  envp.push_back(nullptr);

  int output[2];
  if (pipe(output) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child carries these out in order: the pipe must become descriptor 1 before its original
  // descriptors are closed.
  posix_spawn_file_actions_adddup2(&actions, output[1], 1);
  posix_spawn_file_actions_addclose(&actions, output[0]);
  posix_spawn_file_actions_addclose(&actions, output[1]);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, "/bin/bash", &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copy of the write end has to go, or the read loop below would never see the end
  // of the output.
  close(output[1]);
  if (spawned != 0) {
    close(output[0]);
    throw std::runtime_error("cannot start bash");
  }
  std::string text;
  char buffer[4096];
  // Reads to the end before waiting for the child; a child blocked on a full pipe would otherwise
  // never exit.
  for (ssize_t count; (count = read(output[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(count));
  close(output[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
  std::vector<std::string> replies;
  std::istringstream lines(text);
  // With no replies printf still prints one blank line; skipping it makes that an empty vector.
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) replies.push_back(line);
  return replies;
}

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
  EXPECT_THAT(complete({"ostrel-usb", ""}), IsSupersetOf({"list", "serial", "exchange", "print", "read", "watch",
                                                          "reset", "device-id", "status", "soft-reset", "record",
                                                          "--sample", "--json", "--version"}));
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
  // X is the value of --serial, so the word after it is still the file to print.
  EXPECT_THAT(complete({"ostrel-usb", "print", "--serial", "X", "my j"}), UnorderedElementsAre("my job.pcl", "my jobs"));
  // --sim wants a JSON file: other files are left out, directories are not.
  EXPECT_THAT(complete({"ostrel-usb", "--sim", "my"}), UnorderedElementsAre("my bus.json", "my jobs"));
  EXPECT_THAT(complete({"ostrel-usb", "--sim", "n"}), Not(Contains("notes.txt")));
  EXPECT_THAT(complete({"ostrel-usb", "list", "--trace", "n"}), UnorderedElementsAre("notes.txt"));
}

}  // namespace
}  // namespace ostrel::test
