// The declarations, and the one file that compiles the command-line parser library: the parser
// is made from them for each parse.
#include "CommandLine.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "Failure.h"
#include "Output.h"
#include "UsageFailure.h"

namespace ostrel::tool {
namespace {

std::vector<std::string> splitNames(const std::string &names) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= names.size()) {
    const std::size_t comma = names.find(',', start);
    const std::string part = names.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!part.empty()) parts.push_back(part);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return parts;
}

// The value the parser gives a flag written without "=VALUE".
constexpr const char *kBareFlag = "true";

ValueCheck choiceCheck(const OptionDeclaration &d) {
  return [choices = d.choices, bare = d.kind == OptionDeclaration::Kind::flagWithValue](const std::string &value) {
    if ((bare && value == kBareFlag) || std::find(choices.begin(), choices.end(), value) != choices.end())
      return std::string();
    std::string list;
    for (const std::string &choice : choices) list += (list.empty() ? "" : ", ") + choice;
    return "\"" + value + "\" is not one of " + list;
  };
}

CLI::Validator validatorOf(const ValueCheck &check) {
  return CLI::Validator([check](std::string &value) { return check(value); }, "");
}

// Builds one command's (or the global) options into the parser. Values of flags that may carry
// one are collected in `flagValues` and handed over after parsing.
class Builder {
 public:
  void build(CLI::App &app, const Command &command) {
    std::map<const OptionDeclaration *, CLI::Option *> made;
    for (const OptionDeclaration &declaration : command.options()) made[&declaration] = add(app, declaration);
    for (const OptionDeclaration &declaration : command.options()) {
      CLI::Option *option = made.at(&declaration);
      for (const std::string &name : declaration.needs) option->needs(find(app, command, made, name));
      for (const std::string &name : declaration.excludes) option->excludes(find(app, command, made, name));
    }
  }

  static void exclude(CLI::App &app, const std::string &first, const std::string &second) {
    CLI::Option *a = app.get_option_no_throw(first);
    CLI::Option *b = app.get_option_no_throw(second);
    if (a != nullptr && b != nullptr) a->excludes(b);
  }

  // After a successful parse: the values of flags that may carry one.
  void handOver() const {
    for (const auto &[option, declaration] : flagValues_) {
      if (option->count() > 0) declaration.second(*declaration.first);
    }
  }

 private:
  static CLI::Option *find(CLI::App &app, const Command &command,
                           const std::map<const OptionDeclaration *, CLI::Option *> &made, const std::string &name) {
    for (const OptionDeclaration &declaration : command.options())
      if (declaration.hasName(name)) return made.at(&declaration);
    if (CLI::Option *option = app.get_option_no_throw(name)) return option;
    throw std::logic_error("no option " + name + " to refer to");
  }

  CLI::Option *add(CLI::App &app, const OptionDeclaration &d) {
    using Kind = OptionDeclaration::Kind;
    CLI::Option *option = nullptr;
    const ValueTaker take = d.take;
    switch (d.kind) {
      case Kind::flag:
        option = app.add_flag(d.names, *d.flag, d.help);
        break;
      case Kind::flagWithValue: {
        // The parser gives a flag without "=VALUE" the value "true": that stands for the default.
        auto &storage = values_.emplace_back(std::make_unique<std::string>());
        option = app.add_flag(d.names, *storage, d.help);
        const std::string fallback = d.defaultText;
        flagValues_.emplace_back(option, std::make_pair(storage.get(), [take, fallback](const std::string &value) {
                                   take(value == kBareFlag ? fallback : value);
                                 }));
        break;
      }
      case Kind::value:
      case Kind::positional:
        option = app.add_option_function<std::string>(d.names, take, d.help);
        break;
      case Kind::values:
      case Kind::positionals:
        option = app.add_option_function<std::vector<std::string>>(
            d.names,
            [take](const std::vector<std::string> &values) {
              for (const std::string &value : values) take(value);
            },
            d.help);
        if (d.kind == Kind::values) option->expected(1, -1);
        break;
      case Kind::valueGroups:
        // The parser keeps the values of each occurrence apart in a vector of vectors.
        option = app.add_option_function<std::vector<std::vector<std::string>>>(
            d.names,
            [group = d.takeGroup](const std::vector<std::vector<std::string>> &groups) {
              for (const std::vector<std::string> &values : groups) group(values);
            },
            d.help);
        option->expected(1, -1);
        break;
    }
    for (const ValueCheck &check : d.checks) option->check(validatorOf(check));
    if (!d.choices.empty()) option->check(validatorOf(choiceCheck(d)));
    if (!d.typeName.empty()) option->type_name(d.typeName);
    if (!d.defaultText.empty() && d.kind != Kind::flagWithValue) option->default_str(d.defaultText);
    if (d.required) option->required();
    return option;
  }

  std::vector<std::unique_ptr<std::string>> values_;
  std::vector<std::pair<CLI::Option *, std::pair<std::string *, ValueTaker>>> flagValues_;
};

}  // namespace

std::string OptionDeclaration::mainName() const {
  const std::vector<std::string> all = splitNames(names);
  for (const std::string &name : all)
    if (name.rfind("--", 0) == 0) return name;
  return all.empty() ? names : all.front();
}

bool OptionDeclaration::hasName(const std::string &name) const {
  const std::vector<std::string> all = allNames();
  return std::find(all.begin(), all.end(), name) != all.end();
}

std::vector<std::string> OptionDeclaration::allNames() const { return splitNames(names); }

Option &Option::check(ValueCheck check) {
  declaration_->checks.push_back(std::move(check));
  return *this;
}
Option &Option::typeName(std::string name) {
  declaration_->typeName = std::move(name);
  return *this;
}
Option &Option::defaultText(std::string text) {
  declaration_->defaultText = std::move(text);
  return *this;
}
Option &Option::choices(std::vector<std::string> values) {
  declaration_->choices = std::move(values);
  return *this;
}
Option &Option::required() {
  declaration_->required = true;
  return *this;
}
Option &Option::needs(const std::string &name) {
  declaration_->needs.push_back(name);
  return *this;
}
Option &Option::excludes(const std::string &name) {
  declaration_->excludes.push_back(name);
  return *this;
}

Command &Command::footer(std::string text) {
  footer_ = std::move(text);
  return *this;
}

Option Command::add(OptionDeclaration::Kind kind, const std::string &names, std::string help, ValueTaker take) {
  OptionDeclaration &declaration = options_.emplace_back();
  declaration.kind = kind;
  declaration.names = names;
  declaration.help = std::move(help);
  declaration.take = std::move(take);
  return Option(declaration);
}

Option Command::flag(const std::string &names, bool &target, std::string help) {
  Option option = add(OptionDeclaration::Kind::flag, names, std::move(help), nullptr);
  options_.back().flag = &target;
  return option;
}

Option Command::flagWithValue(const std::string &names, std::string defaultValue, std::string help, ValueTaker take) {
  Option option = add(OptionDeclaration::Kind::flagWithValue, names, std::move(help), std::move(take));
  options_.back().defaultText = std::move(defaultValue);
  return option;
}

Option Command::value(const std::string &names, std::string help, ValueTaker take) {
  return add(OptionDeclaration::Kind::value, names, std::move(help), std::move(take));
}

Option Command::values(const std::string &names, std::string help, ValueTaker take) {
  return add(OptionDeclaration::Kind::values, names, std::move(help), std::move(take));
}

Option Command::valueGroups(const std::string &names, std::string help, GroupTaker take) {
  Option option = add(OptionDeclaration::Kind::valueGroups, names, std::move(help), nullptr);
  options_.back().takeGroup = std::move(take);
  return option;
}

Option Command::positional(const std::string &name, std::string help, ValueTaker take) {
  return add(OptionDeclaration::Kind::positional, name, std::move(help), std::move(take));
}

Option Command::positionals(const std::string &name, std::string help, ValueTaker take) {
  return add(OptionDeclaration::Kind::positionals, name, std::move(help), std::move(take));
}

OptionDeclaration *Command::find(const std::string &name) {
  for (OptionDeclaration &declaration : options_)
    if (declaration.hasName(name)) return &declaration;
  return nullptr;
}

Option Command::option(const std::string &name) {
  OptionDeclaration *declaration = find(name);
  if (declaration == nullptr) throw std::logic_error("the command " + name_ + " has no option " + name);
  return Option(*declaration);
}

Command &Command::afterParse(std::function<void()> check) {
  checks_.push_back(std::move(check));
  return *this;
}

Command &Command::reportsUnreachableUsb() {
  reportsUnreachableUsb_ = true;
  return *this;
}

Command &Command::action(CommandAction run) {
  run_ = std::move(run);
  return *this;
}

CommandLine::CommandLine(std::string program, std::string description, std::string version)
    : program_(std::move(program)), description_(std::move(description)), version_(std::move(version)) {}

Command &CommandLine::add(std::string name, std::string summary) {
  return commands_.emplace_back(std::move(name), std::move(summary));
}

CommandLine &CommandLine::footer(std::string text) {
  footer_ = std::move(text);
  return *this;
}

CommandLine &CommandLine::exclusiveEverywhere(const std::string &first, const std::string &second) {
  exclusive_.emplace_back(first, second);
  return *this;
}

// One parse of the arguments: the parser made from the declarations, the parse, and what it
// gives: the chosen command's action after its checks, or the tool's words for what is wrong.
//
// Every command is known to the parser by its name and summary, but only a command named among
// the arguments gets its options: the parser chooses a command only by a word equal to its name,
// so the others' options could never be parsed, and making them all was most of the parser's
// cost at every start.
class CommandLineParser {
 public:
  CommandLineParser(const CommandLine &line, int argc, char **argv)
      : line_(line), app_(line.description_, line.program_) {
    app_.set_version_flag("--version", line.version_);
    app_.require_subcommand(1);
    app_.fallthrough();  // global options may also follow the command
    app_.footer(line.footer_);
    declare(app_, line.global_);
    const std::vector<std::string_view> words(argv + std::min(argc, 1), argv + argc);
    for (const Command &command : line.commands_) {
      CLI::App *sub = app_.add_subcommand(command.name(), command.summary());
      if (std::find(words.begin(), words.end(), command.name()) == words.end()) continue;
      sub->footer(footerOf(command));
      declare(*sub, command);
    }
  }

  CommandLine::Outcome parse(int argc, char **argv) {
    try {
      app_.parse(argc, argv);
    } catch (const CLI::ParseError &error) {
      if (error.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
        // Help or version: a result like any other, so that a write error is not lost.
        std::ostringstream out;
        std::ostringstream err;
        app_.exit(error, out, err);
        printResult(out.str());
        return {ExitCode::success, "", nullptr, nullptr};
      }
      throw usageFailure(problemOf(error), line_);
    }
    builder_.handOver();
    const Command &chosen = commandNamed(app_.get_subcommands().front()->get_name());
    runChecks(chosen);
    return {std::nullopt, chosen.name(), chosen.run(), &chosen};
  }

 private:
  void declare(CLI::App &app, const Command &command) {
    builder_.build(app, command);
    for (const auto &[first, second] : line_.exclusive_) Builder::exclude(app, first, second);
  }

  // The command's own footer, then where the global options go.
  std::string footerOf(const Command &command) const {
    std::string globalNames;
    for (const OptionDeclaration &declaration : line_.global_.options())
      globalNames += (globalNames.empty() ? "" : ", ") + declaration.mainName();
    return command.footerText() + (command.footerText().empty() ? "" : "\n") + "Global options (" + globalNames +
           ") may come before or after the command: `" + line_.program_ + " --help` describes them.";
  }

  ParseProblem problemOf(const CLI::ParseError &error) {
    ParseProblem problem;
    if (dynamic_cast<const CLI::RequiredError *>(&error) != nullptr) problem.kind = ParseProblem::Kind::missing;
    if (dynamic_cast<const CLI::ExtrasError *>(&error) != nullptr) problem.kind = ParseProblem::Kind::leftOver;
    problem.parserMessage = error.what();
    problem.leftOver = app_.remaining(true);
    const std::vector<CLI::App *> given = app_.get_subcommands();
    if (!given.empty()) problem.command = &commandNamed(given.front()->get_name());
    return problem;
  }

  const Command &commandNamed(const std::string &name) const {
    for (const Command &command : line_.commands_)
      if (command.name() == name) return command;
    throw std::logic_error("the parser chose an unknown command");
  }

  // The checks of options together; a failure that comes without a hint gets the command's help.
  void runChecks(const Command &command) const {
    try {
      for (const auto &check : line_.global_.checks()) check();
      for (const auto &check : command.checks()) check();
    } catch (const Failure &failure) {
      if (!failure.hint().empty()) throw;
      throw Failure(failure.code(), failure.what(), failure.status(),
                    "run `" + line_.program_ + " " + command.name() + " --help` for its options");
    }
  }

  const CommandLine &line_;
  CLI::App app_;
  Builder builder_;
};

CommandLine::Outcome CommandLine::parse(int argc, char **argv) const {
  return CommandLineParser(*this, argc, argv).parse(argc, argv);
}

}  // namespace ostrel::tool
