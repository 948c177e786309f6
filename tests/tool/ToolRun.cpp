#include "ToolRun.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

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

RunningTool::RunningTool(const std::vector<std::string> &arguments, const std::vector<int> &ignoredSignals)
    : RunningTool(arguments, ToolStart{.ignoredSignals = ignoredSignals}) {}

RunningTool::RunningTool(const std::vector<std::string> &arguments, const ToolStart &start) {
  // The tool's ends of its standard streams, and ours.
  int inPipe[2] = {-1, -1};
  int outPipe[2] = {-1, -1};
  int errPipe[2] = {-1, -1};
  int terminal[2] = {-1, -1};  // master, replica
  auto closeAll = [&] {
    for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1], terminal[0], terminal[1]})
      if (fd >= 0) close(fd);
  };
  // A tool that has ended reads no more: writing to it must fail, not end the test.
  if (start.inputPipe) std::signal(SIGPIPE, SIG_IGN);
  bool made = (!start.inputPipe || pipe2(inPipe, O_CLOEXEC) == 0);
  if (start.terminal) {
    made = made && openpty(&terminal[0], &terminal[1], nullptr, nullptr, nullptr) == 0;
    if (made) {
      termios mode{};
      tcgetattr(terminal[1], &mode);
      cfmakeraw(&mode);
      tcsetattr(terminal[1], TCSANOW, &mode);
    }
  } else {
    made = made && pipe(outPipe) == 0 && pipe(errPipe) == 0;
  }
  if (!made) {
    closeAll();
    throw std::runtime_error("cannot make the tool's standard streams");
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (start.inputPipe) {
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  if (!start.outputFile.empty()) {
    posix_spawn_file_actions_addopen(&actions, 1, start.outputFile.c_str(), O_WRONLY, 0);
  } else {
    posix_spawn_file_actions_adddup2(&actions, start.terminal ? terminal[1] : outPipe[1], 1);
  }
  posix_spawn_file_actions_adddup2(&actions, start.terminal ? terminal[1] : errPipe[1], 2);
  for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1], terminal[0], terminal[1]})
    if (fd >= 0) posix_spawn_file_actions_addclose(&actions, fd);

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
  const std::string target = start.program.empty() ? OSTREL_USB_TOOL_PATH : start.program;
  std::vector<std::string> argvStrings;
  std::string program = target;
  if (!start.ignoredSignals.empty()) {
    std::string script = "trap '' ";
    for (int number : start.ignoredSignals) script += std::to_string(number) + " ";
    script += "&& exec \"$0\" \"$@\"";
    program = "/bin/sh";
    argvStrings = {"sh", "-c", script};
  }
  argvStrings.push_back(target);
  argvStrings.insert(argvStrings.end(), arguments.begin(), arguments.end());
  std::vector<char *> argv;
  for (std::string &argument : argvStrings) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<std::string> environmentStrings;
  if (start.environment) {
    environmentStrings = *start.environment;
  } else {
    for (char **variable = environ; *variable != nullptr; ++variable) environmentStrings.emplace_back(*variable);
  }
  environmentStrings.insert(environmentStrings.end(), start.extraEnvironment.begin(), start.extraEnvironment.end());
  std::vector<char *> envp;
  for (std::string &variable : environmentStrings) envp.push_back(variable.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // Only our ends stay open here.
  for (int *fd : {&inPipe[0], &outPipe[1], &errPipe[1], &terminal[1]}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  in_ = inPipe[1];
  out_ = start.terminal ? terminal[0] : outPipe[0];
  // The reader goes before the tool can write: the tool holds the only end left, the one it
  // writes to.
  if (start.closedOutput && !start.terminal) {
    close(out_);
    out_ = -1;
  }
  err_ = start.terminal ? -1 : errPipe[0];
  if (spawned != 0) {
    for (int fd : {in_, out_, err_})
      if (fd >= 0) close(fd);
    in_ = out_ = err_ = -1;
    throw std::runtime_error("cannot start " + program);
  }
  pid_ = pid;
}

bool RunningTool::writeInput(const std::string &bytes) {
  std::size_t written = 0;
  while (in_ >= 0 && written < bytes.size()) {
    const ssize_t count = write(in_, bytes.data() + written, bytes.size() - written);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    written += static_cast<std::size_t>(count);
  }
  return in_ >= 0;
}

void RunningTool::closeInput() {
  if (in_ >= 0) close(in_);
  in_ = -1;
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
  closeInput();
  while (readSome()) {}
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  result_.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result_.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return result_;
}

ToolResult runTool(const std::vector<std::string> &arguments) { return RunningTool(arguments).finish(); }

ToolResult runTool(const std::vector<std::string> &arguments, const ToolStart &start) {
  return RunningTool(arguments, start).finish();
}

ToolResult runToolWithInput(const std::vector<std::string> &arguments, const std::string &input) {
  RunningTool tool(arguments, ToolStart{.inputPipe = true});
  // A tool that stops reading early (a failure) makes the rest of the input go nowhere.
  tool.writeInput(input);
  return tool.finish();
}

ToolResult runProgram(const std::string &program, const std::vector<std::string> &arguments,
                      const std::vector<std::string> &environment) {
  return RunningTool(arguments, ToolStart{.program = program, .environment = environment}).finish();
}

std::string dataFile(const std::string &name) { return std::string(OSTREL_USB_TOOL_DATA) + "/" + name; }

bool sanitizerReported(const ToolResult &result) {
  for (const char *mark : {"AddressSanitizer", "LeakSanitizer", "UndefinedBehaviorSanitizer", "runtime error:"}) {
    if (result.err.find(mark) != std::string::npos) return true;
  }
  return false;
}

std::string describe(const ToolResult &result) {
  const std::string end = result.signal != 0 ? "ended by signal " + std::to_string(result.signal)
                                             : "exit " + std::to_string(result.exitCode);
  return end + "\n--- stdout:\n" + result.out + "--- stderr:\n" + result.err;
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
