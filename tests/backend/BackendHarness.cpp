/*
 * Forks the backend with its input, back channel, side channel and log wired to fixed descriptors,
 * and keeps the opposite ends so that a test can feed, query, watch and signal it. waitForExit
 * stores the exit code when it reaps the process, and signal and the destructor go by that. The
 * input has to be closed before a wait, or a backend that reads to the end of its job keeps
 * waiting for more.
 */
#include "BackendHarness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace ostrel::test {
namespace {

void setNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

BackendHarness::BackendHarness(const Start &start) {
  char logName[] = "/tmp/ostrel-backend-log-XXXXXX";
  // mkstemp fills in the X characters in place, so the path is copied only after it.
  const int log = mkstemp(logName);
  logPath_ = logName;
  int input[2];
  int back[2];
  int side[2];
  if (pipe2(input, O_CLOEXEC) != 0 || pipe2(back, O_CLOEXEC) != 0 ||
      socketpair(AF_LOCAL, SOCK_STREAM | SOCK_CLOEXEC, 0, side) != 0)
    std::abort();
  // The flag belongs to the open pipe end, not to the descriptor, so the child's descriptor 3 has
  // it too.
  setNonBlocking(back[1]);
  // Closed before the fork, so that the child holds no copy and the backend finds its peer gone
  // from the start.
  if (start.sideChannelAtEnd) ::close(side[0]);
  pid_ = fork();
  if (pid_ == 0) {
    // The copies dup2 makes stay open across execv, while the pipe ends opened close-on-exec go. A
    // leftover copy of input[1] would keep the backend from ever seeing the end of its input.
    dup2(input[0], STDIN_FILENO);
    dup2(log, STDOUT_FILENO);
    dup2(log, STDERR_FILENO);
    dup2(back[1], 3);
    dup2(side[1], 4);
    setenv("DEVICE_URI", start.uri.c_str(), 1);
    for (const auto &[name, value] : start.environment) setenv(name.c_str(), value.c_str(), 1);
    std::vector<const char *> argv = {start.uri.c_str(), "1", "tester", "harness job", "1", start.options.c_str()};
    if (start.file) argv.push_back(start.file->c_str());
    argv.push_back(nullptr);
    execv(OSTREL_BACKEND_PATH, const_cast<char *const *>(argv.data()));
    // Reached only when execv fails; waitForExit then reports 127.
    _exit(127);
  }
  ::close(log);
  ::close(input[0]);
  // Kept (close-on-exec) to see the back channel as the backend sees it: whether it takes more.
  backChannelWriteEnd_ = back[1];
  ::close(side[1]);
  input_ = input[1];
  backChannel_ = back[0];
  setNonBlocking(backChannel_);
  sideChannel_ = start.sideChannelAtEnd ? -1 : side[0];
}

BackendHarness::~BackendHarness() {
  closeInput();
  // Returns at once if the exit was already collected; otherwise a backend that outlasts the bound
  // is killed and reaped.
  if (!waitForExit(std::chrono::seconds(30))) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  for (int fd : {backChannel_, backChannelWriteEnd_, sideChannel_})
    if (fd >= 0) ::close(fd);
  ::unlink(logPath_.c_str());
}

bool BackendHarness::writeInput(const std::string &bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // Blocks while the pipe is full. After a partial write, say 4 of 10 bytes, the next starts at
    // offset 4 with 6 left.
    const ssize_t written = ::write(input_, bytes.data() + done, bytes.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    done += static_cast<std::size_t>(written);
  }
  return true;
}

void BackendHarness::closeInput() {
  if (input_ >= 0) ::close(input_);
  input_ = -1;
}

SideChannelAnswer BackendHarness::request(cups_sc_command_t command) {
  // The filter's side of the channel is descriptor 4 of its process: a child of ours has it so.
  int answer[2];
  if (pipe(answer) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    dup2(sideChannel_, 4);
    char data[2048];
    // Goes in as the room in data and comes back as the bytes received.
    int length = sizeof data;
    const cups_sc_status_t status = cupsSideChannelDoRequest(command, data, &length, 30.0);
    const int header[2] = {static_cast<int>(status), length};
    [[maybe_unused]] ssize_t ignored = ::write(answer[1], header, sizeof header);
    if (length > 0) ignored = ::write(answer[1], data, static_cast<std::size_t>(length));
    _exit(0);
  }
  ::close(answer[1]);
  SideChannelAnswer result;
  int header[2] = {0, 0};
  // A child that ends without writing its header gives end of file here, and the result keeps its
  // default status.
  if (::read(answer[0], header, sizeof header) == static_cast<ssize_t>(sizeof header)) {
    result.status = static_cast<cups_sc_status_t>(header[0]);
    std::string data(static_cast<std::size_t>(header[1] > 0 ? header[1] : 0), '\0');
    std::size_t got = 0;
    while (got < data.size()) {
      const ssize_t count = ::read(answer[0], data.data() + got, data.size() - got);
      if (count <= 0) break;
      got += static_cast<std::size_t>(count);
    }
    result.data = data.substr(0, got);
  }
  ::close(answer[0]);
  waitpid(child, nullptr, 0);
  return result;
}

std::size_t BackendHarness::inputWaiting() const {
  int waiting = 0;
  // Closed input also gives 0, so 0 means everything was read only while the input is open.
  if (input_ < 0 || ::ioctl(input_, FIONREAD, &waiting) != 0) return 0;
  return static_cast<std::size_t>(waiting);
}

bool BackendHarness::backChannelFull() const {
  pollfd writable{backChannelWriteEnd_, POLLOUT, 0};
  // With no timeout, 0 means not writable right now; an error on the pipe counts as not full.
  return ::poll(&writable, 1, 0) == 0;
}

const std::string &BackendHarness::backChannel() {
  char buffer[4096];
  // The harness holds a write end itself, so the loop ends on an empty pipe, not on end of file.
  for (ssize_t count; (count = ::read(backChannel_, buffer, sizeof buffer)) > 0;)
    received_.append(buffer, static_cast<std::size_t>(count));
  return received_;
}

void BackendHarness::signal(int number) {
  // Once reaped, the process number may belong to another process.
  if (!exitCode_) kill(pid_, number);
}

std::optional<int> BackendHarness::waitForExit(std::chrono::seconds bound) {
  const auto giveUp = std::chrono::steady_clock::now() + bound;
  while (!exitCode_) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      break;
    }
    // Checked after waitpid, so even a bound of zero looks once.
    if (std::chrono::steady_clock::now() > giveUp) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return exitCode_;
}

std::string BackendHarness::log() const {
  std::ifstream file(logPath_);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace ostrel::test
