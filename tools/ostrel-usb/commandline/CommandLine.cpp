// The one file that compiles the command-line parser library.
#include "CommandLine.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <map>
#include <stdexcept>

#include "Failure.h"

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

// Optimal string alignment distance: insertions, deletions, substitutions and swaps of two
// neighbours, each costing 1 ("lsit" is one step from "list").
std::size_t editDistance(const std::string &a, const std::string &b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

// The value the parser gives a flag written without "=VALUE".
constexpr const char *kBareFlag = "true";

ValueCheck choiceCheck(const OptionDeclaration &d) {
  return [choices = d.choices, bare = d.kind == OptionDeclaration::Kind::flagWithValue](const std::string &value) {
    if ((bare && value == kBareFlag) || std::find(choices.begin(), choices.end(), value) != choices.end()) return std::string();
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
  static CLI::Option *find(CLI::App &app, const Command &command, const std::map<const OptionDeclaration *, CLI::Option *> &made,
                           const std::string &name) {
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
      case Kind::flag: option = app.add_flag(d.names, *d.flag, d.help); break;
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
      case Kind::positional: option = app.add_option_function<std::string>(d.names, take, d.help); break;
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

std::vector<std::string> commandNames(const std::deque<Command> &commands) {
  std::vector<std::string> names;
  for (const Command &command : commands) names.push_back(command.name());
  return names;
}

std::vector<std::string> longNamesOf(const Command &command) {
  std::vector<std::string> names;
  for (const OptionDeclaration &declaration : command.options())
    for (const std::string &name : splitNames(declaration.names))
      if (name.rfind("--", 0) == 0) names.push_back(name);
  return names;
}

std::string quoted(const std::string &text) { return "\"" + text + "\""; }

// "--serial excludes --location" in the tool's words.
std::string rewordedExclusion(const std::string &message) {
  const std::string separator = " excludes ";
  const std::size_t at = message.find(separator);
  if (at == std::string::npos) return message;
  return message.substr(0, at) + " and " + message.substr(at + separator.size()) + " exclude each other: give one";
}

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

CommandLine::Outcome CommandLine::parse(int argc, char **argv) {
  CLI::App app{description_, program_};
  app.set_version_flag("--version", version_);
  app.require_subcommand(1);
  app.fallthrough();  // global options may also follow the command
  app.footer(footer_);

  Builder builder;
  builder.build(app, global_);
  for (const auto &[first, second] : exclusive_) Builder::exclude(app, first, second);
  std::string globalNames;
  for (const OptionDeclaration &declaration : global_.options())
    globalNames += (globalNames.empty() ? "" : ", ") + declaration.mainName();
  for (const Command &command : commands_) {
    CLI::App *sub = app.add_subcommand(command.name(), command.summary());
    sub->footer(command.footerText() + (command.footerText().empty() ? "" : "\n") + "Global options (" + globalNames +
                ") may come before or after the command: `" + program_ + " --help` describes them.");
    builder.build(*sub, command);
    for (const auto &[first, second] : exclusive_) Builder::exclude(*sub, first, second);
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &error) {
    if (error.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
      app.exit(error);  // help or version, written to standard output
      return {ExitCode::success, "", nullptr};
    }
    const std::vector<std::string> extras = app.remaining(true);
    const std::vector<CLI::App *> given = app.get_subcommands();
    const Command *command = nullptr;
    if (!given.empty()) {
      for (const Command &candidate : commands_)
        if (candidate.name() == given.front()->get_name()) command = &candidate;
    }
    const std::string help = command != nullptr ? "run `" + program_ + " " + command->name() + " --help` for its options"
                                                : "run `" + program_ + " --help` for the commands and their options";
    if (command == nullptr && (dynamic_cast<const CLI::RequiredError *>(&error) != nullptr ||
                               dynamic_cast<const CLI::ExtrasError *>(&error) != nullptr)) {
      const auto word = std::find_if(extras.begin(), extras.end(), [](const std::string &e) { return e.rfind('-', 0) != 0; });
      if (word == extras.end() && extras.empty()) {
        std::string names;
        for (const std::string &name : commandNames(commands_)) names += (names.empty() ? "" : ", ") + name;
        throw Failure(ExitCode::usage, "say which command to run: " + names, std::nullopt, help);
      }
      if (word != extras.end()) {
        Failure failure(ExitCode::usage, "unknown command " + quoted(*word), std::nullopt, help);
        if (const auto meant = nearestWord(*word, commandNames(commands_))) {
          failure = Failure(ExitCode::usage, "unknown command " + quoted(*word) + "; did you mean " + quoted(*meant) + "?",
                            std::nullopt, help);
          failure.with("suggestion", *meant);
        }
        throw failure;
      }
    }
    if (dynamic_cast<const CLI::ExtrasError *>(&error) != nullptr && !extras.empty()) {
      const std::string &extra = extras.front();
      const std::string where = command != nullptr ? " for " + command->name() : "";
      if (extra.rfind('-', 0) == 0) {
        const std::string name = extra.substr(0, extra.find('='));
        std::vector<std::string> known = longNamesOf(global_);
        if (command != nullptr) {
          const std::vector<std::string> own = longNamesOf(*command);
          known.insert(known.end(), own.begin(), own.end());
        }
        Failure failure(ExitCode::usage, "unknown option " + name + where, std::nullopt, help);
        if (const auto meant = nearestWord(name, known)) {
          failure = Failure(ExitCode::usage, "unknown option " + name + where + "; did you mean " + *meant + "?",
                            std::nullopt, help);
          failure.with("suggestion", *meant);
        }
        throw failure;
      }
      throw Failure(ExitCode::usage, "unexpected argument " + quoted(extra) + where, std::nullopt, help);
    }
    throw Failure(ExitCode::usage, rewordedExclusion(error.what()), std::nullopt, help);
  }

  builder.handOver();
  const std::string chosen = app.get_subcommands().front()->get_name();
  for (const Command &command : commands_) {
    if (command.name() != chosen) continue;
    try {
      for (const auto &check : global_.checks()) check();
      for (const auto &check : command.checks()) check();
    } catch (const Failure &failure) {
      if (!failure.hint().empty()) throw;
      throw Failure(failure.code(), failure.what(), failure.status(),
                    "run `" + program_ + " " + chosen + " --help` for its options");
    }
    return {std::nullopt, chosen, command.run()};
  }
  throw std::logic_error("the parser chose an unknown command");
}

std::optional<std::string> nearestWord(const std::string &typed, const std::vector<std::string> &known) {
  std::optional<std::string> best;
  std::size_t bestDistance = 0;
  for (const std::string &word : known) {
    const std::size_t distance = editDistance(typed, word);
    if (!best || distance < bestDistance) {
      best = word;
      bestDistance = distance;
    }
  }
  if (!best) return std::nullopt;
  // Near enough to be a slip of the fingers: one step for short words, two for longer ones.
  const std::size_t allowed = best->size() <= 4 ? 1 : 2;
  if (bestDistance <= allowed && bestDistance < typed.size()) return best;
  // The start of exactly one word.
  std::optional<std::string> prefixed;
  for (const std::string &word : known) {
    if (typed.size() < 2 || word.rfind(typed, 0) != 0) continue;
    if (prefixed) return std::nullopt;
    prefixed = word;
  }
  return prefixed;
}

}  // namespace ostrel::tool
