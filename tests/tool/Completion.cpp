/*
 * Runs the completion function in a bash that reads no startup files and turns its printed replies
 * into a list.
 */
#include "Completion.h"

#include <gtest/gtest.h>

#include <sstream>

#include "ToolRun.h"

namespace ostrel::test {

std::vector<std::string> complete(const std::vector<std::string> &words, const std::string &directory) {
  const std::string script =
      "source \"$COMPLETION\" && cd \"$DIRECTORY\" && COMP_WORDS=(\"$@\") && COMP_CWORD=$(($# - 1)) && "
      "_ostrel_usb && printf '%s\\n' \"${COMPREPLY[@]}\"";
  // Bash takes the argument after the script as `$0`, so without "bash" the first word would drop
  // out of `"$@"`.
  std::vector<std::string> arguments{"--norc", "--noprofile", "-c", script, "bash"};
  arguments.insert(arguments.end(), words.begin(), words.end());
  const ToolResult result =
      runProgram("/bin/bash", arguments,
                 {std::string("COMPLETION=") + OSTREL_USB_COMPLETION, "DIRECTORY=" + directory, "PATH=/usr/bin:/bin"});
  EXPECT_EQ(result.exitCode, 0) << describe(result);
  std::vector<std::string> replies;
  std::istringstream lines(result.out);
  // An empty COMPREPLY still prints one blank line.
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) replies.push_back(line);
  return replies;
}

}  // namespace ostrel::test
