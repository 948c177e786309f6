/*
 * Runs a cupsd with its own folders, configuration and socket, and drives it with the CUPS
 * command-line clients and the CUPS library. The constructor builds the folder tree, writes both
 * configuration files, forks the daemon and waits until its socket takes a connection. Commands
 * then go through runProgram with that socket as their server, while job states are read over a
 * direct connection. The daemon's process id is the shared state: it is positive while the daemon
 * is taken to be running and -1 once it has been reaped. The destructor stops the daemon before it
 * removes the folder.
 */
#include "PrivateCupsd.h"

#include <cups/cups.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace ostrel::test {
namespace {

namespace fs = std::filesystem;

std::string contentsOf(const fs::path &path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

void writeFile(const fs::path &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

// The child's side of a program run: its files in place, then the program.
[[noreturn]] void execWith(const std::string &program, const std::vector<std::string> &arguments, int in, int out,
                           int err) {
  // The copies made by dup2 do not carry the close-on-exec flag, so the three standard streams
  // survive execvp while the descriptors they came from are closed.
  dup2(in, STDIN_FILENO);
  dup2(out, STDOUT_FILENO);
  dup2(err, STDERR_FILENO);
  std::vector<char *> argv;
  argv.push_back(const_cast<char *>(program.c_str()));
  for (const std::string &argument : arguments) argv.push_back(const_cast<char *>(argument.c_str()));
  argv.push_back(nullptr);
  execvp(program.c_str(), argv.data());
  // Reached only when execvp failed. _exit skips the exit handlers and stream buffers inherited
  // from the test process; 127 is the shell's code for a command not found.
  _exit(127);
}

bool connectable(const std::string &socketPath) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // One byte is left out of the copy, and the address starts zeroed, so the path always ends in a
  // null byte. A longer path would be cut off.
  socketPath.copy(address.sun_path, sizeof address.sun_path - 1);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

}  // namespace

// The exit code stays -1 when the folder could not be made, the fork failed or a signal ended the
// program, so a check for 0 covers these cases too.
ProgramResult runProgram(const std::string &program, const std::vector<std::string> &arguments,
                         const std::string &input) {
  // Files rather than pipes: nothing to read while the program runs, so nothing can deadlock.
  char folderName[] = "/tmp/ostrel-run-XXXXXX";
  ProgramResult result;
  if (mkdtemp(folderName) == nullptr) return result;
  const fs::path folder = folderName;
  writeFile(folder / "in", input);
  const int in = ::open((folder / "in").c_str(), O_RDONLY | O_CLOEXEC);
  const int out = ::open((folder / "out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  const int err = ::open((folder / "err").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  const pid_t pid = fork();
  if (pid == 0) execWith(program, arguments, in, out, err);
  ::close(in);
  ::close(out);
  ::close(err);
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  // Read only after waitpid, when the program has finished writing.
  result.out = contentsOf(folder / "out");
  result.err = contentsOf(folder / "err");
  fs::remove_all(folder);
  return result;
}

// The condition is asked before the clock is looked at, so one that already holds returns without
// a pause. The bound is checked only between calls, so a slow `done` can run past it.
bool waitUntil(const std::function<bool()> &done, std::chrono::seconds bound) {
  const auto giveUp = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    // Each look asks the daemon; a short pause keeps the looks from crowding it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::string PrivateCupsd::cannotRun() {
  if (::geteuid() != 0) return "a private cupsd runs its backends as lp only when started as root";
  if (!fs::exists("/usr/sbin/cupsd")) return "cupsd is not installed (Debian's cups-daemon)";
  if (!fs::exists("/usr/lib/cups/daemon/cups-deviced")) return "cups-deviced is not installed (Debian's cups)";
  return {};
}

PrivateCupsd::PrivateCupsd(const std::vector<std::pair<std::string, std::string>> &environment) {
  char folderName[] = "/tmp/ostrel-cupsd-XXXXXX";
  // Leaves the folder path empty and the process id at -1: started() is then false and the
  // destructor has nothing to stop or remove.
  if (mkdtemp(folderName) == nullptr) return;
  folder_ = folderName;
  // The backend runs as lp: it must reach its own binary and the shared folder.
  fs::permissions(folder_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
  for (const char *sub : {"root", "bin/backend", "bin/daemon", "spool/tmp", "log", "cache", "state", "shared"})
    fs::create_directories(folder_ / sub);
  fs::permissions(shared(), fs::perms::all);
  fs::copy_file(OSTREL_BACKEND_PATH, folder_ / "bin/backend/ostrelusb");
  // cupsd runs a backend as root when other users have no permission on its file. Read and execute
  // for everyone makes it run as lp.
  fs::permissions(folder_ / "bin/backend/ostrelusb", fs::perms::owner_all | fs::perms::group_read |
                                                         fs::perms::group_exec | fs::perms::others_read |
                                                         fs::perms::others_exec);
  // ServerBin points into this folder, so cupsd looks for its helper programs here too and needs
  // links to the installed ones.
  for (const char *helper : {"cups-exec", "cups-deviced"})
    fs::create_symlink(fs::path("/usr/lib/cups/daemon") / helper, folder_ / "bin/daemon" / helper);
  socket_ = (folder_ / "cupsd.sock").string();
  const std::string f = folder_.string();
  writeFile(folder_ / "cupsd.conf", "Listen " + socket_ +
                                        "\nLogLevel debug\nBrowsing Off\nDefaultAuthType None\n"
                                        "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                                        "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n"
                                        "</Policy>\n");
  std::string files = "ServerRoot " + f + "/root\nServerBin " + f + "/bin\nRequestRoot " + f + "/spool\nTempDir " + f +
                      "/spool/tmp\nCacheDir " + f + "/cache\nStateDir " + f + "/state\nDataDir /usr/share/cups\n" +
                      "Printcap " + f + "/printcap\nErrorLog " + f + "/log/error_log\nAccessLog " + f +
                      "/log/access_log\nPageLog " + f + "/log/page_log\nUser lp\nGroup lp\n";
  // A backend left behind by a daemon that was killed gives up waiting for its printer soon.
  files += "SetEnv OSTREL_USB_WAIT_SECONDS 120\n";
  // Each pair becomes one line, for example SetEnv OSTREL_USB_SIMULATOR followed by the path of
  // the description.
  for (const auto &[name, value] : environment) files += "SetEnv " + name + " " + value + "\n";
  writeFile(folder_ / "cups-files.conf", files);

  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  const int log = ::open((folder_ / "log/cupsd.out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  const pid_t parent = ::getpid();
  pid_ = fork();
  if (pid_ == 0) {
    // Should the test die before it stops the daemon, the kernel ends the daemon too.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the test process died before the prctl call, no death signal will come. The parent is
    // then no longer the one noted before the fork, and the child ends itself.
    if (::getppid() != parent) _exit(1);
    // With -f the daemon stays in the foreground, so the forked process is cupsd itself and can be
    // signalled and waited for.
    execWith("/usr/sbin/cupsd", {"-f", "-c", f + "/cupsd.conf", "-s", f + "/cups-files.conf"}, null, log, log);
  }
  ::close(null);
  ::close(log);
  // The wait ends when the daemon takes a connection or when it has exited. In the second case the
  // process id becomes -1, so `up` alone does not mean a running daemon; started() tells.
  const bool up = waitUntil([&] {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return true;
    }
    return connectable(socket_);
  });
  if (!up) stop();
}

PrivateCupsd::~PrivateCupsd() {
  stop();
  if (!folder_.empty()) {
    // With an error code given, a removal that fails does not throw out of the destructor.
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
}

// Asks with SIGTERM and allows 30 seconds, then uses SIGKILL and returns false. Either way the
// child is reaped and the process id reset, so a second call returns true at once.
bool PrivateCupsd::stop() {
  if (pid_ <= 0) return true;
  kill(pid_, SIGTERM);
  const bool ended = waitUntil(
      [&] {
        int status = 0;
        return waitpid(pid_, &status, WNOHANG) == pid_;
      },
      std::chrono::seconds(30));
  if (!ended) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  pid_ = -1;
  return ended;
}

ProgramResult PrivateCupsd::client(const std::string &program, std::vector<std::string> arguments,
                                   const std::string &input) {
  arguments.insert(arguments.begin(), {"-h", socket_});
  return runProgram(program, arguments, input);
}

bool PrivateCupsd::addQueue(const std::string &queue, const std::string &uri, const std::vector<std::string> &options) {
  // The place of -E matters: after -p it enables the queue and lets it accept jobs, while before
  // -p it would ask for encryption.
  std::vector<std::string> arguments = {"-p", queue, "-E", "-v", uri, "-m", "raw"};
  arguments.insert(arguments.end(), options.begin(), options.end());
  return client("lpadmin", arguments).exitCode == 0;
}

std::optional<int> PrivateCupsd::print(const std::string &queue, const std::vector<std::string> &arguments,
                                       const std::string &input) {
  std::vector<std::string> all = {"-d", queue};
  all.insert(all.end(), arguments.begin(), arguments.end());
  const ProgramResult result = client("lp", all, input);
  const std::string marker = "request id is " + queue + "-";
  const auto at = result.out.find(marker);
  if (result.exitCode != 0 || at == std::string::npos) return std::nullopt;
  // For "request id is desk-12 (1 file(s))" the number starts right after the marker, and atoi
  // stops at the space and gives 12.
  return std::atoi(result.out.c_str() + at + marker.size());
}

std::optional<JobState> PrivateCupsd::jobState(int job) {
  http_t *http = httpConnect2(socket_.c_str(), 0, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_NEVER, 1, 5000, nullptr);
  if (http == nullptr) return std::nullopt;
  cups_job_t *jobs = nullptr;
  // Asks for jobs in every state, since a finished job would be missing from the list of active
  // ones. A failed request gives a negative count, so the loop does not run and the result stays
  // empty.
  const int count = cupsGetJobs2(http, &jobs, nullptr, 0, CUPS_WHICHJOBS_ALL);
  std::optional<JobState> state;
  for (int i = 0; i < count; ++i)
    if (jobs[i].id == job) state = static_cast<JobState>(jobs[i].state);
  cupsFreeJobs(count, jobs);
  httpClose(http);
  return state;
}

bool PrivateCupsd::waitForJob(int job, JobState state) {
  // An empty answer equals no state, so a failed query counts as not yet. A job that ends in
  // another state uses up the whole default bound of 60 seconds.
  return waitUntil([&] { return jobState(job) == state; });
}

std::string PrivateCupsd::printerStatus(const std::string &queue) { return client("lpstat", {"-l", "-p", queue}).out; }

std::string PrivateCupsd::errorLog() const { return contentsOf(folder_ / "log/error_log"); }

}  // namespace ostrel::test
