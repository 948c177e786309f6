// The tool's bash completion as bash runs it: the replies its completion function gives.
#ifndef OSTREL_TEST_TOOL_COMPLETION_H
#define OSTREL_TEST_TOOL_COMPLETION_H

#include <string>
#include <vector>

namespace ostrel::test {

// The replies for the words typed so far (the first is "ostrel-usb", the last the word being
// completed), with bash in `directory`, one a line as bash would offer them.
std::vector<std::string> complete(const std::vector<std::string> &words, const std::string &directory);

}  // namespace ostrel::test

#endif
