// Where the log goes: the shared file, its permissions, links, FIFOs and device nodes, standard
// error, streams of the caller's, and the moves between them.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <functional>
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
  const std::vector<Case> cases = {{"new file", false, 0},
                                   {"private file", true, 0600},
                                   {"read-only for others", true, 0644},
                                   {"no access for others", true, 0640}};
  const UmaskScope mask(077);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string log = path(std::string("log-") + std::to_string(c.mode));
    const std::string earlier = c.exists ? "an earlier line\n" : "";
    if (c.exists) writeFile(log, earlier, c.mode);
    fixClock(kStartTime);

    const unsigned pathChangesBefore = pathModeChanges();
    ASSERT_EQ(TraceStartLog(log.c_str()), 0);
    EXPECT_EQ(permissionsOf(log), 0666u);
    EXPECT_EQ(pathModeChanges(), pathChangesBefore) << "the mode is changed on the file opened, not by path";
    // Opened without waiting, written to as any file.
    EXPECT_EQ(fcntl(fileno(gFileStream), F_GETFL) & O_NONBLOCK, 0);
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
  EXPECT_EQ(readFile(second),
            banner("START", "Sun Dec  3 07:08:09 2023\n") + "<07:08:09.0> : Two in file:2.c line:2 ## to the second\n");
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

// Runs body in a child process and returns the child's exit code, or -signal when it was killed.
// A body that would block forever is ended by a watchdog alarm; a child that behaves never waits
// for it.
int exitCodeOfChild(const std::function<int()> &body) {
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == -1) return -1000;
  if (child == 0) {
    alarm(60);
    _exit(body());
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) return -1001;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// ---- streams that a start did not open ----

// Standard output put in gFileStream by a caller is not a log of ours: a start neither writes a
// stop banner there nor closes it, so the new log file does not take its descriptor. Run in a
// child, because a start that closed standard output would leave this process without it.
TEST_F(TraceFileTest, StartDoesNotEndStandardOutputThatACallerSetAsTheStream) {
  const std::string out = path("stdout");
  const std::string log = path("trace.log");
  const int code = exitCodeOfChild([&] {
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) return 10;
    close(fd);
    fixClock(kStartTime);
    gFileStream = stdout;
    if (TraceStartLog(log.c_str()) != 0) return 11;
    if (gFileStream == stdout || fileno(gFileStream) == STDOUT_FILENO) return 12;
    TraceLogBody("", "", "Child", "c.c", 1, "in the file");
    if (fcntl(STDOUT_FILENO, F_GETFD) == -1) return 13;
    if (std::fputs("still open\n", stdout) == EOF || std::fflush(stdout) != 0) return 14;
    return 0;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(readFile(out), "still open\n") << "a stop banner on standard output";
  EXPECT_EQ(readFile(log), startBanner() + "<22:13:20.0> : Child in file:c.c line:1 ## in the file\n");
}

// The same for a stream a caller opened: after the caller ended an earlier log itself (closing
// the stream behind the library's back), or with no earlier log at all.
TEST_F(TraceFileTest, StartDoesNotEndAStreamOfTheCallers) {
  struct Case {
    const char *name;
    bool earlierLogClosedByCaller;
  };
  for (const Case &c : {Case{"no earlier log", false}, Case{"earlier log closed by the caller", true}}) {
    SCOPED_TRACE(c.name);
    const std::string earlier = path(std::string("earlier-") + (c.earlierLogClosedByCaller ? "a" : "b"));
    const std::string own = path(std::string("own-") + (c.earlierLogClosedByCaller ? "a" : "b"));
    const std::string log = path(std::string("log-") + (c.earlierLogClosedByCaller ? "a" : "b"));
    fixClock(kStartTime);
    if (c.earlierLogClosedByCaller) {
      ASSERT_EQ(TraceStartLog(earlier.c_str()), 0);
      std::fclose(gFileStream);
      gFileStream = nullptr;
    }
    std::FILE *stream = std::fopen(own.c_str(), "w");
    ASSERT_NE(stream, nullptr);
    gFileStream = stream;

    ASSERT_EQ(TraceStartLog(log.c_str()), 0);
    EXPECT_NE(gFileStream, stream);
    EXPECT_EQ(descriptorsOpenOn(own), 1) << "the caller's stream was closed";
    EXPECT_NE(std::fputs("mine\n", stream), EOF);
    EXPECT_EQ(std::fclose(stream), 0);
    EXPECT_EQ(readFile(own), "mine\n") << "a stop banner in the caller's stream";
    TraceStopLog();
    EXPECT_EQ(readFile(log), startBanner() + banner("STOP", "Tue Nov 14 22:13:20 2023\n"));
  }
}

// ---- what is at the path ----

// A FIFO without a reader would hold open(2) until one came: the start returns at once instead,
// logs to standard error and leaves the FIFO's mode alone.
TEST_F(TraceFileTest, FifoWithoutAReaderDoesNotHoldTheStart) {
  const std::string fifo = path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string err = path("stderr");
  const int code = exitCodeOfChild([&] {
    const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || dup2(fd, STDERR_FILENO) < 0) return 10;
    close(fd);
    fixClock(kStartTime);
    const unsigned changesBefore = modeChanges();
    if (TraceStartLog(fifo.c_str()) != 0) return 11;
    if (gFileStream != stderr) return 12;
    if (modeChanges() != changesBefore) return 13;
    return 0;
  });
  EXPECT_EQ(code, 0) << (code == -SIGALRM ? "the start hung in open" : "");
  EXPECT_EQ(readFile(err), startBanner());
  EXPECT_EQ(permissionsOf(fifo), 0600u);
}

// Nothing but a regular file that no other name reaches becomes the log. Whatever else is at the
// path, the log goes to standard error as for a path that cannot be opened, nothing is written
// to what is there and no mode is changed, neither of it nor of a file linked to it.
TEST_F(TraceFileTest, OnlyAPlainFileOfOneNameBecomesTheLog) {
  struct Case {
    const char *name;
    std::function<std::string(const std::string &folder)> make;  // in a fresh folder; returns the log path
    std::string watched;                                         // a file whose content and mode must stay ("": none)
  };
  const std::vector<Case> cases = {
      {"hard link to a file",
       [](const std::string &folder) {
         writeFile(folder + "/original", "not a log\n", 0600);
         link((folder + "/original").c_str(), (folder + "/second-name").c_str());
         return folder + "/second-name";
       },
       "original"},
      {"device node", [](const std::string &) { return std::string("/dev/null"); }, ""},
      {"directory", [](const std::string &folder) { return folder; }, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string where = path(c.name);
    ASSERT_EQ(mkdir(where.c_str(), 0700), 0);
    const std::string log = c.make(where);
    const std::string watched = c.watched.empty() ? "" : where + "/" + c.watched;
    struct stat before {};
    ASSERT_EQ(stat(log.c_str(), &before), 0);
    const unsigned changesBefore = modeChanges();
    fixClock(kStartTime);

    StderrCapture capture;
    const int result = TraceStartLog(log.c_str());
    TraceLogBody("", "", "Where", "w.c", 1, "here");
    const std::string written = capture.finish();

    EXPECT_EQ(result, 0);
    EXPECT_EQ(gFileStream, stderr);
    EXPECT_EQ(written, startBanner() + "<22:13:20.0> : Where in file:w.c line:1 ## here\n");
    EXPECT_EQ(modeChanges(), changesBefore);
    struct stat after {};
    ASSERT_EQ(stat(log.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    if (!watched.empty()) {
      EXPECT_EQ(readFile(watched), "not a log\n");
      EXPECT_EQ(permissionsOf(watched), 0600u);
    }
    gFileStream = nullptr;
  }
}

// A FIFO that has a reader would take the log, and its mode would become everyone's: it is
// refused like any other file that is not plain, and the reader gets nothing.
TEST_F(TraceFileTest, FifoWithAReaderIsRefused) {
  const std::string fifo = path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  const unsigned changesBefore = modeChanges();
  fixClock(kStartTime);

  StderrCapture capture;
  const int result = TraceStartLog(fifo.c_str());
  TraceLogBody("", "", "Where", "w.c", 1, "here");
  const std::string written = capture.finish();
  char byte = 0;
  const ssize_t got = read(reader, &byte, 1);
  close(reader);

  EXPECT_EQ(result, 0);
  EXPECT_EQ(gFileStream, stderr);
  EXPECT_EQ(written, startBanner() + "<22:13:20.0> : Where in file:w.c line:1 ## here\n");
  EXPECT_LE(got, 0) << "the log went into the FIFO";
  EXPECT_EQ(modeChanges(), changesBefore);
  EXPECT_EQ(permissionsOf(fifo), 0600u);
  gFileStream = nullptr;
}

}  // namespace
}  // namespace ostrel::test
