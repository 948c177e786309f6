#include "NearestWord.h"

#include <algorithm>

namespace ostrel::tool {
namespace {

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
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

}  // namespace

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
