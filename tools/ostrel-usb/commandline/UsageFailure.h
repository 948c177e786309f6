// What the parser found wrong with the arguments, said in the tool's words: an unknown command or
// option gets the one the person meant, a missing command the list of commands, options that
// exclude each other a sentence that says so. Kept apart from the parser library, which only the
// parsing step (CommandLine.cpp) sees.
#ifndef OSTREL_USB_TOOL_USAGEFAILURE_H
#define OSTREL_USB_TOOL_USAGEFAILURE_H

#include <string>
#include <vector>

#include "CommandLine.h"
#include "Failure.h"

namespace ostrel::tool {

struct ParseProblem {
  enum class Kind {
    missing,   // something required was not given: the command, a required option
    leftOver,  // arguments that no command or option took
    other,     // anything else; the parser's message says what
  };
  Kind kind = Kind::other;
  std::string parserMessage;
  std::vector<std::string> leftOver;  // in the order given
  const Command *command = nullptr;   // the command given, when the parser got that far
};

// The usage Failure for the problem, with the hint to run the help of the command (or the tool).
Failure usageFailure(const ParseProblem &problem, const CommandLine &line);

}  // namespace ostrel::tool

#endif
