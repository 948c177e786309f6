// The simulator's file format page, ostrel-usb-simulator(5), against the loader: every key the
// loader takes, at every level of the document, is one the page names in bold, and every key the
// page gives an entry of is one the loader takes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ToolRun.h"

namespace ostrel::test {
namespace {

using Names = std::set<std::string>;

// A document with an unknown key at each level of the format: the loader's refusal lists the
// keys it knows there.
const std::vector<std::string> kUnknownKeyAtEachLevel{
    R"({"zzz": 1, "devices": []})",
    R"({"devices": [{"zzz": 1}]})",
    R"({"format": 2, "devices": [{"interfaces": [{"zzz": 1}]}]})",
    R"({"devices": [{"interfaces": [{"endpoints": [{"address": 1, "zzz": 1}]}]}]})",
    R"({"devices": [{"interfaces": [{"endpoints": [{"address": 1}, {"address": 130}]}],
                     "responders": [{"out": 1, "in": 130, "zzz": 1}]}]})",
    R"({"devices": [{"interfaces": [{"endpoints": [{"address": 1}, {"address": 130}]}],
                     "responders": [{"out": 1, "in": 130, "rules": [{"when": "", "zzz": 1}]}]}]})",
    R"({"devices": [{"failTransfers": [{"zzz": 1}]}]})",
    R"({"devices": [{"holdInterfaces": [{"zzz": 1}]}]})",
    R"({"format": 2, "devices": [{"descriptors": {"zzz": 1}}]})",
    R"({"format": 2, "devices": [{"strings": [{"zzz": 1}]}]})",
    R"({"format": 2, "devices": [{"interfaces": [{"deviceId": {"zzz": 1}}]}]})",
    R"({"devices": [{"timeline": [{"zzz": 1}]}]})",
};

Names knownKeys(const std::string &refusal) {
  Names keys;
  const std::smatch found = [&] {
    std::smatch match;
    std::regex_search(refusal, match, std::regex(R"(\(known keys: ([^)]*)\))"));
    return match;
  }();
  if (found.empty()) return keys;
  std::istringstream list(found[1].str());
  for (std::string key; std::getline(list, key, ',');) keys.insert(key.substr(key.find_first_not_of(' ')));
  return keys;
}

struct Manual {
  Names bold;     // every word set in bold
  Names entries;  // the words that head an entry (.TP, then .B or .BR)
};

Manual readManual() {
  Manual manual;
  std::istringstream lines(readFile(OSTREL_SIMULATOR_MANUAL));
  const std::regex word(R"([A-Za-z][A-Za-z0-9]*)");
  auto wordsOf = [&word](const std::string &text) {
    Names words;
    for (auto at = std::sregex_iterator(text.begin(), text.end(), word); at != std::sregex_iterator(); ++at)
      words.insert(at->str());
    return words;
  };
  bool heading = false;
  for (std::string line; std::getline(lines, line);) {
    Names bold;
    if (line.rfind(".B ", 0) == 0 || line.rfind(".BR ", 0) == 0) bold = wordsOf(line.substr(line.find(' ')));
    const std::regex inline_bold(R"(\\fB([^\\]*))");
    for (auto at = std::sregex_iterator(line.begin(), line.end(), inline_bold); at != std::sregex_iterator(); ++at)
      for (const std::string &w : wordsOf((*at)[1].str())) bold.insert(w);
    manual.bold.insert(bold.begin(), bold.end());
    if (heading && (line.rfind(".B ", 0) == 0 || line.rfind(".BR ", 0) == 0))
      manual.entries.insert(bold.begin(), bold.end());
    heading = line == ".TP";
  }
  return manual;
}

TEST(SimulatorManual, NamesExactlyTheKeysTheLoaderTakes) {
  const ScratchDirectory scratch;
  const std::string file = scratch.path("unknown.json");
  Names taken;
  for (const std::string &document : kUnknownKeyAtEachLevel) {
    SCOPED_TRACE(document);
    writeFile(file, document);
    const ToolResult result = runTool({"--sim", file, "list"});
    EXPECT_EQ(result.exitCode, 7) << describe(result);
    const Names keys = knownKeys(result.err);
    EXPECT_FALSE(keys.empty()) << result.err;
    taken.insert(keys.begin(), keys.end());
  }
  const Manual manual = readManual();
  for (const std::string &key : taken) EXPECT_EQ(manual.bold.count(key), 1u) << key << " is not in the manual";
  for (const std::string &entry : manual.entries) EXPECT_EQ(taken.count(entry), 1u) << entry << " is no key";
}

}  // namespace
}  // namespace ostrel::test
