// A fixture for the trace log: a fresh temporary directory, the log closed before and after
// each test, the local time zone fixed to UTC, and helpers to capture standard error and to
// read files back.
#ifndef OSTREL_TEST_TRACE_TRACEFIXTURE_H
#define OSTREL_TEST_TRACE_TRACEFIXTURE_H

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <string>

namespace ostrel::test {

// The instants the tests fix, and the asctime text they give in UTC.
constexpr std::time_t kStartTime = 1700000000;  // Tue Nov 14 22:13:20 2023
constexpr std::time_t kStopTime = 1701587289;   // Sun Dec  3 07:08:09 2023
constexpr std::time_t kEntryTime = 1699952703;  // 09:05:03 on 14 Nov 2023

constexpr char kRow[] = "################################################\n";

// The three lines of a banner: title is "START" or "STOP", asctimeText ends with its newline.
std::string banner(const std::string &title, const std::string &asctimeText);
std::string startBanner();  // at kStartTime
std::string stopBanner();   // at kStopTime

std::string readFile(const std::string &path);
void writeFile(const std::string &path, const std::string &content, mode_t mode);
mode_t permissionsOf(const std::string &path);  // lstat's permission bits

// Sends file descriptor 2 to a file from construction until finish() (or destruction), and
// returns what was written there.
class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();
  StderrCapture(const StderrCapture &) = delete;
  StderrCapture &operator=(const StderrCapture &) = delete;
  std::string finish();

 private:
  int saved_ = -1;
  std::string path_;
};

class TraceTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::string path(const std::string &name) const { return directory + "/" + name; }
  std::string directory;
};

}  // namespace ostrel::test

#endif
