#include "ToolRun.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char **environ;

namespace ostrel::test {
namespace {

void readAvailable(int fd, std::string &into, bool &open) {
  char buffer[4096];
  const ssize_t count = read(fd, buffer, sizeof buffer);
  if (count > 0) {
    into.append(buffer, static_cast<std::size_t>(count));
  } else {
    open = false;
  }
}

}  // namespace

RunningTool::RunningTool(const std::vector<std::string> &arguments, const std::vector<int> &ignoredSignals) {
  int outPipe[2];
  int errPipe[2];
  if (pipe(outPipe) != 0) throw std::runtime_error("pipe failed");
  if (pipe(errPipe) != 0) {
    close(outPipe[0]);
    close(outPipe[1]);
    throw std::runtime_error("pipe failed");
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) posix_spawn_file_actions_addclose(&actions, fd);

  // Whatever the test runner inherited (a blocked or ignored signal under some CI shells), the
  // tool starts as from a terminal: nothing blocked, the signals it catches at their defaults.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&defaults, number);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  // A signal can only be made ignored across exec by the program that execs, so a shell sets
  // those up and then becomes the tool (same process, so the pid stays the tool's).
  std::vector<std::string> argvStrings;
  std::string program = OSTREL_USB_TOOL_PATH;
  if (!ignoredSignals.empty()) {
    std::string script = "trap '' ";
    for (int number : ignoredSignals) script += std::to_string(number) + " ";
    script += "&& exec \"$0\" \"$@\"";
    program = "/bin/sh";
    argvStrings = {"sh", "-c", script};
  }
  argvStrings.emplace_back(OSTREL_USB_TOOL_PATH);
  argvStrings.insert(argvStrings.end(), arguments.begin(), arguments.end());
  std::vector<char *> argv;
  for (std::string &argument : argvStrings) argv.push_back(argument.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  close(outPipe[1]);
  close(errPipe[1]);
  out_ = outPipe[0];
  err_ = errPipe[0];
  if (spawned != 0) {
    close(out_);
    close(err_);
    throw std::runtime_error("cannot start " + program);
  }
  pid_ = pid;
}

RunningTool::~RunningTool() {
  // Reached without finish() only when a test gave up early: a tool that would wait for ever
  // must not hold the test up.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    finish();
  }
}

// Waits for output on either pipe and reads what is there; false once both are closed.
bool RunningTool::readSome() {
  const bool outOpen = out_ >= 0;
  const bool errOpen = err_ >= 0;
  if (!outOpen && !errOpen) return false;
  pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
  if (poll(fds, 2, -1) < 0) return false;
  bool open = true;
  if (outOpen && (fds[0].revents & (POLLIN | POLLHUP))) {
    readAvailable(out_, result_.out, open);
    if (!open) {
      close(out_);
      out_ = -1;
    }
  }
  open = true;
  if (errOpen && (fds[1].revents & (POLLIN | POLLHUP))) {
    readAvailable(err_, result_.err, open);
    if (!open) {
      close(err_);
      err_ = -1;
    }
  }
  return true;
}

bool RunningTool::waitForError(const std::string &text) {
  while (result_.err.find(text) == std::string::npos) {
    if (!readSome()) return false;
  }
  return true;
}

bool RunningTool::waitForOutput(const std::string &text) {
  while (result_.out.find(text) == std::string::npos) {
    if (!readSome()) return false;
  }
  return true;
}

bool RunningTool::signal(int number) { return pid_ > 0 && kill(pid_, number) == 0; }

ToolResult RunningTool::finish() {
  while (readSome()) {
  }
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  result_.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result_;
}

ToolResult runTool(const std::vector<std::string> &arguments) { return RunningTool(arguments).finish(); }

std::string dataFile(const std::string &name) { return std::string(OSTREL_USB_TOOL_DATA) + "/" + name; }

bool sanitizerReported(const ToolResult &result) {
  for (const char *mark : {"AddressSanitizer", "LeakSanitizer", "UndefinedBehaviorSanitizer", "runtime error:"}) {
    if (result.err.find(mark) != std::string::npos) return true;
  }
  return false;
}

std::string describe(const ToolResult &result) {
  return "exit " + std::to_string(result.exitCode) + "\n--- stdout:\n" + result.out + "--- stderr:\n" + result.err;
}

ScratchDirectory::ScratchDirectory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "ostrel-usb-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchDirectory::~ScratchDirectory() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string readFile(const std::string &path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

void writeFile(const std::string &path, const std::string &content) {
  std::ofstream file(path, std::ios::binary);
  file << content;
}

}  // namespace ostrel::test
