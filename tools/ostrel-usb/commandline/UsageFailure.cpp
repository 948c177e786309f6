/*
 * Picks one usage Failure for a ParseProblem by testing causes in a fixed order: no command given,
 * a word that names no command, a left-over argument, and last the parser's own message.
 * usageFailure makes that choice and hands the same help hint to whichever helper words the
 * message. The names compared with a mistyped word come from the CommandLine, so the candidates
 * follow its declarations. The Failure is returned, not thrown.
 */
#include "UsageFailure.h"

#include <algorithm>
#include <optional>

#include "NearestWord.h"

namespace ostrel::tool {
namespace {

std::string quoted(const std::string &text) { return "\"" + text + "\""; }

std::vector<std::string> commandNames(const CommandLine &line) {
  std::vector<std::string> names;
  for (const Command &command : line.commands()) names.push_back(command.name());
  return names;
}

// Short names such as -d do not begin with two dashes and are left out, so option suggestions are
// drawn from long names.
std::vector<std::string> longNamesOf(const Command &command) {
  std::vector<std::string> names;
  for (const OptionDeclaration &declaration : command.options())
    for (const std::string &name : declaration.allNames())
      if (name.rfind("--", 0) == 0) names.push_back(name);
  return names;
}

std::string helpHint(const CommandLine &line, const Command *command) {
  if (command != nullptr) return "run `" + line.program() + " " + command->name() + " --help` for its options";
  return "run `" + line.program() + " --help` for the commands and their options";
}

// "unknown command "lst"; did you mean "list"?": the word meant, when one is near, in the message
// and beside it for scripts.
Failure unknownWord(const std::string &message, const std::optional<std::string> &meant, const std::string &meantAsSaid,
                    const std::string &hint) {
  // Without a near word the Failure gets no "suggestion" field, so its presence tells a script
  // that there is one.
  if (!meant) return Failure(ExitCode::usage, message, std::nullopt, hint);
  Failure failure(ExitCode::usage, message + "; did you mean " + meantAsSaid + "?", std::nullopt, hint);
  failure.with("suggestion", *meant);
  return failure;
}

Failure unknownCommand(const std::string &word, const CommandLine &line, const std::string &hint) {
  const std::optional<std::string> meant = nearestWord(word, commandNames(line));
  // unknownWord reads meantAsSaid only when meant is set, so the empty string given here does not
  // reach the message.
  return unknownWord("unknown command " + quoted(word), meant, meant ? quoted(*meant) : "", hint);
}

Failure missingCommand(const CommandLine &line, const std::string &hint) {
  std::string names;
  for (const std::string &name : commandNames(line)) names += (names.empty() ? "" : ", ") + name;
  return Failure(ExitCode::usage, "say which command to run: " + names, std::nullopt, hint);
}

// An argument that no command or option took: a mistyped option, or one too many.
Failure leftOverArgument(const std::string &argument, const ParseProblem &problem, const CommandLine &line,
                         const std::string &hint) {
  const std::string where = problem.command != nullptr ? " for " + problem.command->name() : "";
  // Only an argument with a leading dash is compared with the option names; a surplus word gets no
  // suggestion.
  if (argument.rfind('-', 0) != 0) {
    return Failure(ExitCode::usage, "unexpected argument " + quoted(argument) + where, std::nullopt, hint);
  }
  // Global options are candidates beside the command's own; when no command was recognised they
  // are the only ones.
  std::vector<std::string> known = longNamesOf(line.global());
  if (problem.command != nullptr) {
    const std::vector<std::string> own = longNamesOf(*problem.command);
    known.insert(known.end(), own.begin(), own.end());
  }
  // The value is cut off before comparing: --serail=X is looked up as --serail. Without an equals
  // sign find returns npos, and substr keeps the whole argument.
  const std::string name = argument.substr(0, argument.find('='));
  const std::optional<std::string> meant = nearestWord(name, known);
  return unknownWord("unknown option " + name + where, meant, meant.value_or(""), hint);
}

// "--serial excludes --location" in the tool's words.
std::string rewordedExclusion(const std::string &message) {
  const std::string separator = " excludes ";
  const std::size_t at = message.find(separator);
  // Any other parser message passes through unchanged, which lets usageFailure send all its
  // remaining cases here.
  if (at == std::string::npos) return message;
  return message.substr(0, at) + " and " + message.substr(at + separator.size()) + " exclude each other: give one";
}

}  // namespace

Failure usageFailure(const ParseProblem &problem, const CommandLine &line) {
  const std::string hint = helpHint(line, problem.command);
  // Before any command: the first word that is no option was meant as one.
  if (problem.command == nullptr && problem.kind != ParseProblem::Kind::other) {
    if (problem.leftOver.empty()) return missingCommand(line, hint);
    // Arguments with a leading dash are passed over: for `--bogus lst` the word reported is lst.
    // If all of them have one, control falls through to the checks below.
    const auto word = std::find_if(problem.leftOver.begin(), problem.leftOver.end(),
                                   [](const std::string &argument) { return argument.rfind('-', 0) != 0; });
    if (word != problem.leftOver.end()) return unknownCommand(*word, line, hint);
  }
  // Only the first left-over argument is reported, even when there are several.
  if (problem.kind == ParseProblem::Kind::leftOver && !problem.leftOver.empty()) {
    return leftOverArgument(problem.leftOver.front(), problem, line, hint);
  }
  return Failure(ExitCode::usage, rewordedExclusion(problem.parserMessage), std::nullopt, hint);
}

}  // namespace ostrel::tool
