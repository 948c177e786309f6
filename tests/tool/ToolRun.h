// Runs the ostrel-usb binary with arguments, as a shell would, and collects what it printed and
// how it exited.
#ifndef OSTREL_TEST_TOOL_TOOLRUN_H
#define OSTREL_TEST_TOOL_TOOLRUN_H

#include <optional>
#include <string>
#include <vector>

namespace ostrel::test {

struct ToolResult {
  int exitCode = -1;  // -1 when the tool did not exit normally (a signal, a sanitizer abort)
  int signal = 0;     // the signal that ended it, when one did
  std::string out;
  std::string err;
};

ToolResult runTool(const std::vector<std::string> &arguments);
// With these bytes on standard input (a pipe, closed after them).
ToolResult runToolWithInput(const std::vector<std::string> &arguments, const std::string &input);

// How the tool starts beside its arguments.
struct ToolStart {
  // Signals it starts with ignored (as under nohup); every other signal is at its default.
  std::vector<int> ignoredSignals{};
  // Standard input is a pipe the test writes to (writeInput, closeInput); else /dev/null.
  bool inputPipe = false;
  // Standard output and standard error are one pseudo-terminal, in raw mode (bytes pass as
  // written); what the tool writes to either is collected as `out`.
  bool terminal = false;
  // Standard output goes to this file instead of a pipe ("/dev/full": every write fails for want
  // of space); empty: a pipe the test reads.
  std::string outputFile{};
  // Standard output is a pipe whose reader has gone before the tool writes, as after
  // `| head -c0`: every write meets a closed pipe.
  bool closedOutput = false;
  // Another program started the same way instead of the tool (bash, to run the completion), by
  // its path; empty: the tool.
  std::string program{};
  // The whole environment it gets ("NAME=value" each); none: the test's own.
  std::optional<std::vector<std::string>> environment{};
  // Variables added to that ("NAME=value" each), such as those only the tests set.
  std::vector<std::string> extraEnvironment{};
};

// Started as `start` says (its output to a file, its output pipe closed, ...), run to its end.
ToolResult runTool(const std::vector<std::string> &arguments, const ToolStart &start);

// The tool started and still running, for tests that act while it runs (plug a device in while
// it watches). Collects its output as it comes. (Or another program, as ToolStart says.)
class RunningTool {
 public:
  // The tool starts with the default action for every signal, except those in ignoredSignals,
  // which it starts with ignored (as under nohup).
  explicit RunningTool(const std::vector<std::string> &arguments, const std::vector<int> &ignoredSignals = {});
  RunningTool(const std::vector<std::string> &arguments, const ToolStart &start);
  ~RunningTool();
  RunningTool(const RunningTool &) = delete;
  RunningTool &operator=(const RunningTool &) = delete;

  // Reads its output until standard error (or standard output) holds text; false if the tool
  // ended first.
  bool waitForError(const std::string &text);
  bool waitForOutput(const std::string &text);
  // Sends it a signal; false when it has ended already.
  bool signal(int number);
  // Standard input, when it is a pipe: false when the tool no longer reads it.
  bool writeInput(const std::string &bytes);
  void closeInput();
  // The process, while it runs (-1 once finished).
  int pid() const { return pid_; }
  // Reads the rest of its output and waits for it to exit.
  ToolResult finish();

 private:
  bool readSome();

  int pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
  ToolResult result_;
};

// Another program run to its end as the tool is, with only the environment given.
ToolResult runProgram(const std::string &program, const std::vector<std::string> &arguments,
                      const std::vector<std::string> &environment);

// A file of tests/tool/data.
std::string dataFile(const std::string &name);

// True when a sanitizer wrote a report to the tool's standard error.
bool sanitizerReported(const ToolResult &result);

// "exit 3, stdout: ..., stderr: ..." for failure messages.
std::string describe(const ToolResult &result);

// A fresh directory for one test's files, removed with everything in it when it goes.
class ScratchDirectory {
 public:
  ScratchDirectory();
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory &) = delete;
  ScratchDirectory &operator=(const ScratchDirectory &) = delete;
  std::string path(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string readFile(const std::string &path);
void writeFile(const std::string &path, const std::string &content);

}  // namespace ostrel::test

#endif
