// The command line as the commands declare it: each command names its options, what each one
// takes and checks, which need or exclude others, and what runs when the command is given.
// CommandLine.cpp alone turns the declarations into the parser and parses (the parser library's
// header is costly to compile, so no other file includes it), writes help and version, and turns
// every usage error into a Failure in the tool's words.
//
// A command file declares itself like this:
//
//   void addStatusCommand(CommandLine &line) {
//     auto options = std::make_shared<StatusOptions>();
//     Command &command = line.add("status", "Show the printer's port status");
//     command.footer("Example:\n  ostrel-usb --sample status --serial OST0001");
//     addInterfaceSelection(command, options->selection);          // Options.h
//     addUnsigned(command, "--timeout", options->timeoutMs, 1, 600000, "MS", "How long to wait");
//     command.action([options] { return runStatus(*options); });
//   }
//
// and gets the global options (--sample, --sim, --trace, --json, -q, -v) and the exclusions that
// hold on every command without declaring them.
#ifndef OSTREL_USB_TOOL_COMMANDLINE_H
#define OSTREL_USB_TOOL_COMMANDLINE_H

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ExitCode.h"

namespace ostrel::tool {

// What a command does once the options are parsed and the bus is chosen.
using CommandAction = std::function<ExitCode()>;
// What is wrong with a value ("\"zz\" is not a USB ID ..."), or an empty string when it is good.
using ValueCheck = std::function<std::string(const std::string &value)>;
// Takes one value of an option, after its checks passed.
using ValueTaker = std::function<void(const std::string &value)>;
// Takes the values that followed one occurrence of an option (`--exchange 1b 40`: "1b", "40").
using GroupTaker = std::function<void(const std::vector<std::string> &values)>;

struct OptionDeclaration {
  enum class Kind {
    flag,           // --name: no value
    flagWithValue,  // --name or --name=VALUE; VALUE defaults to defaultText
    value,          // --name VALUE, once
    values,         // --name VALUE..., one or more values
    valueGroups,    // --name VALUE..., one or more values each time; each time is one group
    positional,     // NAME: at most one
    positionals,    // NAME...: any number
  };
  Kind kind = Kind::flag;
  std::string names;  // "-d,--device", or the positional's name
  std::string help;
  std::string typeName;     // "HEX", "MS"
  std::string defaultText;  // shown in the help; for flagWithValue, the value without "="
  std::vector<std::string> choices;
  std::vector<ValueCheck> checks;
  ValueTaker take;
  GroupTaker takeGroup;  // valueGroups
  bool *flag = nullptr;
  bool required = false;
  std::vector<std::string> needs;     // names of options this one needs
  std::vector<std::string> excludes;  // names of options this one excludes (both ways)

  // The name messages use: the first long name, else the first name.
  std::string mainName() const;
  bool hasName(const std::string &name) const;
  // "-d,--device" -> {"-d", "--device"}
  std::vector<std::string> allNames() const;
  // Written with a dash: no positional.
  bool isOption() const { return kind != Kind::positional && kind != Kind::positionals; }
  // It takes a value that the person writes after it.
  bool takesValue() const { return kind == Kind::value || kind == Kind::values || kind == Kind::valueGroups; }
};

// An option being declared; each call adds to its declaration.
class Option {
 public:
  explicit Option(OptionDeclaration &declaration) : declaration_(&declaration) {}
  Option &check(ValueCheck check);
  Option &typeName(std::string name);
  Option &defaultText(std::string text);
  Option &choices(std::vector<std::string> values);
  Option &required();
  Option &needs(const std::string &name);
  Option &excludes(const std::string &name);
  const OptionDeclaration &declaration() const { return *declaration_; }

 private:
  OptionDeclaration *declaration_;
};

class Command {
 public:
  Command(std::string name, std::string summary) : name_(std::move(name)), summary_(std::move(summary)) {}

  const std::string &name() const { return name_; }
  const std::string &summary() const { return summary_; }
  const std::string &footerText() const { return footer_; }
  Command &footer(std::string text);

  // names: "--json" or "-q,--quiet". A flag's target is set when it is given.
  Option flag(const std::string &names, bool &target, std::string help);
  // --json or --json=compact: take gets the value, or defaultValue when none is written.
  Option flagWithValue(const std::string &names, std::string defaultValue, std::string help, ValueTaker take);
  Option value(const std::string &names, std::string help, ValueTaker take);
  Option values(const std::string &names, std::string help, ValueTaker take);
  // Each occurrence of the option is one group of values, handed over whole (several requests,
  // one an occurrence, each written over several words).
  Option valueGroups(const std::string &names, std::string help, GroupTaker take);
  Option positional(const std::string &name, std::string help, ValueTaker take);
  Option positionals(const std::string &name, std::string help, ValueTaker take);

  // An option declared before, by one of its names: find gives nullptr when there is none,
  // option throws (a fault of the declaring code).
  OptionDeclaration *find(const std::string &name);
  Option option(const std::string &name);
  const std::deque<OptionDeclaration> &options() const { return options_; }

  // Runs after parsing, before the bus is chosen, to check the options together; it throws a
  // usage Failure for a combination the declarations cannot say.
  Command &afterParse(std::function<void()> check);
  Command &action(CommandAction run);
  // The command says itself why a machine's USB cannot be reached, instead of the run failing
  // before it (doctor).
  Command &reportsUnreachableUsb();
  bool reportsUnreachableUsbItself() const { return reportsUnreachableUsb_; }

  const std::vector<std::function<void()>> &checks() const { return checks_; }
  const CommandAction &run() const { return run_; }

 private:
  Option add(OptionDeclaration::Kind kind, const std::string &names, std::string help, ValueTaker take);

  std::string name_;
  std::string summary_;
  std::string footer_;
  std::deque<OptionDeclaration> options_;  // stable addresses for the Option handles
  std::vector<std::function<void()>> checks_;
  CommandAction run_;
  bool reportsUnreachableUsb_ = false;
};

class CommandLine {
 public:
  CommandLine(std::string program, std::string description, std::string version);

  // The options that may come before or after the command.
  Command &global() { return global_; }
  const Command &global() const { return global_; }
  Command &add(std::string name, std::string summary);
  CommandLine &footer(std::string text);
  // These two options exclude each other on every command that has both.
  CommandLine &exclusiveEverywhere(const std::string &first, const std::string &second);

  struct Outcome {
    // Set when the run ends here: help or version written (success).
    std::optional<ExitCode> finished;
    std::string command;  // the command given
    CommandAction run;
    // Its declaration (valid while the command line lives); nullptr when the run ends here.
    const Command *declaration = nullptr;
  };
  // Parses the arguments and runs the commands' afterParse checks. Throws a usage Failure, in
  // the tool's words, for anything wrong with them (an unknown command gets a suggestion).
  Outcome parse(int argc, char **argv) const;

  const std::string &program() const { return program_; }
  const std::deque<Command> &commands() const { return commands_; }

 private:
  friend class CommandLineParser;

  std::string program_;
  std::string description_;
  std::string version_;
  std::string footer_;
  Command global_{"", ""};
  std::deque<Command> commands_;
  std::vector<std::pair<std::string, std::string>> exclusive_;
};

}  // namespace ostrel::tool

#endif
