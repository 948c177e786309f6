/*
 * Collects quirk lines from several files into one table and works out from it what applies to one
 * printer. Reading only adds keywords to the entry of a vendor, or of a vendor and product;
 * quirksOf later merges the two entries that can match. The files must therefore be read before
 * the first lookup, and a later file can add to an earlier one but not remove its keywords.
 */
#include "Quirks.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace ostrel::backend {
namespace {

// A new keyword needs a place both here and in quirksOf: read drops a word that is not in this set
// before it reaches the table.
const std::set<std::string> &knownKeywords() {
  static const std::set<std::string> known = {"blacklist",  "whitelist",   "unidir",   "no-reattach",
                                              "soft-reset", "delay-close", "usb-init", "vendor-class"};
  return known;
}

// Takes 0x and one to four hex digits, so "0x4a9" and "0x04a9" are the same ID. The check of the
// end position refuses trailing text such as "0x4g", where stoul would stop at the g and return 4.
std::optional<std::uint16_t> usbId(const std::string &word) {
  if (word.size() < 3 || word.size() > 6 || word[0] != '0' || (word[1] != 'x' && word[1] != 'X')) return std::nullopt;
  std::size_t end = 0;
  unsigned long value = 0;
  try {
    value = std::stoul(word.substr(2), &end, 16);
  } catch (const std::exception &) {
    return std::nullopt;
  }
  if (end != word.size() - 2 || value > 0xFFFF) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// A file that cannot be opened gives empty text, and so no entries and no warning.
std::string readFile(const std::filesystem::path &path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace

void QuirkTable::read(const std::string &text, const std::string &fileName,
                      const std::function<void(const std::string &)> &warn) {
  std::istringstream lines(text);
  std::string line;
  for (unsigned number = 1; std::getline(lines, line); ++number) {
    const std::string where = fileName + ":" + std::to_string(number) + ": ";
    // With no '#' in the line, find returns npos and substr keeps the whole line.
    std::istringstream words(line.substr(0, line.find('#')));
    std::vector<std::string> tokens;
    for (std::string word; words >> word;) tokens.push_back(word);
    if (tokens.empty()) continue;
    const auto vendor = usbId(tokens[0]);
    if (!vendor) {
      warn(where + "\"" + tokens[0] + "\" is no vendor ID such as 0x04a9; the line is left out");
      continue;
    }
    std::size_t first = 1;
    std::optional<std::uint16_t> product;
    // The second word is a product only if it starts with 0x; otherwise it is already the first
    // keyword and the entry covers the whole vendor.
    if (tokens.size() > 1 && tokens[1].rfind("0x", 0) == 0) {
      product = usbId(tokens[1]);
      if (!product) {
        warn(where + "\"" + tokens[1] + "\" is no product ID such as 0x0004; the line is left out");
        continue;
      }
      first = 2;
    }
    if (first == tokens.size()) {
      warn(where + "the line names no quirk; it is left out");
      continue;
    }
    // Lines for the same vendor and product share one entry, so their keywords add up across lines
    // and files.
    Entry &entry = entries_[{*vendor, product}];
    for (std::size_t i = first; i < tokens.size(); ++i) {
      if (knownKeywords().count(tokens[i]) == 0) {
        warn(where + "unknown quirk \"" + tokens[i] + "\" is left out");
        // Only the unknown word is skipped; the line's other keywords still count.
        continue;
      }
      entry.keywords.push_back(tokens[i]);
    }
  }
}

void QuirkTable::readPaths(const std::vector<std::string> &paths,
                           const std::function<void(const std::string &)> &warn) {
  for (const std::string &path : paths) {
    std::error_code error;
    // With the error code passed in, a missing path gives false here instead of an exception.
    if (std::filesystem::is_directory(path, error)) {
      std::vector<std::filesystem::path> files;
      for (const auto &item : std::filesystem::directory_iterator(path, error))
        if (item.is_regular_file(error)) files.push_back(item.path());
      // A directory is listed in no particular order; sorting gives the warnings a fixed one.
      std::sort(files.begin(), files.end());
      for (const auto &file : files) read(readFile(file), file.string(), warn);
    } else if (std::filesystem::is_regular_file(path, error)) {
      read(readFile(path), path, warn);
    }
  }
}

Quirks QuirkTable::quirksOf(std::uint16_t vendor, std::uint16_t product) const {
  Quirks quirks;
  bool whitelisted = false;
  // The empty key finds the vendor's own entry, the second key the product's. Flags are only ever
  // set in the loop, so a product inherits its vendor's quirks.
  for (const std::optional<std::uint16_t> key :
       {std::optional<std::uint16_t>(), std::optional<std::uint16_t>(product)}) {
    const auto found = entries_.find({vendor, key});
    if (found == entries_.end()) continue;
    for (const std::string &keyword : found->second.keywords) {
      if (keyword == "blacklist") quirks.blacklist = true;
      if (keyword == "whitelist" && key) whitelisted = true;
      if (keyword == "unidir") quirks.unidirectional = true;
      if (keyword == "no-reattach") quirks.noReattach = true;
      if (keyword == "soft-reset") quirks.softReset = true;
      if (keyword == "delay-close") quirks.delayClose = true;
    }
  }
  // Applied after both entries, so the order of keywords does not matter. With "0x04a9 blacklist
  // unidir" and "0x04a9 0x0004 whitelist", product 0x0004 is usable but still unidirectional, and
  // the vendor's other products stay blacklisted.
  if (whitelisted) quirks.blacklist = false;
  return quirks;
}

std::vector<std::string> quirkPaths() {
  // A variable that is set but empty gives no paths, which turns off the default places too.
  if (const char *given = std::getenv("OSTREL_USB_QUIRKS")) {
    std::vector<std::string> paths;
    std::istringstream list(given);
    for (std::string path; std::getline(list, path, ':');)
      if (!path.empty()) paths.push_back(path);
    return paths;
  }
  const char *data = std::getenv("CUPS_DATADIR");
  return {std::string(data != nullptr ? data : "/usr/share/cups") + "/usb", "/usr/share/ostrel-usb/usb-quirks",
          "/etc/ostrel-usb/usb-quirks"};
}

}  // namespace ostrel::backend
