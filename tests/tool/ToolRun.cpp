#include "ToolRun.h"

#include <fcntl.h>
#include <poll.h>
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

RunningTool::RunningTool(const std::vector<std::string> &arguments) {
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

  std::vector<std::string> argvStrings{OSTREL_USB_TOOL_PATH};
  argvStrings.insert(argvStrings.end(), arguments.begin(), arguments.end());
  std::vector<char *> argv;
  for (std::string &argument : argvStrings) argv.push_back(argument.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, OSTREL_USB_TOOL_PATH, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(outPipe[1]);
  close(errPipe[1]);
  out_ = outPipe[0];
  err_ = errPipe[0];
  if (spawned != 0) {
    close(out_);
    close(err_);
    throw std::runtime_error("cannot start " OSTREL_USB_TOOL_PATH);
  }
  pid_ = pid;
}

RunningTool::~RunningTool() {
  if (pid_ > 0) finish();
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
