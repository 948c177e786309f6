/*
 * Gives each trace test a directory of its own and a known starting state, and rebuilds the banner
 * text the tests compare with. SetUp and TearDown both work on the global gFileStream, which has
 * to be null between tests. StderrCapture redirects the descriptor and not the stream, so the code
 * under test can go on using stderr.
 */
#include "TraceFixture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ClockSeam.h"
#include "OstrelUsbXface/OstrelTrace.h"

namespace ostrel::test {

std::string banner(const std::string &title, const std::string &asctimeText) {
  return std::string(kRow) + "##### " + title + " LOG : " + asctimeText + kRow;
}

std::string startBanner() { return banner("START", "Tue Nov 14 22:13:20 2023\n"); }
std::string stopBanner() { return banner("STOP", "Sun Dec  3 07:08:09 2023\n"); }

std::string readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void writeFile(const std::string &path, const std::string &content, mode_t mode) {
  std::ofstream(path, std::ios::binary) << content;
  // Runs after the temporary stream has closed the file; chmod ignores the umask, so the file gets
  // exactly this mode.
  chmod(path.c_str(), mode);
}

mode_t permissionsOf(const std::string &path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return static_cast<mode_t>(-1);
  return info.st_mode & 07777;
}

StderrCapture::StderrCapture() {
  char name[] = "/tmp/ostrel-stderr-XXXXXX";
  const int fd = mkstemp(name);
  path_ = name;
  // Text buffered earlier must go to the old target first, or it would land in the capture file.
  std::fflush(stderr);
  saved_ = dup(STDERR_FILENO);
  dup2(fd, STDERR_FILENO);
  close(fd);
}

std::string StderrCapture::finish() {
  // The destructor calls finish() again; -1 then means descriptor 2 is already restored and only
  // the file is read.
  if (saved_ < 0) return readFile(path_);
  std::fflush(stderr);
  dup2(saved_, STDERR_FILENO);
  close(saved_);
  saved_ = -1;
  return readFile(path_);
}

StderrCapture::~StderrCapture() {
  finish();
  unlink(path_.c_str());
}

void TraceTest::SetUp() {
  setenv("TZ", "UTC0", 1);
  tzset();
  char name[] = "/tmp/ostrel-trace-XXXXXX";
  ASSERT_NE(mkdtemp(name), nullptr);
  directory = name;
  ASSERT_EQ(gFileStream, nullptr) << "a test before this one left the log open";
}

void TraceTest::TearDown() {
  releaseClock();
  // Leave the log closed for the next test: a file is closed, standard error forgotten.
  if (gFileStream != nullptr && gFileStream != stderr) std::fclose(gFileStream);
  gFileStream = nullptr;
  std::filesystem::remove_all(directory);
}

}  // namespace ostrel::test
