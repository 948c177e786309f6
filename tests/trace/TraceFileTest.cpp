// Where the log goes: the shared file, its permissions, links, standard error, and the moves
// between them.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "ClockSeam.h"
#include "ModeChangeSeam.h"
#include "OstrelUsbXface/OstrelTrace.h"
#include "TraceFixture.h"

namespace ostrel::test {
namespace {

// Restores the process's file-creation mask when the test ends.
class UmaskScope {
 public:
  explicit UmaskScope(mode_t mask) : saved_(umask(mask)) {}
  ~UmaskScope() { umask(saved_); }

 private:
  mode_t saved_;
};

// Descriptors of this process that refer to the file at path.
int descriptorsOpenOn(const std::string &path) {
  int count = 0;
  DIR *fds = opendir("/proc/self/fd");
  if (fds == nullptr) return -1;
  while (dirent *entry = readdir(fds)) {
    char target[PATH_MAX];
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
    if (length > 0 && std::string(target, static_cast<std::size_t>(length)) == path) ++count;
  }
  closedir(fds);
  return count;
}

using TraceFileTest = TraceTest;

// The log is shared by processes of different users, so whoever starts it leaves it readable
// and writable by all, whatever the file's mode was and whatever the starter's umask is.
TEST_F(TraceFileTest, StartAppendsToTheFileAndMakesItReadableAndWritableByAll) {
  struct Case {
    const char *name;
    bool exists;
    mode_t mode;
  };
  const std::vector<Case> cases = {{"new file", false, 0}, {"private file", true, 0600},
                                   {"read-only for others", true, 0644}, {"no access for others", true, 0640}};
  const UmaskScope mask(077);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string log = path(std::string("log-") + std::to_string(c.mode));
    const std::string earlier = c.exists ? "an earlier line\n" : "";
    if (c.exists) writeFile(log, earlier, c.mode);
    fixClock(kStartTime);

    ASSERT_EQ(TraceStartLog(log.c_str()), 0);
    EXPECT_EQ(permissionsOf(log), 0666u);
    TraceStopLog();
    chmod(log.c_str(), 0600);
    fixClock(kStopTime);
    ASSERT_EQ(TraceStartLog(log.c_str()), 0);
    EXPECT_EQ(permissionsOf(log), 0666u) << "a later start makes it shared again";
    TraceStopLog();

    EXPECT_EQ(readFile(log), earlier + startBanner() + banner("STOP", "Tue Nov 14 22:13:20 2023\n") +
                                 banner("START", "Sun Dec  3 07:08:09 2023\n") + stopBanner());
  }
}

TEST_F(TraceFileTest, PathInAMissingDirectoryLogsToStandardErrorWithoutAModeChange) {
  const std::string log = path("missing/trace.log");
  const unsigned modeChangesBefore = modeChanges();
  fixClock(kStartTime);
  StderrCapture capture;
  const int result = TraceStartLog(log.c_str());
  TraceLogBody("", "", "Where", "w.c", 1, "here");
  const std::string written = capture.finish();

  EXPECT_EQ(result, 0);
  EXPECT_EQ(gFileStream, stderr);
  EXPECT_EQ(written, startBanner() + "<22:13:20.0> : Where in file:w.c line:1 ## here\n");
  EXPECT_EQ(modeChanges(), modeChangesBefore);
  EXPECT_EQ(permissionsOf(log), static_cast<mode_t>(-1)) << "nothing is made at the path";
}

// A link planted at the log path must not lend the starter's rights to the link's owner: the
// log goes to standard error as for a path that cannot be opened, and the file behind the link
// keeps its mode and content (or is not made at all).
TEST_F(TraceFileTest, SymbolicLinkAtThePathIsNotFollowed) {
  struct Case {
    const char *name;
    bool targetExists;
  };
  const std::vector<Case> cases = {{"link to an existing file", true}, {"dangling link", false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = path(std::string("target-") + (c.targetExists ? "a" : "b"));
    const std::string log = path(std::string("link-") + (c.targetExists ? "a" : "b"));
    if (c.targetExists) writeFile(target, "not a log\n", 0600);
    ASSERT_EQ(symlink(target.c_str(), log.c_str()), 0);
    const unsigned modeChangesBefore = modeChanges();
    fixClock(kStartTime);

    StderrCapture capture;
    const int result = TraceStartLog(log.c_str());
    TraceLogBody("", "", "Where", "w.c", 1, "here");
    TraceStopLog();
    const std::string written = capture.finish();

    EXPECT_EQ(result, 0);
    EXPECT_EQ(gFileStream, stderr);
    EXPECT_EQ(written, startBanner() + "<22:13:20.0> : Where in file:w.c line:1 ## here\n" +
                           banner("STOP", "Tue Nov 14 22:13:20 2023\n"));
    EXPECT_EQ(modeChanges(), modeChangesBefore);
    if (c.targetExists) {
      EXPECT_EQ(readFile(target), "not a log\n");
      EXPECT_EQ(permissionsOf(target), 0600u);
    } else {
      EXPECT_EQ(permissionsOf(target), static_cast<mode_t>(-1)) << "the link's target was made";
    }
    gFileStream = nullptr;
  }
}

TEST_F(TraceFileTest, SecondStopOnAFileWritesNothing) {
  const std::string log = path("trace.log");
  fixClock(kStartTime);
  ASSERT_EQ(TraceStartLog(log.c_str()), 0);
  fixClock(kStopTime);
  TraceStopLog();
  EXPECT_EQ(gFileStream, nullptr);
  StderrCapture capture;
  TraceStopLog();

  EXPECT_EQ(capture.finish(), "");
  EXPECT_EQ(readFile(log), startBanner() + stopBanner());
  EXPECT_EQ(descriptorsOpenOn(log), 0);
}

// Standard error belongs to the process: a stop writes its banner there but neither closes it
// nor ends the log, so later entries and stops still appear.
TEST_F(TraceFileTest, StopOnStandardErrorKeepsLoggingThere) {
  fixClock(kStartTime);
  StderrCapture capture;
  ASSERT_EQ(TraceStartLog(nullptr), 0);
  fixClock(kStopTime);
  TraceStopLog();
  EXPECT_EQ(gFileStream, stderr);
  fixClock(kEntryTime, 9);
  TraceLogBody("", "", "After", "a.c", 2, "still here");
  TraceStopLog();
  const std::string written = capture.finish();

  EXPECT_EQ(written, startBanner() + stopBanner() + "<09:05:03.9> : After in file:a.c line:2 ## still here\n" +
                         banner("STOP", "Tue Nov 14 09:05:03 2023\n"));
  EXPECT_EQ(gFileStream, stderr);
  EXPECT_NE(fcntl(STDERR_FILENO, F_GETFD), -1);
}

// A start while a log file is open ends that file as a stop would: its stop banner is written
// and the file is closed, not leaked.
TEST_F(TraceFileTest, RestartWhileAFileIsOpenEndsTheEarlierFile) {
  const std::string first = path("first.log");
  const std::string second = path("second.log");
  fixClock(kStartTime);
  ASSERT_EQ(TraceStartLog(first.c_str()), 0);
  TraceLogBody("", "", "One", "1.c", 1, "to the first");
  fixClock(kStopTime);
  ASSERT_EQ(TraceStartLog(second.c_str()), 0);

  EXPECT_EQ(readFile(first), startBanner() + "<22:13:20.0> : One in file:1.c line:1 ## to the first\n" + stopBanner());
  EXPECT_EQ(descriptorsOpenOn(first), 0);
  TraceLogBody("", "", "Two", "2.c", 2, "to the second");
  EXPECT_EQ(readFile(second), banner("START", "Sun Dec  3 07:08:09 2023\n") +
                                  "<07:08:09.0> : Two in file:2.c line:2 ## to the second\n");
}

// Standard error is not a log of ours to end: a start on a file after a start on standard error
// writes no stop banner there.
TEST_F(TraceFileTest, StartAfterStandardErrorMovesTheLogWithoutAStopBanner) {
  const std::string log = path("trace.log");
  fixClock(kStartTime);
  StderrCapture capture;
  ASSERT_EQ(TraceStartLog(nullptr), 0);
  ASSERT_EQ(TraceStartLog(log.c_str()), 0);
  TraceLogBody("", "", "Moved", "m.c", 3, "in the file");
  const std::string written = capture.finish();

  EXPECT_EQ(written, startBanner());
  EXPECT_EQ(readFile(log), startBanner() + "<22:13:20.0> : Moved in file:m.c line:3 ## in the file\n");
}

// The start reports the result of flushing its banner: here the file may not grow at all.
TEST_F(TraceFileTest, StartReportsABannerThatCouldNotBeWritten) {
  const std::string log = path("trace.log");
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit none{0, RLIM_INFINITY};
    setrlimit(RLIMIT_FSIZE, &none);
    const int result = TraceStartLog(log.c_str());
    _exit(result == EOF ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "TraceStartLog did not return EOF";
  EXPECT_EQ(readFile(log), "");
}

}  // namespace
}  // namespace ostrel::test
