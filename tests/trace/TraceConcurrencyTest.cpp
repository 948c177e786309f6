// Processes that share one log: each appends whole lines, none is torn or lost.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "OstrelUsbXface/OstrelTrace.h"
#include "TraceFixture.h"

namespace ostrel::test {
namespace {

constexpr int kWriters = 6;
constexpr int kEntriesEach = 200;

// The message length: a line shorter than a stream buffer, and one longer than it, which a
// buffered stream would write in pieces.
class TraceConcurrencyTest : public TraceTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(TraceConcurrencyTest, ProcessesAppendingAtOnceKeepEveryLineWhole) {
  const std::string log = path("shared.log");
  // A long message makes lines that a torn write would split or interleave.
  const std::string padding(GetParam(), 'x');
  std::fflush(nullptr);
  std::vector<pid_t> writers;
  for (int writer = 0; writer < kWriters; ++writer) {
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      const std::string prefix = "[w" + std::to_string(writer) + "]";
      if (TraceStartLog(log.c_str()) != 0) _exit(1);
      for (int entry = 0; entry < kEntriesEach; ++entry)
        TraceLogBody(prefix.c_str(), "[shared]", "Writer", "writer.c", entry, "entry %d of %d %s", entry, writer,
                     padding.c_str());
      TraceStopLog();
      _exit(0);
    }
    writers.push_back(child);
  }
  for (pid_t child : writers) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  const std::regex entryLine(R"(\[w(\d)\]\[shared\]<\d\d:\d\d:\d\d\.(0|[1-9]\d{0,5})> : Writer in file:writer\.c )"
                             R"(line:(\d+) ## entry (\d+) of (\d) x{)" +
                             std::to_string(GetParam()) + "}");
  const std::regex bannerLine(R"(##### (START|STOP) LOG : \w{3} \w{3} [ \d]\d \d\d:\d\d:\d\d \d{4})");
  const std::string row(kRow, sizeof kRow - 2);
  std::map<int, int> nextEntry;  // per writer: the entry its next line must carry
  std::map<std::string, int> bannerLines;
  int rows = 0;
  std::istringstream lines(readFile(log));
  std::string line;
  while (std::getline(lines, line)) {
    std::smatch parts;
    if (line == row) {
      ++rows;
    } else if (std::regex_match(line, parts, bannerLine)) {
      ++bannerLines[parts[1]];
    } else if (std::regex_match(line, parts, entryLine)) {
      const int writer = std::stoi(parts[1]);
      const int entry = std::stoi(parts[3]);
      ASSERT_EQ(std::stoi(parts[4]), entry) << line;
      ASSERT_EQ(std::stoi(parts[5]), writer) << line;
      ASSERT_EQ(entry, nextEntry[writer]) << "writer " << writer << " lost or reordered an entry";
      ++nextEntry[writer];
    } else {
      FAIL() << "torn or foreign line: " << line;
    }
  }
  EXPECT_EQ(rows, 4 * kWriters);
  EXPECT_EQ(bannerLines["START"], kWriters);
  EXPECT_EQ(bannerLines["STOP"], kWriters);
  ASSERT_EQ(nextEntry.size(), static_cast<std::size_t>(kWriters));
  for (const auto &[writer, entries] : nextEntry) EXPECT_EQ(entries, kEntriesEach) << "writer " << writer;
}

INSTANTIATE_TEST_SUITE_P(MessageLengths, TraceConcurrencyTest, ::testing::Values(180, 9000));

}  // namespace
}  // namespace ostrel::test
