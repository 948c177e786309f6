// The parser gives options only to the commands named among the arguments: a word that spells a
// command's name is not always the command (it may be an option's value), and the command the
// parser chooses must have every one of its options whatever came before it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CommandLine.h"

namespace ostrel::test {
namespace {

using tool::CommandLine;
using tool::ExitCode;

struct Parsed {
  std::string trace;
  std::string level;
  bool loud = false;
};

// Two commands, each with an option of its own, and a global option that takes a value.
CommandLine twoCommands(Parsed &parsed) {
  CommandLine line("prog", "two commands", "1.0");
  line.global().value("--trace", "a file", [&parsed](const std::string &value) { parsed.trace = value; });
  tool::Command &first = line.add("first", "the first");
  first.value("--level", "a level", [&parsed](const std::string &value) { parsed.level = value; });
  first.action([] { return ExitCode::success; });
  tool::Command &second = line.add("second", "the second");
  second.flag("--loud", parsed.loud, "louder");
  second.action([] { return ExitCode::success; });
  return line;
}

TEST(CommandLineParse, TheChosenCommandHasItsOptionsWhereverItsNameIsSpelledBefore) {
  struct Case {
    std::vector<std::string> words;
    std::string command;
    std::string trace;
    std::string level;
    bool loud;
  };
  const std::vector<Case> cases{
      {{"first", "--level", "3"}, "first", "", "3", false},
      {{"first", "--level", "second"}, "first", "", "second", false},
      {{"--trace", "second", "first", "--level", "4"}, "first", "second", "4", false},
      {{"--trace", "first", "second", "--loud"}, "second", "first", "", true},
      {{"second", "--loud", "--trace", "first"}, "second", "first", "", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    Parsed parsed;
    const CommandLine line = twoCommands(parsed);
    std::vector<std::string> words{"prog"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    std::vector<char *> argv;
    for (std::string &word : words) argv.push_back(word.data());
    const CommandLine::Outcome outcome = line.parse(static_cast<int>(argv.size()), argv.data());
    EXPECT_FALSE(outcome.finished.has_value());
    EXPECT_EQ(outcome.command, c.command);
    EXPECT_EQ(parsed.trace, c.trace);
    EXPECT_EQ(parsed.level, c.level);
    EXPECT_EQ(parsed.loud, c.loud);
  }
}

}  // namespace
}  // namespace ostrel::test
