// The table of commands against what a person reads and types: the help, the bash completion and
// the manual page name exactly the commands of the table and, for each, exactly the options it
// declares. A command or an option that the tool has and one of them lacks fails here, and so
// does one they name that the tool does not have.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "CommandTable.h"
#include "Completion.h"
#include "ToolRun.h"

namespace ostrel::test {
namespace {

using tool::Command;
using tool::OptionDeclaration;
using Names = std::set<std::string>;

Names operator+(Names names, const Names &more) {
  names.insert(more.begin(), more.end());
  return names;
}

Names optionNames(const Command &command) {
  Names names;
  for (const OptionDeclaration &option : command.options())
    if (option.isOption())
      for (const std::string &name : option.allNames()) names.insert(name);
  return names;
}

// What the completion offers for a command's options: each name, and a flag that may carry a
// value also with each value other than the one it stands for alone (--json=compact).
Names offeredOptions(const Command &command) {
  Names names = optionNames(command);
  for (const OptionDeclaration &option : command.options()) {
    if (option.kind != OptionDeclaration::Kind::flagWithValue) continue;
    for (const std::string &choice : option.choices)
      if (choice != option.defaultText) names.insert(option.mainName() + "=" + choice);
  }
  return names;
}

Names asNames(const std::vector<std::string> &words) { return Names(words.begin(), words.end()); }

// The lines of a help section ("Options:", "Subcommands:") up to the blank line that ends it.
std::vector<std::string> helpSection(const std::string &help, const std::string &title) {
  std::vector<std::string> lines;
  std::istringstream text(help);
  bool inside = false;
  for (std::string line; std::getline(text, line);) {
    if (line == title) {
      inside = true;
    } else if (inside && line.empty()) {
      break;
    } else if (inside) {
      lines.push_back(line);
    }
  }
  return lines;
}

// The option names at the start of the entries of a help's "Options:" ("  -q,--quiet Excludes: ...").
Names helpOptions(const std::string &help) {
  Names names;
  for (const std::string &line : helpSection(help, "Options:")) {
    if (line.rfind("  -", 0) != 0) continue;  // a continuation of the entry before
    std::istringstream first(line.substr(2, line.find(' ', 2) - 2));
    for (std::string name; std::getline(first, name, ',');) names.insert(name);
  }
  return names;
}

// The manual page as its sections (.SH) and, in COMMANDS, its entries (.TP, then .B NAME ...),
// with the formatting taken out: \- is a dash, font changes are dropped.
struct Manual {
  std::map<std::string, std::string> sections;
  std::map<std::string, std::string> commands;
};

std::string plainText(std::string text) {
  text = std::regex_replace(text, std::regex(R"(\\f[BIRP])"), "");
  return std::regex_replace(text, std::regex(R"(\\-)"), "-");
}

Manual readManual(const std::string &page) {
  Manual manual;
  std::istringstream lines(readFile(page));
  std::string section;
  std::string entry;
  bool entryStarts = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(".SH ", 0) == 0) {
      section = line.substr(4);
      entry.clear();
      continue;
    }
    if (section == "COMMANDS" && line == ".TP") {
      entryStarts = true;
      continue;
    }
    const std::string text = plainText(line);
    if (entryStarts && line.rfind(".B ", 0) == 0) entry = text.substr(3, text.find(' ', 3) - 3);
    entryStarts = false;
    manual.sections[section] += text + "\n";
    if (!entry.empty()) manual.commands[entry] += text + "\n";
  }
  return manual;
}

// The option names a piece of the page mentions: -v, --send-text (not the dash of "zero-length").
Names mentionedOptions(const std::string &text) {
  Names names;
  const std::regex option(R"((^|[^A-Za-z0-9_-])(--?[a-z][a-z0-9-]*))");
  for (auto match = std::sregex_iterator(text.begin(), text.end(), option); match != std::sregex_iterator(); ++match)
    names.insert((*match)[2]);
  return names;
}

class CommandTableTest : public ::testing::Test {
 protected:
  const Command &command(const std::string &name) const {
    const auto &commands = line.commands();
    return *std::find_if(commands.begin(), commands.end(), [&](const Command &c) { return c.name() == name; });
  }
  Names globalOptions() const { return optionNames(line.global()); }

  tool::GlobalOptions global;
  tool::CommandLine line = tool::toolCommandLine(global);
  ScratchDirectory emptyDirectory;
};

TEST_F(CommandTableTest, TheCommandLineHasTheTablesCommandsInItsOrder) {
  std::vector<std::string> table;
  for (const tool::CommandEntry &entry : tool::commandTable()) table.emplace_back(entry.name);
  std::vector<std::string> declared;
  for (const Command &c : line.commands()) declared.push_back(c.name());
  EXPECT_EQ(declared, table);
  EXPECT_EQ(Names(table.begin(), table.end()).size(), table.size()) << "a name twice";
}

TEST_F(CommandTableTest, TheHelpListsEachCommandWithItsSummaryAndEachOfItsOptions) {
  const ToolResult help = runTool({"--help"});
  ASSERT_EQ(help.exitCode, 0) << describe(help);
  std::vector<std::string> listed;
  for (const std::string &entry : helpSection(help.out, "Subcommands:")) listed.push_back(entry);
  std::vector<std::string> expected;
  for (const tool::CommandEntry &entry : tool::commandTable()) {
    std::string row = "  " + std::string(entry.name);
    row.resize(std::max<std::size_t>(row.size() + 1, 30), ' ');
    expected.push_back(row + entry.summary);
  }
  EXPECT_EQ(listed, expected);
  EXPECT_EQ(helpOptions(help.out), (globalOptions() + Names{"-h", "--help", "--version"}));

  for (const tool::CommandEntry &entry : tool::commandTable()) {
    SCOPED_TRACE(entry.name);
    const ToolResult own = runTool({entry.name, "--help"});
    ASSERT_EQ(own.exitCode, 0) << describe(own);
    EXPECT_EQ(helpOptions(own.out), (optionNames(command(entry.name)) + Names{"-h", "--help"}));
  }
}

TEST_F(CommandTableTest, TheCompletionOffersTheCommandsAndExactlyEachOnesOptions) {
  const Names everywhere = offeredOptions(line.global()) + Names{"--help"};
  Names commands;
  for (const tool::CommandEntry &entry : tool::commandTable()) commands.insert(entry.name);
  EXPECT_EQ(asNames(complete({"ostrel-usb", ""}, emptyDirectory.path(""))),
            (commands + everywhere + Names{"--version"}));
  for (const tool::CommandEntry &entry : tool::commandTable()) {
    SCOPED_TRACE(entry.name);
    EXPECT_EQ(asNames(complete({"ostrel-usb", entry.name, "-"}, emptyDirectory.path(""))),
              offeredOptions(command(entry.name)) + everywhere);
  }
}

// The word after an option that takes a value is that value: the completion offers its choices,
// or file names, or nothing, but never the options.
TEST_F(CommandTableTest, AfterAnOptionThatTakesAValueTheCompletionOffersNoOption) {
  std::vector<std::pair<std::vector<std::string>, const OptionDeclaration *>> cases;
  for (const OptionDeclaration &option : line.global().options())
    if (option.takesValue()) cases.push_back({{"ostrel-usb"}, &option});
  for (const Command &c : line.commands())
    for (const OptionDeclaration &option : c.options())
      if (option.takesValue()) cases.push_back({{"ostrel-usb", c.name()}, &option});
  for (const auto &[typed, option] : cases) {
    for (const std::string &name : option->allNames()) {
      std::vector<std::string> words = typed;
      words.insert(words.end(), {name, ""});
      SCOPED_TRACE(::testing::PrintToString(words));
      const std::vector<std::string> replies = complete(words, emptyDirectory.path(""));
      if (option->choices.empty()) {
        EXPECT_THAT(replies, ::testing::Each(::testing::Not(::testing::StartsWith("-"))));
      } else {
        EXPECT_EQ(asNames(replies), asNames(option->choices));
      }
    }
  }
}

// What a person reads points to what is installed, the manual pages, never to the source tree.
TEST_F(CommandTableTest, HelpAndManualsPointToTheInstalledManualPages) {
  std::vector<std::vector<std::string>> helps{{"--help"}};
  for (const tool::CommandEntry &entry : tool::commandTable()) helps.push_back({entry.name, "--help"});
  for (const std::vector<std::string> &arguments : helps) {
    SCOPED_TRACE(arguments.front());
    const ToolResult help = runTool(arguments);
    ASSERT_EQ(help.exitCode, 0) << describe(help);
    EXPECT_THAT(help.out, ::testing::Not(::testing::HasSubstr("docs/")));
    EXPECT_THAT(help.out, ::testing::Not(::testing::ContainsRegex("[a-z]\\.md\\b")));
  }
  const ToolResult top = runTool({"--help"});
  EXPECT_THAT(top.out, ::testing::HasSubstr("`man ostrel-usb` describes every command"));
  EXPECT_THAT(top.out, ::testing::HasSubstr("Use a simulated USB bus described by this JSON file (its format: `man 5 "
                                            "ostrel-usb-simulator`)"));
  for (const char *page : {OSTREL_USB_MANUAL, OSTREL_SIMULATOR_MANUAL}) {
    SCOPED_TRACE(page);
    const std::string text = readFile(page);
    EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr("docs/")));
    EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr(".md")));
  }
  EXPECT_THAT(readFile(OSTREL_USB_MANUAL), ::testing::HasSubstr(".BR ostrel-usb-simulator (5)"));
}

// Each command's entry names its options: "selection" stands for the options of SELECTING, and the
// global options may be named anywhere.
TEST_F(CommandTableTest, TheManualPageHasAnEntryForEachCommandNamingExactlyItsOptions) {
  const Manual manual = readManual(OSTREL_USB_MANUAL);
  EXPECT_EQ(mentionedOptions(manual.sections.at("GLOBAL OPTIONS")), globalOptions() + Names{"--version"});
  const Names selection = mentionedOptions(manual.sections.at("SELECTING"));
  std::vector<std::string> entries;
  for (const auto &[name, text] : manual.commands) entries.push_back(name);
  std::vector<std::string> table;
  for (const tool::CommandEntry &entry : tool::commandTable()) table.emplace_back(entry.name);
  std::sort(table.begin(), table.end());
  EXPECT_EQ(entries, table);
  for (const auto &[name, text] : manual.commands) {
    SCOPED_TRACE(name);
    if (std::find(table.begin(), table.end(), name) == table.end()) continue;
    Names named = mentionedOptions(text);
    if (std::regex_search(text, std::regex(R"(\bselection\b)"))) named = named + selection;
    for (const std::string &anywhere : globalOptions()) named.erase(anywhere);
    EXPECT_EQ(named, optionNames(command(name)));
  }
}

}  // namespace
}  // namespace ostrel::test
