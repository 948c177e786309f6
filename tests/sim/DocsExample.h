// The JSON blocks of docs/simulator.md, so that the documented examples are the tested ones.
#ifndef OSTREL_TEST_SIM_DOCSEXAMPLE_H
#define OSTREL_TEST_SIM_DOCSEXAMPLE_H

#include <fstream>
#include <sstream>
#include <string>

namespace ostrel::test {

// The first ```json block after the heading line `heading`, or "" when there is none.
inline std::string jsonBlockAfter(const std::string &heading) {
  std::ifstream file(std::string(OSTREL_SOURCE_DIR) + "/docs/simulator.md");
  std::stringstream text;
  text << file.rdbuf();
  const std::string document = text.str();
  auto section = document.find("\n" + heading + "\n");
  if (section == std::string::npos) return {};
  const std::string fence = "```json\n";
  auto start = document.find(fence, section);
  if (start == std::string::npos) return {};
  start += fence.size();
  auto end = document.find("\n```", start);
  return end == std::string::npos ? std::string{} : document.substr(start, end - start);
}

}  // namespace ostrel::test

#endif
